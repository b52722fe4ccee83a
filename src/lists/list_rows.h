// Rows of the work lists: every value is kept as text in its column, the file path (column 1)
// is the row's key, compared as exact text.
#pragma once

#include <QString>
#include <QStringList>

class QTreeWidget;
class QTreeWidgetItem;

namespace sonobrix {

inline constexpr int kPathColumn = 1;

// The row whose path (column 1) equals `path` exactly, or nullptr.
QTreeWidgetItem* find_row_by_path(QTreeWidget* tree, const QString& path);

// Appends a row holding `values`, one per column.
QTreeWidgetItem* append_row(QTreeWidget* tree, const QStringList& values);

// The values of a row, one per column of its list.
QStringList row_values(const QTreeWidgetItem* item);

// Deletes `item` from its list; the list is left with no chosen and no focused row (the list
// does not pick a neighbour, so that a second press of a button acts on nothing).
void remove_row(QTreeWidget* tree, QTreeWidgetItem* item);

// The chosen row (the selection), or nullptr.
QTreeWidgetItem* chosen_row(QTreeWidget* tree);

}  // namespace sonobrix
