/*
 * Fills the selected list with DICOM files from a file dialog or a folder scan; every row goes in
 * through add_file_row, which refuses a path already listed. load_file adds a file only after its
 * DICOM header reads without error. load_folder adds each path the scan reports, and scans a
 * folder handed over in state.temp_output_dir without asking. clear_treeview empties the list only
 * after a yes answer.
 */
#include "lists/selected_list.h"

#include <QMainWindow>
#include <QTreeWidget>

#include "core/app_state.h"
#include "core/dialogs.h"
#include "core/logging.h"
#include "dicom/header.h"
#include "lists/folder_scan.h"
#include "lists/list_rows.h"
#include "platform/platform.h"

namespace sonobrix {

void load_file(AppState& state) {
  const QString chosen = dialogs::ask_open_file(state.root, QStringLiteral("Open single DICOM file"));
  if (chosen.isEmpty()) return;
  // add_to_selected expects a normalised path, and duplicates are found by comparing paths.
  const QString path = platform::normalize_path(chosen);

  const dicom::HeaderRead header = dicom::read_header(to_fs_path(path));
  if (!header.ok()) {
    const QString error = QString::fromStdString(header.error);
    dialogs::show_error(
        state.root, QStringLiteral("Error"),
        QStringLiteral("An error occurred: ") + error + QStringLiteral("\n\nSelect another file"));
    console_message(QStringLiteral("An error occurred: ") + error, QStringLiteral("error"));
    return;
  }
  add_to_selected(state, path);
  console_message(QStringLiteral("loaded dicom file successfully from filedialog"));
}

void load_folder(AppState& state) {
  QString folder;
  const bool handed_over = state.temp_output_dir.has_value();
  if (handed_over) {
    folder = *state.temp_output_dir;
  } else {
    folder = dialogs::ask_directory(state.root);
    if (folder.isEmpty()) return;
  }
  // Whatever happens below, a handed-over folder is used once only.
  struct ClearHandOver {
    AppState& state;
    bool active;
    ~ClearHandOver() {
      if (active) state.temp_output_dir.reset();
    }
  } clear_hand_over{state, handed_over};

  const FolderScan scan = scan_dicom_folder(folder);
  if (scan.error) {
    dialogs::show_error(state.root, QStringLiteral("Error"),
                        QStringLiteral("An error occurred: ") + *scan.error +
                            QStringLiteral("\n\nPlease select another folder."));
    console_message(QStringLiteral("An error occurred: ") + *scan.error, QStringLiteral("error"));
    return;
  }

  console_message(QStringLiteral("Total DICOM files found: %1").arg(scan.dicom_paths.size()));
  if (scan.dicom_paths.isEmpty()) {
    dialogs::show_info(state.root, QStringLiteral("No DICOM files"),
                       QStringLiteral("No DICOM files were found in the selected folder."));
    console_message(QStringLiteral("No DICOM files were found in the selected folder"),
                    QStringLiteral("debug"));
    return;
  }
  // Each path is checked on its own: of three found files with one already listed, two rows are
  // added and one warning box is shown.
  for (const QString& path : scan.dicom_paths) add_to_selected(state, path);
  console_message(QStringLiteral("loaded dicom files successfully from folder with filedialog"));
}

void add_to_selected(AppState& state, const QString& file_path) {
  add_file_row(state, state.selected_files_treeview, file_path);
}

void add_file_row(AppState& state, QTreeWidget* tree, const QString& file_path) {
  if (!tree) return;
  const QString name = file_name_of(file_path);
  // The match is on the full path, so two files with the same name in different folders both get
  // rows.
  if (find_row_by_path(tree, file_path)) {
    dialogs::show_warning(state.root, QStringLiteral("Warning"),
                          QStringLiteral("The file '") + name + QStringLiteral("' is already in the list."));
    return;
  }
  append_row(tree, {name, file_path});
  console_message(QStringLiteral("loaded dicom file with name: ") + name, QStringLiteral("debug"));
}

void clear_treeview(AppState& state) {
  if (!dialogs::ask_yes_no(state.root, QStringLiteral("Confirmation"),
                           QStringLiteral("Are you sure that you want\nto remove the selected files?"))) {
    return;
  }
  // Only the selected list is emptied; the other lists keep their rows.
  if (state.selected_files_treeview) state.selected_files_treeview->clear();
  console_message(QStringLiteral("cleared the values from selected_files_treeview"), QStringLiteral("debug"));
}

}  // namespace sonobrix
