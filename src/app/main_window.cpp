#include "app/main_window.h"

#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWidgetItem>
#include <algorithm>
#include <cmath>
#include <functional>

#include "core/app_state.h"
#include "core/button_style.h"
#include "core/logging.h"
#include "app/styles.h"
#include "conversion/batch.h"
#include "lists/anonymized_list.h"
#include "lists/file_count.h"
#include "lists/ordered_list.h"
#include "lists/preview_dispatch.h"
#include "lists/selected_list.h"
#include "lists/zip_export.h"
#include "lists/zip_import.h"

namespace sonobrix {

namespace {

// A grid cell as the layout tables give it: spans, the gap kept left and right (pad x) and above
// and below (pad y) of the widget, and the sides of the cell it is stretched to.
struct Place {
  int rowspan = 1;
  int colspan = 1;
  int padx = 0;
  int pady = 0;
  const char* sticky = "";
};

// Keeps pad x / pad y around a widget in a grid cell, and stretches the widget to the sides
// named by sticky (centred along an axis where neither side is named).
class PaddedItem : public QWidgetItem {
 public:
  PaddedItem(QWidget* widget, int padx, int pady) : QWidgetItem(widget), padx_(padx), pady_(pady) {}

  QSize sizeHint() const override { return grow(QWidgetItem::sizeHint()); }
  QSize minimumSize() const override { return grow(QWidgetItem::minimumSize()); }
  QSize maximumSize() const override { return grow(QWidgetItem::maximumSize()); }
  bool hasHeightForWidth() const override { return false; }
  QRect geometry() const override { return outer_; }

  void setGeometry(const QRect& outer) override {
    outer_ = outer;
    if (isEmpty()) return;
    QWidget* w = widget();
    const QRect r = outer.adjusted(padx_, pady_, -padx_, -pady_);
    const QSize hint = QWidgetItem::sizeHint();
    const Qt::Alignment align = alignment();
    const int width =
        std::max(0, (align & Qt::AlignHorizontal_Mask) ? std::min(hint.width(), r.width())
                                                       : std::min(r.width(), w->maximumWidth()));
    const int height =
        std::max(0, (align & Qt::AlignVertical_Mask) ? std::min(hint.height(), r.height())
                                                     : std::min(r.height(), w->maximumHeight()));
    int x = r.x() + (r.width() - width) / 2;
    if (align & Qt::AlignLeft) x = r.x();
    if (align & Qt::AlignRight) x = r.x() + r.width() - width;
    int y = r.y() + (r.height() - height) / 2;
    if (align & Qt::AlignTop) y = r.y();
    if (align & Qt::AlignBottom) y = r.y() + r.height() - height;
    w->setGeometry(x, y, width, height);
  }

