/*
 * Shows a data set's attributes as a flat, three-column list in the preview pane.
 * build_attribute_browser makes the view with an empty AttributeModel on the UI thread, then
 * starts load_tags on a worker, which lists the data set and posts the rows back. update_treeview
 * hands those rows to the model, which keeps them behind a shared pointer and produces texts only
 * for the cells being drawn. A right-button press (through RightClick) or the menu key (through
 * AttributeTree) calls on_right_click, whose menu copies the row's texts to the clipboard.
 * kColumns supplies the widths and alignments for both the view and the model.
 */
#include "preview/attribute_browser.h"

#include <QAbstractTableModel>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <QTreeView>
#include <exception>
#include <utility>

#include "core/app_state.h"
#include "core/logging.h"
#include "core/workers.h"
#include "preview/preview_state.h"
#include "preview/shared_dataset.h"

namespace sonobrix::preview {
namespace {

// One column's heading, its width in pixels, and the alignment of its cells and of its heading.
struct Column {
  const char* heading;
  int width;
  Qt::Alignment cell;
  Qt::Alignment heading_alignment;
};
// Entry i describes model column i; data, headerData, sizeHint and the width setup all index this
// table, which is why each of them assumes three columns.
constexpr Column kColumns[] = {
    {"Group,Element", 85, Qt::AlignCenter, Qt::AlignCenter},
    {"Name", 180, Qt::AlignLeft | Qt::AlignVCenter, Qt::AlignCenter},
    {"Value", 350, Qt::AlignLeft | Qt::AlignVCenter, Qt::AlignLeft | Qt::AlignVCenter},
};
constexpr int kVisibleRows = 34;
// With 34 rows this gives 476 pixels of rows; sizeHint adds the frame, header and scroll bar.
constexpr int kRowHeight = 14;  // the row height of the application's list style

// The rows of one listing as the list shows them. The list keeps the listing's rows and reads the
// texts of those it draws only: no widget row is made for each, which for a file of a million
// attributes took the UI thread seconds and a gigabyte.
class AttributeModel : public QAbstractTableModel {
 public:
  using QAbstractTableModel::QAbstractTableModel;

  // A model reset makes the view drop its indexes and selection and ask rowCount again; the rows
  // are shared, never copied.
  void set_rows(std::shared_ptr<const TreeData> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
  }

  int rowCount(const QModelIndex& parent) const override {
    // Any valid parent gets no children, which keeps the list flat; with no rows yet the list is
    // empty.
    return parent.isValid() || !rows_ ? 0 : static_cast<int>(rows_->size());
  }
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 3; }

  QVariant data(const QModelIndex& index, int role) const override {
    // The row is checked against the current rows, so an index left over from before a reset
    // returns nothing.
    if (!index.isValid() || !rows_ || index.row() >= rowCount({})) return {};
    if (role == Qt::TextAlignmentRole) return static_cast<int>(kColumns[index.column()].cell);
    if (role != Qt::DisplayRole) return {};
    const AttributeRow& row = (*rows_)[static_cast<std::size_t>(index.row())];
    // Columns 0, 1 and 2 show the row's tag, name and value.
    return index.column() == 0 ? row.tag : index.column() == 1 ? row.name : row.value;
  }

  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    // Only the three horizontal headings exist; the view has no row headings.
    if (orientation != Qt::Horizontal || section < 0 || section >= 3) return {};
    if (role == Qt::DisplayRole) return QString::fromLatin1(kColumns[section].heading);
    if (role == Qt::TextAlignmentRole) return static_cast<int>(kColumns[section].heading_alignment);
    return {};
  }

 private:
  std::shared_ptr<const TreeData> rows_;
};

// Asks for room for its three columns and 34 rows; the pane gives it what there is.
class AttributeTree : public QTreeView {
 public:
  using QTreeView::QTreeView;
  QSize sizeHint() const override {
    // Width example: 85 + 180 + 350 = 615 pixels of columns, plus both frame edges and the
    // vertical scroll bar.
    int width = 2 * frameWidth() + verticalScrollBar()->sizeHint().width();
    for (const Column& column : kColumns) width += column.width;
    const int height = 2 * frameWidth() + header()->sizeHint().height() + kVisibleRows * kRowHeight +
                       horizontalScrollBar()->sizeHint().height();
    return {width, height};
  }

