/*
 * Moves rows between the selected list and the ordered list, and reorders the ordered list. A move
 * into the ordered list first reads the file's DICOM header: a failed read stops the move, and a
 * good one supplies the frame count for the new row, which new_ordered_row builds in OrderedColumn
 * order. Every move keys on the path column, so a path already in the target list is refused or
 * skipped. Each move that changes the ordered list's size ends with update_ordered_count rewriting
 * the title of frame_1.
 */
#include "lists/ordered_list.h"

#include <QGroupBox>
#include <QMainWindow>
#include <QTreeWidget>
#include <algorithm>

#include "core/app_state.h"
#include "core/dialogs.h"
#include "core/logging.h"
#include "dicom/header.h"
#include "lists/folder_scan.h"
#include "lists/list_rows.h"

namespace sonobrix {

namespace {

// The chosen rows of the ordered list, top to bottom.
QList<QTreeWidgetItem*> chosen_in_list_order(QTreeWidget* tree) {
  QList<QTreeWidgetItem*> chosen = tree->selectedItems();
  // Sorted by current position so that the callers can step through the chosen rows from one end
  // of the list.
  std::sort(chosen.begin(), chosen.end(), [tree](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    return tree->indexOfTopLevelItem(a) < tree->indexOfTopLevelItem(b);
  });
  return chosen;
}

QString moved_line(const QString& name) {
  return QStringLiteral("moved ") + name +
         QStringLiteral(" from selected_files_treeview to ordered_files_treeview");
}

// A header read that fails here is not answered with a box (the user meets the file's fault in
// the preview or the batch); it still leaves a trace in the log.
void log_unreported(const std::string& error) { log_record(LogLevel::Error, QString::fromStdString(error)); }

// The chosen row of `tree`; with none chosen, the warning that asks for one and nullptr. "Add ->"
// and "<-\nRemove" ask with the same text.
QTreeWidgetItem* chosen_row_or_warn(AppState& state, QTreeWidget* tree) {
  QTreeWidgetItem* row = chosen_row(tree);
  if (!row) {
    dialogs::show_warning(state.root, QStringLiteral("Warning"),
                          QStringLiteral("Please select a file to add."));
  }
  return row;
}

// Takes `item` out of its list and puts it back at `position`, keeping its values, its look,
// and its selection and focus, so that repeated presses carry it further.
void reinsert(QTreeWidget* tree, QTreeWidgetItem* item, int position) {
  const int from = tree->indexOfTopLevelItem(item);
  // A negative index means the item is not a top-level row of this tree.
  if (from < 0 || from == position) return;
  tree->takeTopLevelItem(from);
  tree->insertTopLevelItem(position, item);
  // Makes the item current and selected again after the take and insert, which is what lets the
  // next press move the same row.
  tree->setCurrentItem(item);
  item->setSelected(true);
  tree->scrollToItem(item);
}

}  // namespace

// Nine values, one per OrderedColumn up to kOrderedColumnCount. For example, nr_frames 120 puts
// "120" in column 7 (kOrderedFrames).
QStringList new_ordered_row(const QString& name, const QString& path, long nr_frames) {
  return {name,
          path,
          QStringLiteral("none"),
          QStringLiteral("0"),
          QStringLiteral("0"),
          QStringLiteral("0"),
          QStringLiteral("0"),
          QString::number(nr_frames),
          QStringLiteral("0")};
}

void add_selected_file_to_ordered(AppState& state) {
  QTreeWidget* selected = state.selected_files_treeview;
  QTreeWidget* ordered = state.ordered_files_treeview;
  if (!selected || !ordered) return;
  QTreeWidgetItem* row = chosen_row_or_warn(state, selected);
  if (!row) return;
  const QString name = row->text(0);
  const QString path = row->text(kPathColumn);

  // The header is read before the duplicate check, so a file whose read fails is only logged and
  // its selected row stays.
  const dicom::HeaderRead header = dicom::read_header(to_fs_path(path));
  if (!header.ok()) {
    log_unreported(header.error);
    return;
  }
  if (find_row_by_path(ordered, path)) {
    dialogs::show_warning(
        state.root, QStringLiteral("Warning"),
        QStringLiteral("The file '") + name + QStringLiteral("' is already in the ordered list."));
    return;
  }
  append_row(ordered, new_ordered_row(name, path, header.nr_frames));
  // Runs only after the append succeeds, so the row moves rather than being copied.
  remove_row(selected, row);
  update_ordered_count(state);
  console_message(moved_line(name), QStringLiteral("debug"));
}

void add_all_from_selected_file_to_ordered(AppState& state) {
  QTreeWidget* selected = state.selected_files_treeview;
  QTreeWidget* ordered = state.ordered_files_treeview;
  if (!selected || !ordered) return;
  QList<QTreeWidgetItem*> taken;
  // Row pointers are collected first because the rows are deleted only after every copy has been
  // made.
  for (int i = 0; i < selected->topLevelItemCount(); ++i) taken.push_back(selected->topLevelItem(i));
  if (taken.isEmpty()) {
    dialogs::show_warning(state.root, QStringLiteral("Move files"),
                          QStringLiteral("There are no files to add."));
    return;
  }

  for (QTreeWidgetItem* row : taken) {
    const QString name = row->text(0);
    const QString path = row->text(kPathColumn);
    const dicom::HeaderRead header = dicom::read_header(to_fs_path(path));
    if (!header.ok()) {
      // The move ends at this row: rows ordered before it stay, the selected list keeps all.
      log_unreported(header.error);
      return;
    }
    // The duplicate is not copied, but its selected row is still deleted below. For example, a
    // path present in both lists ends up in the ordered list only.
    if (find_row_by_path(ordered, path)) continue;
    append_row(ordered, new_ordered_row(name, path, header.nr_frames));
    console_message(moved_line(name), QStringLiteral("debug"));
  }
  // Deleting each item removes it from the selected list.
  qDeleteAll(taken);
  update_ordered_count(state);
  // Shown even when some rows were skipped as duplicates.
  dialogs::show_info(state.root, QStringLiteral("Success"),
                     QStringLiteral("All selected files have been added to the ordered list."));
}

void from_ordered_to_selected_file(AppState& state) {
  QTreeWidget* selected = state.selected_files_treeview;
  QTreeWidget* ordered = state.ordered_files_treeview;
  if (!selected || !ordered) return;
  QTreeWidgetItem* row = chosen_row_or_warn(state, ordered);
  if (!row) return;
  const QString name = row->text(0);
  const QString path = row->text(kPathColumn);
  // On a duplicate the ordered row stays where it is.
  if (find_row_by_path(selected, path)) {
    dialogs::show_warning(
        state.root, QStringLiteral("Warning"),
        QStringLiteral("The file '") + name + QStringLiteral("' is already in the selected list."));
    return;
  }
  // The selected row holds only the name and path, so the ordered row's tag, crop values and frame
  // count are dropped.
  append_row(selected, {name, path});
  remove_row(ordered, row);
  update_ordered_count(state);
  console_message(QStringLiteral("moved ") + name +
                      QStringLiteral(" from ordered_files_treeview to selected__files_treeview"),
                  QStringLiteral("debug"));
}

void move_up(AppState& state) {
  QTreeWidget* ordered = state.ordered_files_treeview;
  if (!ordered) return;
  // Top to bottom, so chosen rows at 2 and 3 move to 1 and 2 and keep their order.
  for (QTreeWidgetItem* item : chosen_in_list_order(ordered)) {
    const int position = ordered->indexOfTopLevelItem(item);
    if (position > 0) reinsert(ordered, item, position - 1);
  }
}

void move_down(AppState& state) {
  QTreeWidget* ordered = state.ordered_files_treeview;
  if (!ordered) return;
  const QList<QTreeWidgetItem*> chosen = chosen_in_list_order(ordered);
  // Bottom to top, so chosen rows at 2 and 3 in a list of five move 3 to 4 first and then 2 to 3.
  for (auto it = chosen.rbegin(); it != chosen.rend(); ++it) {
    const int position = ordered->indexOfTopLevelItem(*it);
    // The last row, at topLevelItemCount() - 1, has nowhere lower to go and stays.
    if (position >= 0 && position < ordered->topLevelItemCount() - 1) reinsert(ordered, *it, position + 1);
  }
}

void update_ordered_count(AppState& state) {
  if (!state.frame_1 || !state.ordered_files_treeview) return;
  state.frame_1->setTitle(QString::number(state.ordered_files_treeview->topLevelItemCount()) +
                          QStringLiteral(" Ordered files"));
}

}  // namespace sonobrix