 private:
  QSize grow(QSize size) const {
    if (isEmpty()) return size;
    return QSize(std::min(size.width() + 2 * padx_, QWIDGETSIZE_MAX),
                 std::min(size.height() + 2 * pady_, QWIDGETSIZE_MAX));
  }
  int padx_;
  int pady_;
  QRect outer_;
};

Qt::Alignment sticky_alignment(const char* sticky) {
  const QString s = QString::fromLatin1(sticky);
  Qt::Alignment align;
  const bool w = s.contains(QLatin1Char('w')), e = s.contains(QLatin1Char('e'));
  const bool n = s.contains(QLatin1Char('n')), so = s.contains(QLatin1Char('s'));
  if (w && !e) align |= Qt::AlignLeft;
  if (e && !w) align |= Qt::AlignRight;
  if (!w && !e) align |= Qt::AlignHCenter;
  if (n && !so) align |= Qt::AlignTop;
  if (so && !n) align |= Qt::AlignBottom;
  if (!n && !so) align |= Qt::AlignVCenter;
  return align;
}

void place(QGridLayout* grid, QWidget* widget, int row, int column, const Place& p = {}) {
  auto* item = new PaddedItem(widget, p.padx, p.pady);
  grid->addItem(item, row, column, p.rowspan, p.colspan, sticky_alignment(p.sticky));
}

QGridLayout* new_grid(QWidget* parent) {
  auto* grid = new QGridLayout(parent);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(0);
  return grid;
}

template <typename W, typename... Args>
W* named(const char* name, Args&&... args) {
  auto* widget = new W(std::forward<Args>(args)...);
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

QFrame* new_frame(const char* name, QWidget* parent) {
  auto* frame = named<QFrame>(name, parent);
  frame->setFrameShape(QFrame::NoFrame);
  return frame;
}

// A button with a named style; `width` in characters of its font (0: the width of its text).
QPushButton* new_button(const char* name, const QString& text, const char* style, int width, QWidget* parent,
                        std::function<void()> action) {
  auto* button = named<QPushButton>(name, text, parent);
  set_button_style(button, QString::fromLatin1(style));
  button->ensurePolished();
  if (width > 0) {
    const int chars = button->fontMetrics().horizontalAdvance(QLatin1Char('0')) * width;
    button->setMinimumWidth(std::max(chars + 12, button->sizeHint().width()));
  }
  QObject::connect(button, &QPushButton::clicked, button, [action = std::move(action)] { action(); });
  return button;
}

// Lets a double-click anywhere on a list (rows, empty part, headings) reach its handler.
class DoubleClickFilter : public QObject {
 public:
  DoubleClickFilter(QObject* parent, std::function<void()> action)
      : QObject(parent), action_(std::move(action)) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonDblClick &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
      action_();
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> action_;
};

// A list: headings only, one chosen row at a time, `height` rows high; columns of width 0 are
// hidden (they take no width and keep their values).
QTreeWidget* new_list(const char* name, QWidget* parent, const QStringList& headings,
                      const QList<int>& widths, int height) {
  auto* tree = named<QTreeWidget>(name, parent);
  tree->setColumnCount(static_cast<int>(headings.size()));
  tree->setHeaderLabels(headings);
  tree->setRootIsDecorated(false);
  tree->setItemsExpandable(false);
  tree->setUniformRowHeights(true);
  tree->setSelectionMode(QAbstractItemView::SingleSelection);
  tree->setSelectionBehavior(QAbstractItemView::SelectRows);
  tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  tree->header()->setStretchLastSection(false);
  tree->header()->setSectionsMovable(false);
  tree->header()->setMinimumSectionSize(0);
  int total = 0;
  for (int column = 0; column < widths.size(); ++column) {
    tree->header()->setSectionResizeMode(column, QHeaderView::Fixed);
    if (widths[column] == 0) {
      tree->setColumnHidden(column, true);
    } else {
      tree->setColumnWidth(column, widths[column]);
      total += widths[column];
    }
  }
  tree->ensurePolished();
  const int frame = 2 * tree->frameWidth();
  tree->setFixedWidth(total + frame);
  tree->setMinimumHeight(tree->header()->sizeHint().height() + height * kListRowHeight + frame);
  tree->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Minimum);
  return tree;
}

// The list keeps no scroll bar of its own: `bar` beside it scrolls it and follows its view.
void link_scrollbar(QTreeWidget* tree, QScrollBar* bar) {
  QScrollBar* inner = tree->verticalScrollBar();
  // The queued call may come after the list is gone.
  const auto follow = [bar, inner = QPointer<QScrollBar>(inner)] {
    if (!inner) return;
    bar->setRange(inner->minimum(), inner->maximum());
    bar->setPageStep(inner->pageStep());
    bar->setSingleStep(inner->singleStep());
  };
  follow();
  // The range at once, so that a value beyond the old range is not cut back; the steps once
  // more after the list has finished its layout, since it sets them after the range.
  QObject::connect(inner, &QScrollBar::rangeChanged, bar, follow);
  QObject::connect(inner, &QScrollBar::rangeChanged, bar, follow, Qt::QueuedConnection);
  QObject::connect(inner, &QScrollBar::valueChanged, bar, &QScrollBar::setValue);
  QObject::connect(bar, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
}

void bind_double_click(AppState& state, QTreeWidget* tree, const QString& stage) {
  AppState* s = &state;
  auto* filter = new DoubleClickFilter(tree, [s, tree, stage] { OnDoubleClick(*s, tree, stage); });
  tree->viewport()->installEventFilter(filter);
  tree->header()->viewport()->installEventFilter(filter);
}

// Puts `tree` into column 0 of `grid` with a vertical scroll bar named `bar_name` beside it in
// column 1 that scrolls it; a double-click on the list calls OnDoubleClick with `stage`.
QScrollBar* place_list(AppState& state, QGridLayout* grid, QTreeWidget* tree, const char* bar_name,
                       const QString& stage, int rowspan = 1) {
  place(grid, tree, 0, 0, {.rowspan = rowspan, .padx = 5, .pady = 5, .sticky = "nsew"});
  bind_double_click(state, tree, stage);
  auto* bar = named<QScrollBar>(bar_name, Qt::Vertical, tree->parentWidget());
  place(grid, bar, 0, 1, {.rowspan = rowspan, .sticky = "ns"});
  link_scrollbar(tree, bar);
  return bar;
}

QLabel* new_label(const char* name, const QString& text, QWidget* parent) {
  return named<QLabel>(name, text, parent);
}

// A scrolled text `columns` characters wide and `lines` lines high, wrapping at word boundaries.
QPlainTextEdit* new_scrolled_text(const char* name, QWidget* parent, int columns, int lines,
                                  const QFont* font) {
  auto* text = named<QPlainTextEdit>(name, parent);
  if (font) text->setFont(*font);
  text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  text->ensurePolished();
  const QFontMetrics metrics(text->font());
  const int margins = 2 * (text->frameWidth() + static_cast<int>(text->document()->documentMargin()));
  // Scrolled to its end, the box counts its last line as shown only when it ends at least one
  // pixel above the bottom margin: without that pixel the end shows one line fewer.
  const int height = static_cast<int>(std::ceil(lines * QFontMetricsF(text->font()).lineSpacing()));
  text->setFixedSize(columns * metrics.horizontalAdvance(QLatin1Char('0')) + margins +
                         text->verticalScrollBar()->sizeHint().width(),
                     height + margins + 1);
  return text;
}

QGroupBox* new_label_frame(const char* name, const QString& title, QWidget* parent) {
  auto* box = named<QGroupBox>(name, title, parent);
  return box;
}

void build_header(AppState& state, QGridLayout* root_grid, QWidget* central) {
  // The band's colour, and the footer's, come from the application style sheet by object name.
  state.frame_head = new_frame("frame_head", central);
  state.label_head = new_label(
      "label_head", QStringLiteral("Sonobrix (crop and anonymize ultrasound DICOM files)"), state.frame_head);
  state.label_head->setFont(ui_font(12));
  auto* band = new QVBoxLayout(state.frame_head);
  band->setContentsMargins(0, 0, 0, 0);
  band->addWidget(state.label_head, 0, Qt::AlignTop | Qt::AlignHCenter);
  place(root_grid, state.frame_head, 0, 0, {.colspan = 4, .sticky = "nsew"});
}

void build_selected_frame(AppState& state, QGridLayout* root_grid, QWidget* central) {
  AppState* s = &state;
  state.frame_0 = new_label_frame("frame_0", QStringLiteral("Selected files"), central);
  place(root_grid, state.frame_0, 1, 0, {.sticky = "nsew"});
  auto* grid = new_grid(state.frame_0);

  state.sub_frame_0_L = new_frame("sub_frame_0_L", state.frame_0);
  place(grid, state.sub_frame_0_L, 0, 0, {.sticky = "nsew"});
  auto* left = new_grid(state.sub_frame_0_L);
  state.selected_files_treeview = new_list("selected_files_treeview", state.sub_frame_0_L,
                                           {QStringLiteral("DICOM files"), QString()}, {150, 0}, 18);
  state.tree1_scrollbar =
      place_list(state, left, state.selected_files_treeview, "tree1_scrollbar", state.source_stage_sel);

  state.sub_frame_0_R = new_frame("sub_frame_0_R", state.frame_0);
  place(grid, state.sub_frame_0_R, 0, 1, {.sticky = "nsew"});
  auto* right = new_grid(state.sub_frame_0_R);
  QWidget* p = state.sub_frame_0_R;
  state.button_load_file = new_button("button_load_file", QStringLiteral("Load Single\nDICOM File"),
                                      "small.TButton", 0, p, [s] { load_file(*s); });
  state.button_load_folder = new_button("button_load_folder", QStringLiteral("Load DICOM\nFolder"),
                                        "small.TButton", 0, p, [s] { load_folder(*s); });
  state.button_load_zip = new_button("button_load_zip", QStringLiteral("Load\nDICOM .zip"), "small.TButton",
                                     0, p, [s] { load_zip_and_display(*s); });
  state.button_add = new_button("button_add", QStringLiteral("Add ->"), "small.TButton", 10, p,
                                [s] { add_selected_file_to_ordered(*s); });
  state.source_stage_sel = QStringLiteral("Selected files");
  state.button_preview1 =
      new_button("button_preview1", QStringLiteral("Preview"), "preview.TButton", 10, p,
                 [s] { preview_selected_file(*s, s->selected_files_treeview, s->source_stage_sel); });
  state.button_clear = new_button("button_clear", QStringLiteral("Clear"), "clear.TButton", 10, p,
                                  [s] { clear_treeview(*s); });
  QPushButton* buttons[] = {state.button_load_file, state.button_load_folder, state.button_load_zip,
                            state.button_add,       state.button_preview1,    state.button_clear};
  for (int row = 0; row < 6; ++row) {
    place(right, buttons[row], row, 0, {.padx = 5, .pady = 5, .sticky = "nsew"});
  }
}

void build_ordered_frame(AppState& state, QGridLayout* root_grid, QWidget* central) {
  AppState* s = &state;
  state.frame_1 = new_label_frame("frame_1", QStringLiteral("   Ordered files"), central);
  place(root_grid, state.frame_1, 1, 1, {.sticky = "nsew"});
  auto* grid = new_grid(state.frame_1);

  state.sub_frame_1_L = new_frame("sub_frame_1_L", state.frame_1);
  place(grid, state.sub_frame_1_L, 0, 0, {.sticky = "nsew"});
  state.sub_frame_1_R = new_frame("sub_frame_1_R", state.frame_1);
  place(grid, state.sub_frame_1_R, 0, 1, {.sticky = "nsew"});

  auto* right = new_grid(state.sub_frame_1_R);
  right->setColumnStretch(0, 0);
  state.ordered_files_treeview = new_list("ordered_files_treeview", state.sub_frame_1_R,
                                          {QStringLiteral("DICOM files"), QString(), QStringLiteral("tag"),
                                           QString(), QString(), QString(), QString(), QString(), QString()},
                                          {115, 0, 45, 0, 0, 0, 0, 0, 0}, 18);
  state.tree2_scrollbar =
      place_list(state, right, state.ordered_files_treeview, "tree2_scrollbar", state.source_stage_ord);

  auto* left = new_grid(state.sub_frame_1_L);
  QWidget* p = state.sub_frame_1_L;
  state.button_up =
      new_button("button_up", QStringLiteral("Up"), "small.TButton", 5, p, [s] { move_up(*s); });
  state.button_down =
      new_button("button_down", QStringLiteral("Down"), "small.TButton", 5, p, [s] { move_down(*s); });
  state.button_remove = new_button("button_remove", QStringLiteral("<-\nRemove"), "small.TButton", 7, p,
                                   [s] { from_ordered_to_selected_file(*s); });
  state.source_stage_ord = QStringLiteral("Ordered files");
  state.button_preview2 =
      new_button("button_preview2", QStringLiteral("Preview"), "preview.TButton", 7, p,
                 [s] { preview_selected_file(*s, s->ordered_files_treeview, s->source_stage_ord); });
  place(left, state.button_up, 0, 0, {.padx = 3, .pady = 45, .sticky = "nsew"});
  place(left, state.button_down, 1, 0, {.padx = 3, .pady = 10, .sticky = "nsew"});
  place(left, state.button_remove, 2, 0, {.padx = 3, .pady = 5, .sticky = "s"});
  place(left, state.button_preview2, 4, 0, {.padx = 3, .pady = 5, .sticky = "nsew"});
}

// The preview pane in "Image preview" needs a least width for its texts (the crop editor beside
// the tag selector, the first "Image info" line) to show whole. The frame's size does not follow
// its content, so its grid column is given that width as its minimum once a pane has asked for
// it; the minimum stays, so the columns do not jump at every preview. The attribute column gives
// up the width: its list scrolls sideways.
class ColumnFollowsContent : public QObject {
 public:
  ColumnFollowsContent(QWidget* frame, QGridLayout* grid, int column, int padx)
      : QObject(frame), frame_(frame), grid_(grid), column_(column), padx_(padx) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == frame_ && event->type() == QEvent::LayoutRequest && frame_->layout()) {
      const int needed = frame_->minimumSizeHint().width() + 2 * padx_;
      if (needed > grid_->columnMinimumWidth(column_)) grid_->setColumnMinimumWidth(column_, needed);
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QWidget* frame_;
  QGridLayout* grid_;
  int column_;
  int padx_;
};

// The preview frames: filled later by the preview; their size does not follow their content.
QGroupBox* build_preview_frame(const char* name, const QString& title, QGridLayout* root_grid,
                               QWidget* central, int column) {
  QGroupBox* box = new_label_frame(name, title, central);
  box->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  auto* grid = new_grid(box);
  grid->setSizeConstraint(QLayout::SetNoConstraint);
  grid->setRowStretch(0, 1);
  grid->setColumnStretch(0, 1);
  place(root_grid, box, 1, column, {.rowspan = 3, .padx = 5, .sticky = "nsew"});
  return box;
}

void build_actions_frame(AppState& state, QGridLayout* root_grid, QWidget* central) {
  AppState* s = &state;
  state.frame_0_1 = new_label_frame("frame_0_1", QStringLiteral("Actions"), central);
  place(root_grid, state.frame_0_1, 3, 0, {.padx = 5, .sticky = "nsew"});
  auto* grid = new_grid(state.frame_0_1);
  grid->setColumnStretch(1, 1);

  state.id_entry_label = new_label("id_entry_label", QStringLiteral("Patient's ID"), state.frame_0_1);
  place(grid, state.id_entry_label, 0, 0, {.padx = 5, .sticky = "nsew"});
  state.patient_id_entry = named<QLineEdit>("id_entry_entry", state.frame_0_1);
  place(grid, state.patient_id_entry, 0, 1, {.padx = 5, .sticky = "nsew"});

  state.save_path_text = new_scrolled_text("save_path_text", state.frame_0_1, 28, 2, nullptr);
  state.save_path_text->setPlainText(state.output_path);
  state.save_path_text->setReadOnly(true);
  place(grid, state.save_path_text, 1, 0, {.colspan = 2, .padx = 5, .pady = 5, .sticky = "w"});

  state.anonymize_button =
      new_button("anonymize_button", QStringLiteral("Anonymize Loaded images <F8>"), "anon.TButton", 0,
                 state.frame_0_1, [s] { anonymize_selected_files(*s); });
  place(grid, state.anonymize_button, 2, 0, {.colspan = 2, .padx = 5, .pady = 5, .sticky = "sew"});
  // Spare height goes to the button's row: the identifier and the folder stay together at the
  // top, the button at the foot of the frame.
  grid->setRowStretch(2, 1);
}

void build_anonymized_frame(AppState& state, QGridLayout* root_grid, QWidget* central) {
  AppState* s = &state;
  state.frame_1_1 = new_label_frame("frame_1_1", QStringLiteral("Anonymized DICOM files"), central);
  place(root_grid, state.frame_1_1, 3, 1, {.padx = 5, .sticky = "nsew"});
  auto* grid = new_grid(state.frame_1_1);

  // The row also keeps the file's path, in a hidden column.
  state.anonimyzed_files_treeview = new_list("anonimyzed_files_treeview", state.frame_1_1,
                                             {QStringLiteral("DICOM files"), QString()}, {130, 0}, 14);
  state.tree3_scrollbar_v = place_list(state, grid, state.anonimyzed_files_treeview, "tree3_scrollbar_v",
                                       state.source_stage_anon, 3);

  state.source_stage_anon = QStringLiteral("Anonymized files");
  state.button_preview =
      new_button("button_preview", QStringLiteral("Preview"), "preview.TButton", 8, state.frame_1_1,
                 [s] { preview_selected_file(*s, s->anonimyzed_files_treeview, s->source_stage_anon); });
  state.zip_button = new_button("zip_button", QStringLiteral("Export to\nZIP files"), "small.TButton", 8,
                                state.frame_1_1, [s] { zip_folder(*s); });
  state.button_clear2 = new_button("button_clear2", QStringLiteral("Clear"), "clear.TButton", 10,
                                   state.frame_1_1, [s] { clear_anon_treeview2(*s); });
  place(grid, state.button_preview, 0, 2, {.padx = 5, .pady = 5, .sticky = "sew"});
  place(grid, state.zip_button, 1, 2, {.padx = 5, .pady = 5, .sticky = "sew"});
  place(grid, state.button_clear2, 2, 2, {.padx = 5, .pady = 5, .sticky = "sew"});
}

void build_footer(AppState& state, QGridLayout* root_grid, QWidget* central) {
  AppState* s = &state;
  state.frame_footer = new_frame("frame_footer", central);
  place(root_grid, state.frame_footer, 4, 0, {.colspan = 4, .sticky = "ew"});
  auto* grid = new_grid(state.frame_footer);

  state.foot_label1 = new_label("foot_label1", QString(), state.frame_footer);
  state.foot_label1->setFont(ui_font(8));
  update_file_count(state);
  place(grid, state.foot_label1, 0, 0, {.padx = 5, .sticky = "w"});

  state.delete_button1 = new_button("delete_button1", QStringLiteral("Delete files"), "small.TButton", 0,
                                    state.frame_footer, [s] { del_forlders(*s); });
  place(grid, state.delete_button1, 0, 2, {.padx = 5, .sticky = "w"});

  state.ver_label = new_label("ver_label", QStringLiteral("ver: ") + state.version, state.frame_footer);
  place(grid, state.ver_label, 0, 3, {.padx = 5, .sticky = "w"});

  state.log_label = new_label("log_label", QStringLiteral("Console\nlog"), state.frame_footer);
  place(grid, state.log_label, 0, 4, {.padx = 5, .sticky = "e"});

  const QFont console_font = ui_font(8);
  state.console = new_scrolled_text("console", state.frame_footer, 80, 3, &console_font);
  place(grid, state.console, 0, 5, {.sticky = "w"});
  // Nothing in the footer takes spare width: it stays on the left, as the grid leaves it.
  grid->setColumnStretch(6, 1);

  QPointer<QPlainTextEdit> console = state.console;
  set_console_sink(state.console, [console](const QString& line) {
    if (!console) return;
    QTextCursor end(console->document());
    end.movePosition(QTextCursor::End);
    end.insertText(line + QLatin1Char('\n'));
    console->verticalScrollBar()->setValue(console->verticalScrollBar()->maximum());
  });
}

}  // namespace

void build_main_window_content(AppState& state) {
  QMainWindow* root = state.root;
  if (!root) return;
  auto* central = named<QWidget>("main_window_content", root);
  root->setCentralWidget(central);
  auto* grid = new_grid(central);

  build_header(state, grid, central);
  build_selected_frame(state, grid, central);
  build_ordered_frame(state, grid, central);
  state.frame_2 = build_preview_frame("frame_2", QStringLiteral("Image preview"), grid, central, 2);
  state.frame_3 = build_preview_frame("frame_3", QStringLiteral("DICOM Attributes"), grid, central, 3);
  state.frame_3->setAlignment(Qt::AlignHCenter);
  state.frame_2->installEventFilter(new ColumnFollowsContent(state.frame_2, grid, 2, 5));
  build_actions_frame(state, grid, central);
  build_anonymized_frame(state, grid, central);
  build_footer(state, grid, central);

  // Column weights: the preview and attribute columns share the spare width. The rows of the
  // lists share the spare height, so that the lists show more rows, the preview frames reach
  // down to the footer and the footer stands at the foot of the window.
  grid->setColumnStretch(0, 0);
  grid->setColumnStretch(1, 0);
  grid->setColumnStretch(2, 1);
  grid->setColumnStretch(3, 1);
  grid->setRowStretch(1, 1);
  grid->setRowStretch(3, 1);
}

}  // namespace sonobrix
