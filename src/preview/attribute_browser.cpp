#include "preview/attribute_browser.h"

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
#include <QTreeWidget>
#include <exception>

#include "core/app_state.h"
#include "core/logging.h"
#include "core/workers.h"
#include "preview/preview_state.h"
#include "preview/shared_dataset.h"

namespace sonobrix::preview {
namespace {

struct Column {
  const char* heading;
  int width;
  Qt::Alignment cell;
  Qt::Alignment heading_alignment;
};
constexpr Column kColumns[] = {
    {"Group,Element", 85, Qt::AlignCenter, Qt::AlignCenter},
    {"Name", 180, Qt::AlignLeft | Qt::AlignVCenter, Qt::AlignCenter},
    {"Value", 350, Qt::AlignLeft | Qt::AlignVCenter, Qt::AlignLeft | Qt::AlignVCenter},
};
constexpr int kVisibleRows = 34;
constexpr int kRowHeight = 14;  // the row height of the application's list style

// Asks for room for its three columns and 34 rows; the pane gives it what there is.
class AttributeTree : public QTreeWidget {
 public:
  using QTreeWidget::QTreeWidget;
  QSize sizeHint() const override {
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
    if (event->reason() != QContextMenuEvent::Keyboard) {
      event->ignore();
      return;
    }
    QTreeWidgetItem* item = currentItem();
    if (!item) {
      event->ignore();
      return;
    }
    scrollToItem(item);
    const QPoint at = visualItemRect(item).center();
    on_right_click(this, at, viewport()->mapToGlobal(at));
    event->accept();
  }
};

// The right button on the list's rows: the copy menu, without touching the selection (the
// press is consumed before the list would select the row under it).
class RightClick : public QObject {
 public:
  RightClick(QTreeWidget* tree) : QObject(tree), tree_(tree) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() == Qt::RightButton) {
        if (event->type() == QEvent::MouseButtonPress) {
          on_right_click(tree_, mouse->position().toPoint(), mouse->globalPosition().toPoint());
        }
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QTreeWidget* tree_;
};

}  // namespace

void build_attribute_browser(AppState& state, const std::shared_ptr<PreviewState>& ps) {
  QFrame* frame = state.tags_tree_frame;
  if (!frame) return;
  auto* grid = qobject_cast<QGridLayout*>(frame->layout());
  if (!grid) grid = new QGridLayout(frame);

  auto* tree = new AttributeTree(frame);
  tree->setObjectName(QStringLiteral("tags_treeview"));
  tree->setAccessibleName(QStringLiteral("DICOM Attributes"));
  tree->setAccessibleDescription(QStringLiteral(
      "The menu key or Shift+F10 on a row opens Copy Tag, Copy Name, Copy Value and Copy Line."));
  tree->setColumnCount(3);
  QStringList headings;
  for (const Column& column : kColumns) headings << QString::fromLatin1(column.heading);
  tree->setHeaderLabels(headings);
  for (int i = 0; i < 3; ++i) {
    tree->headerItem()->setTextAlignment(i, kColumns[i].heading_alignment);
    tree->setColumnWidth(i, kColumns[i].width);
  }
  tree->header()->setStretchLastSection(false);
  tree->header()->setSectionsMovable(false);
  tree->setRootIsDecorated(false);
  tree->setItemsExpandable(false);
  tree->setUniformRowHeights(true);
  tree->setSelectionMode(QAbstractItemView::SingleSelection);
  tree->setSelectionBehavior(QAbstractItemView::SelectRows);
  tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tree->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  tree->verticalScrollBar()->setObjectName(QStringLiteral("tags_tree_v_scrollbar"));
  tree->horizontalScrollBar()->setObjectName(QStringLiteral("tags_tree_h_scrollbar"));
  tree->viewport()->installEventFilter(new RightClick(tree));
  grid->addWidget(tree, 0, 0);
  tree->show();
  ps->tags_treeview = tree;

  if (!state.ds) return;
  std::shared_ptr<const SharedDataset> ds = state.ds;
  AppState* app = &state;
  start_worker([app, ps, ds] { load_tags(*app, ps, ds); });
}

void load_tags(AppState& state, const std::shared_ptr<PreviewState>& ps,
               const std::shared_ptr<const SharedDataset>& ds) {
  console_message(QStringLiteral("start to read all elements from the DICOM file"), QStringLiteral("debug"));
  std::shared_ptr<const TreeData> tree_data;
  try {
    tree_data = std::make_shared<const TreeData>(list_attributes(*ds));
  } catch (const std::exception& e) {
    // The list stays empty; the user is not troubled, the log keeps the reason.
    log_record(LogLevel::Debug, QStringLiteral("attribute listing of ") + ps->file_path +
                                    QStringLiteral(": ") + QString::fromUtf8(e.what()));
    return;
  }
  AppState* app = &state;
  post_to_ui(ps->context, [app, ps, tree_data] {
    if (app->active_preview != ps) return;  // replaced or closed: its list is gone
    update_treeview(ps->tags_treeview, *tree_data);
  });
  console_message(QStringLiteral("Done, all elements from the DICOM file has readed"),
                  QStringLiteral("debug"));
}

void update_treeview(QTreeWidget* tags_treeview, const TreeData& tree_data) {
  if (!tags_treeview) return;
  tags_treeview->setUpdatesEnabled(false);
  tags_treeview->clear();
  QList<QTreeWidgetItem*> items;
  items.reserve(static_cast<qsizetype>(tree_data.size()));
  for (const AttributeRow& row : tree_data) {
    auto* item = new QTreeWidgetItem(QStringList{row.tag, row.name, row.value});
    for (int i = 0; i < 3; ++i) item->setTextAlignment(i, kColumns[i].cell);
    items.append(item);
  }
  tags_treeview->addTopLevelItems(items);
  tags_treeview->setUpdatesEnabled(true);
}

QMenu* on_right_click(QTreeWidget* tags_treeview, const QPoint& pos, const QPoint& global_pos) {
  if (!tags_treeview) return nullptr;
  QTreeWidgetItem* item = tags_treeview->itemAt(pos);
  if (!item) return nullptr;
  const QStringList texts{item->text(0), item->text(1), item->text(2)};

  auto* menu = new QMenu(tags_treeview);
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
  clipboard->clear();
  clipboard->setText(content);
}

void copy_line_to_clipboard(const QStringList& content) {
  copy_cell_to_clipboard(content.join(QLatin1Char('\t')));
}

}  // namespace sonobrix::preview
