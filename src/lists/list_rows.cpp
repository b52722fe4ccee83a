/*
 * Helpers over the top-level rows of a QTreeWidget, shared by the work lists.
 */
#include "lists/list_rows.h"

#include <QTreeWidget>

namespace sonobrix {

QTreeWidgetItem* find_row_by_path(QTreeWidget* tree, const QString& path) {
  // A linear scan that returns the first row whose path matches.
  for (int i = 0; i < tree->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = tree->topLevelItem(i);
    if (item->text(kPathColumn) == path) return item;
  }
  return nullptr;
}

QTreeWidgetItem* append_row(QTreeWidget* tree, const QStringList& values) {
  auto* item = new QTreeWidgetItem(values);
  tree->addTopLevelItem(item);
  return item;
}

QStringList row_values(const QTreeWidgetItem* item) {
  QStringList values;
  // Reads the list's column count rather than the row's own, so a row with fewer values gives
  // empty texts for the missing columns.
  const int columns = item->treeWidget() ? item->treeWidget()->columnCount() : item->columnCount();
  for (int column = 0; column < columns; ++column) values.push_back(item->text(column));
  return values;
}

void remove_row(QTreeWidget* tree, QTreeWidgetItem* item) {
  // Deleting a QTreeWidgetItem also takes it out of its tree.
  delete item;
  tree->setCurrentItem(nullptr);
  tree->clearSelection();
}

QTreeWidgetItem* chosen_row(QTreeWidget* tree) {
  const QList<QTreeWidgetItem*> selected = tree->selectedItems();
  // With several rows chosen, this is the first in selectedItems order.
  return selected.isEmpty() ? nullptr : selected.front();
}

}  // namespace sonobrix