 protected:
  // The menu key (or Shift+F10) opens the copy menu for the current row, so that the menu is
  // reachable without a mouse, and a screen reader reads its commands. The right button is
  // served by RightClick below.
  void contextMenuEvent(QContextMenuEvent* event) override {
    // A mouse-triggered request is ignored, because RightClick has already opened the menu for
    // that press and one press should open only one menu.
    if (event->reason() != QContextMenuEvent::Keyboard) {
      event->ignore();
      return;
    }
    const QModelIndex current = currentIndex();
    if (!current.isValid()) {
      event->ignore();
      return;
    }
    // Scrolling first puts the row inside the viewport, so its centre is a point in the viewport
    // where indexAt finds that row.
    scrollTo(current);
    const QPoint at = visualRect(current).center();
    // visualRect is in viewport coordinates, which is what on_right_click expects, so the global
    // point is mapped from the viewport.
    on_right_click(this, at, viewport()->mapToGlobal(at));
    event->accept();
  }
};

// The right button on the list's rows: the copy menu, without touching the selection (the
// press is consumed before the list would select the row under it).
class RightClick : public QObject {
 public:
  // Parented to the tree, so the filter is deleted along with it.
  RightClick(QTreeView* tree) : QObject(tree), tree_(tree) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    // A right double-click is swallowed as well, so it neither selects a row nor opens a second
    // menu; only the press opens one.
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() == Qt::RightButton) {
        if (event->type() == QEvent::MouseButtonPress) {
          on_right_click(tree_, mouse->position().toPoint(), mouse->globalPosition().toPoint());
        }
        return true;
      }
    }
    // All other events pass on to the view unchanged.
    return QObject::eventFilter(watched, event);
  }

 private:
  QTreeView* tree_;
};

}  // namespace

void build_attribute_browser(AppState& state, const std::shared_ptr<PreviewState>& ps) {
  QFrame* frame = state.tags_tree_frame;
  // Without the frame nothing is built and `ps` keeps no list.
  if (!frame) return;
  auto* grid = qobject_cast<QGridLayout*>(frame->layout());
  if (!grid) grid = new QGridLayout(frame);

  auto* tree = new AttributeTree(frame);
  tree->setObjectName(QStringLiteral("tags_treeview"));
  tree->setAccessibleName(QStringLiteral("DICOM Attributes"));
  tree->setAccessibleDescription(QStringLiteral(
      "The menu key or Shift+F10 on a row opens Copy Tag, Copy Name, Copy Value and Copy Line."));
  // The empty model gives the view its headings and column widths before any rows arrive;
  // update_treeview later finds it through dynamic_cast and reuses it.
  tree->setModel(new AttributeModel(tree));
  for (int i = 0; i < 3; ++i) tree->setColumnWidth(i, kColumns[i].width);
  // No stretching and no moving keep the columns at the widths and order given in kColumns.
  tree->header()->setStretchLastSection(false);
  tree->header()->setSectionsMovable(false);
  tree->setRootIsDecorated(false);
  tree->setItemsExpandable(false);
  // With uniform heights the view lays out rows from one row's height, rather than measuring each
  // of possibly millions of rows.
  tree->setUniformRowHeights(true);
  tree->setSelectionMode(QAbstractItemView::SingleSelection);
  tree->setSelectionBehavior(QAbstractItemView::SelectRows);
  tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tree->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  tree->verticalScrollBar()->setObjectName(QStringLiteral("tags_tree_v_scrollbar"));
  tree->horizontalScrollBar()->setObjectName(QStringLiteral("tags_tree_h_scrollbar"));
  // Mouse events arrive at the viewport, not at the tree itself, so the filter is installed there.
  tree->viewport()->installEventFilter(new RightClick(tree));
  grid->addWidget(tree, 0, 0);
  tree->show();
  ps->tags_treeview = tree;

  // Without a data set no worker starts and the list stays empty.
  if (!state.ds) return;
  std::shared_ptr<const SharedDataset> ds = state.ds;
  AppState* app = &state;
  // The worker holds its own references to `ps` and the data set, so both outlive this function.
  start_worker([app, ps, ds] { load_tags(*app, ps, ds); });
}

