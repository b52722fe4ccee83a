#include "preview/tag_selector.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QFont>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPalette>
#include <QTreeWidget>

#include "core/app_state.h"
#include "core/dialogs.h"
#include "core/logging.h"
#include "core/settings.h"
#include "platform/platform.h"
#include "preview/preview_state.h"
#include "preview/tag_values.h"

namespace sonobrix::preview {
namespace {

constexpr int kTagColumn = 2;  // the tag label's place among an ordered row's nine values

// A press of the left button on the link label opens the help page.
class LinkClick : public QObject {
 public:
  LinkClick(QObject* parent, QString address) : QObject(parent), address_(std::move(address)) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
      open_web_link(address_);
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QString address_;
};

constexpr char kTagBoxName[] = "Select tag";
constexpr char kTagBoxDescription[] = "The tag label of this file, a part of its output file name";

// What a screen reader gets from the tag box. Qt's own combo box interface names the box by its
// shown text on Linux and by its accessible name on Windows, and gives no value while the
// placeholder shows: here the name is always the visible "Select tag" with the shown text after
// it (Qt's AT-SPI bridge does not pass a combo box's value on), the value always the shown text,
// and the list of labels opens with the usual actions.
class TagBoxAccessible : public QAccessibleWidget {
 public:
  explicit TagBoxAccessible(TagComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

  QString text(QAccessible::Text t) const override {
    switch (t) {
      case QAccessible::Name: return box()->accessibleName();
      case QAccessible::Value: return box()->shown_text();
      case QAccessible::Description: return box()->accessibleDescription();
      default: return QAccessibleWidget::text(t);
    }
  }
  QAccessible::State state() const override {
    QAccessible::State st = QAccessibleWidget::state();
    st.expandable = true;
    st.expanded = box()->view()->isVisible();
    st.collapsed = !st.expanded;
    return st;
  }
  int childCount() const override { return 1; }
  QAccessibleInterface* child(int index) const override {
    return index == 0 ? QAccessible::queryAccessibleInterface(box()->view()) : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    return child && child->object() == box()->view() ? 0 : -1;
  }
  QStringList actionNames() const override {
    QStringList names = QAccessibleWidget::actionNames();
    if (box()->isEnabled()) names.prepend(showMenuAction());
    return names;
  }
  void doAction(const QString& action) override {
    if (action == showMenuAction() || action == pressAction()) {
      box()->showPopup();
      return;
    }
    QAccessibleWidget::doAction(action);
  }

 private:
  TagComboBox* box() const { return static_cast<TagComboBox*>(widget()); }
};

QAccessibleInterface* tag_box_accessible(const QString& class_name, QObject* object) {
  if (class_name == QLatin1String(TagComboBox::staticMetaObject.className()) && object &&
      object->isWidgetType()) {
    return new TagBoxAccessible(static_cast<TagComboBox*>(object));
  }
  return nullptr;
}

}  // namespace

TagComboBox::TagComboBox(QWidget* parent) : QComboBox(parent) {
  static const bool installed = [] {
    QAccessible::installFactory(tag_box_accessible);
    return true;
  }();
  (void)installed;
  setAccessibleDescription(QString::fromLatin1(kTagBoxDescription));
  name_after_shown_text();
  connect(this, &QComboBox::currentIndexChanged, this, &TagComboBox::name_after_shown_text);
}

QString TagComboBox::shown_text() const { return currentIndex() >= 0 ? currentText() : placeholderText(); }

void TagComboBox::name_after_shown_text() {
  // A new name is announced to screen readers (NameChanged) by Qt itself.
  setAccessibleName(QString::fromLatin1(kTagBoxName) + QStringLiteral(": ") + shown_text());
}

void build_tag_selector(AppState& state, const std::shared_ptr<PreviewState>& ps) {
  auto* info_grid = state.info_frame ? qobject_cast<QGridLayout*>(state.info_frame->layout()) : nullptr;
  if (!info_grid) return;
  auto* sel_tag_frame = new QFrame(state.info_frame);
  sel_tag_frame->setObjectName(QStringLiteral("sel_tag_frame"));
  auto* grid = new QGridLayout(sel_tag_frame);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setRowStretch(0, 1);
  grid->setRowStretch(1, 1);
  grid->setColumnStretch(0, 1);
  info_grid->addWidget(sel_tag_frame, 1, 1);

  ps->web_link_str = read_web_link(state.config);
  auto* select_tag_label = new QLabel(QStringLiteral("Select tag:"), sel_tag_frame);
  select_tag_label->setObjectName(QStringLiteral("select_tag_label"));
  QFont font(QStringLiteral("Segoe UI"));
  font.setPointSize(8);
  font.setUnderline(true);
  select_tag_label->setFont(font);
  select_tag_label->setStyleSheet(QStringLiteral("color: blue;"));
  select_tag_label->setCursor(Qt::PointingHandCursor);
  select_tag_label->setContentsMargins(5, 0, 5, 0);
  select_tag_label->installEventFilter(new LinkClick(select_tag_label, ps->web_link_str));
  grid->addWidget(select_tag_label, 0, 0, Qt::AlignCenter);
  sel_tag_frame->show();

  QString error;
  const std::optional<std::vector<QString>> tag_values = read_tag_values(state.config, &error);
  if (!tag_values) {
    console_message(QStringLiteral("error while reading tag values from settings.ini"),
                    QStringLiteral("error"));
    dialogs::show_error(state.root, QStringLiteral("Read tag_values"), error + QStringLiteral("."));
    return;
  }
  // A label that cannot be part of a file name is not offered: the batch would refuse it.
  std::vector<QString> offered;
  QStringList left_out;
  for (const QString& label : *tag_values) {
    if (tag_label_fault(label)) {
      left_out << QLatin1Char('"') + label + QLatin1Char('"');
    } else {
      offered.push_back(label);
    }
  }
  if (!left_out.isEmpty()) {
    console_message(QStringLiteral("tag labels left out, they cannot be part of a file name: ") +
                        left_out.join(QStringLiteral(", ")),
                    QStringLiteral("warning"));
  }
  auto* tag_combobox = new TagComboBox(sel_tag_frame);
  tag_combobox->setObjectName(QStringLiteral("tag_combobox"));
  select_tag_label->setBuddy(tag_combobox);
  tag_combobox->setEditable(false);  // a label is chosen from the list, never typed
  for (const QString& label : offered) tag_combobox->addItem(label);
  tag_combobox->setMinimumContentsLength(7);
  tag_combobox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  // The row's own label is shown even when the list does not hold it (an edited settings file):
  // the box then shows it as its placeholder, in the normal text colour, until a label is chosen.
  const int index = tag_combobox->findText(ps->tag_value, Qt::MatchExactly | Qt::MatchCaseSensitive);
  if (index < 0) {
    QPalette palette = tag_combobox->palette();
    palette.setColor(QPalette::PlaceholderText, palette.color(QPalette::ButtonText));
    tag_combobox->setPalette(palette);
    tag_combobox->setPlaceholderText(ps->tag_value);
  }
  tag_combobox->setCurrentIndex(index);
  tag_combobox->name_after_shown_text();  // the placeholder may show with no change of index
  grid->addWidget(tag_combobox, 1, 0, Qt::AlignCenter);
  tag_combobox->show();
  ps->tag_combobox = tag_combobox;
}

void bind_tag_selector(const std::shared_ptr<PreviewState>& ps) {
  QComboBox* combo = ps->tag_combobox;
  if (!combo) return;
  QPointer<QTreeWidget> treeview = ps->treeview;
  const QString key = ps->selected_item;
  QObject::connect(combo, &QComboBox::activated, combo,
                   [combo, treeview, key](int) { update_tag(combo, treeview, key); });
}

void open_web_link(const QString& web_link_str) {
  if (!is_web_address(web_link_str)) return;
  platform::open_url(web_link_str.trimmed());
}

void update_tag(QComboBox* tag_combobox, QTreeWidget* treeview, const QString& selected_item) {
  if (!tag_combobox) return;
  const QString new_tag = tag_combobox->currentText();
  QTreeWidgetItem* row = find_row(treeview, selected_item);
  if (!row) return;
  QStringList values = row_values(row);
  if (values.size() <= kTagColumn) return;
  values[kTagColumn] = new_tag;
  for (int i = 0; i < values.size(); ++i) row->setText(i, values[i]);
}

}  // namespace sonobrix::preview