void load_tags(AppState& state, const std::shared_ptr<PreviewState>& ps,
               const std::shared_ptr<const SharedDataset>& ds) {
  console_message(QStringLiteral("start to read all elements from the DICOM file"), QStringLiteral("debug"));
  std::shared_ptr<const TreeData> tree_data;
  try {
    // On a SharedDataset, the listing shares the data set in short turns with other readers.
    tree_data = std::make_shared<const TreeData>(list_attributes(*ds));
  } catch (const std::exception& e) {
    // The list stays empty; the user is not troubled, the log keeps the reason.
    log_record(LogLevel::Debug, QStringLiteral("attribute listing of ") + ps->file_path +
                                    QStringLiteral(": ") + QString::fromUtf8(e.what()));
    // Nothing is posted, so the list keeps the empty rows it was built with.
    return;
  }
  AppState* app = &state;
  post_to_ui(ps->context, [app, ps, tree_data] {
    // The lambda holds `ps`, so this check recognises a preview that a newer one has replaced, and
    // keeps an old file's rows off the current list.
    if (app->active_preview != ps) return;  // replaced or closed: its list is gone
    update_treeview(ps->tags_treeview, tree_data);
  });
  console_message(QStringLiteral("Done, all elements from the DICOM file has readed"),
                  QStringLiteral("debug"));
}

void update_treeview(QTreeView* tags_treeview, std::shared_ptr<const TreeData> tree_data) {
  if (!tags_treeview) return;
  // A view with some other model, or with none, is given a new AttributeModel owned by the view.
  auto* model = dynamic_cast<AttributeModel*>(tags_treeview->model());
  if (!model) {
    model = new AttributeModel(tags_treeview);
    tags_treeview->setModel(model);
  }
  model->set_rows(std::move(tree_data));
}

QStringList row_texts(const QTreeView* tags_treeview, int row) {
  const QAbstractItemModel* model = tags_treeview ? tags_treeview->model() : nullptr;
  // A missing view, a missing model or a row out of range gives an empty list, never a partial
  // one.
  if (!model || row < 0 || row >= model->rowCount()) return {};
  QStringList texts;
  // The texts come from the model's display data, so they are exactly what the row shows.
  for (int column = 0; column < 3; ++column) texts << model->index(row, column).data().toString();
  return texts;
}

QMenu* on_right_click(QTreeView* tags_treeview, const QPoint& pos, const QPoint& global_pos) {
  if (!tags_treeview) return nullptr;
  // Positions below the last row or outside every cell give an invalid index, so no menu opens and
  // nullptr is returned.
  const QModelIndex index = tags_treeview->indexAt(pos);
  if (!index.isValid()) return nullptr;
  // A valid index lies within the rows, so `texts` holds three entries, captured by value: the
  // menu copies what the row showed when it opened, even if the rows are replaced later.
  const QStringList texts = row_texts(tags_treeview, index.row());

  auto* menu = new QMenu(tags_treeview);
  // The menu deletes itself when closed, so the returned pointer is only good while the menu is
  // open.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setTearOffEnabled(false);
  menu->addAction(QStringLiteral("Copy Tag"), menu, [texts] { copy_cell_to_clipboard(texts[0]); });
  menu->addAction(QStringLiteral("Copy Name"), menu, [texts] { copy_cell_to_clipboard(texts[1]); });
  menu->addAction(QStringLiteral("Copy Value"), menu, [texts] { copy_cell_to_clipboard(texts[2]); });
  menu->addAction(QStringLiteral("Copy Line"), menu, [texts] { copy_line_to_clipboard(texts); });
  menu->popup(global_pos);
  return menu;
}

void copy_cell_to_clipboard(const QString& content) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  // The clipboard is cleared first, so no earlier contents remain alongside the new text.
  clipboard->clear();
  clipboard->setText(content);
}

void copy_line_to_clipboard(const QStringList& content) {
  // Example: "(0028,0010)", "Rows" and "512" become "(0028,0010)\tRows\t512".
  copy_cell_to_clipboard(content.join(QLatin1Char('\t')));
}

}  // namespace sonobrix::preview
