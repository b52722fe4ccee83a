#include "lists/zip_export.h"

#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <filesystem>
#include <optional>
#include <system_error>

#include "core/app_state.h"
#include "core/dialogs.h"
#include "core/logging.h"
#include "lists/anonymized_list.h"
#include "lists/file_count.h"
#include "lists/folder_scan.h"
#include "lists/output_cleanup.h"
#include "lists/zip_archive.h"
#include "platform/platform.h"

namespace sonobrix {
namespace {

// Undoes what the end of a batch did to the window.
void enable_batch_entry(AppState& state) {
  if (state.patient_id_entry) {
    state.patient_id_entry->setEnabled(true);
    state.patient_id_entry->clear();
  }
  if (state.anonymize_button) state.anonymize_button->setEnabled(true);
}

// True when `path` is `folder` or a folder inside it. A chosen folder may lead into the batch folder
// through a link or a junction, which no comparison of names sees on every system (MinGW's
// weakly_canonical resolves none), so folders are compared by identity. Links inside `folder` are
// not entered: its removal does not follow them either.
bool is_same_or_inside(const QString& path, const QString& folder) {
  namespace fs = std::filesystem;
  const fs::path target = to_fs_path(path);
  const fs::path root = to_fs_path(folder);
  std::error_code code;
  // Where either is missing the archive's own write fails and names why.
  const bool both_exist = fs::exists(target, code) && fs::exists(root, code);
  if (code) return true;  // unknown: the caller refuses
  if (!both_exist) return false;
  if (fs::equivalent(target, root, code) || code) return true;
  fs::recursive_directory_iterator walk(root, fs::directory_options::none, code);
  for (; !code && walk != fs::recursive_directory_iterator(); walk.increment(code)) {
    const fs::file_status status = own_status(walk->path(), code);
    if (code) break;
    if (fs::is_symlink(status)) walk.disable_recursion_pending();
    if (!fs::is_directory(status)) continue;
    if (fs::equivalent(target, walk->path(), code) || code) return true;
  }
  return static_cast<bool>(code);
}

// Steps 3 to 5 of the export; the error text when one of them fails.
std::optional<QString> write_export(const AppState& state, const QString& chosen) {
  if (state.files_folder.isEmpty()) return QStringLiteral("no batch has been written in this run");
  if (state.output_directory2.isEmpty()) return QStringLiteral("no file has been written in this run");
  // A batch that wrote no file leaves the folder of an earlier batch as the last one written: its
  // files must not go out under another patient identifier's name.
  if (file_name_of(state.output_directory2) != state.files_folder) {
    return QStringLiteral("the last batch (%1) wrote no file").arg(state.files_folder);
  }
  const QString destination = platform::normalize_path(chosen);
  // The batch folder is removed after the export: an archive written into it would go with it.
  if (is_same_or_inside(destination, state.output_directory2)) {
    return QStringLiteral("the archive cannot be written into the folder it packs");
  }
  const QString archive =
      platform::normalize_path(platform::join_path(destination, state.files_folder)) + QStringLiteral(".zip");
  if (std::optional<QString> error = write_folder_archive(state.output_directory2, archive)) return error;
  console_message(QStringLiteral("created zip file: ") + archive, QStringLiteral("debug"));
  return std::nullopt;
}

void export_failed(const QString& reason) {
  // The reason goes to the log file only: the console shows the one line users know.
  log_record(LogLevel::Debug, QStringLiteral("export: ") + reason);
  console_message(QStringLiteral("failed to create zip file"), QStringLiteral("error"));
}

}  // namespace

bool refuse_while_batch_runs(AppState& state) {
  if (!state.batch_running) return false;
  console_message(QStringLiteral("the output folder is left alone while the anonymization is running"),
                  QStringLiteral("warning"));
  return true;
}

void zip_folder(AppState& state) {
  if (refuse_while_batch_runs(state)) return;
  const QString chosen = dialogs::ask_directory(state.root);
  if (chosen.isEmpty()) return;
  if (std::optional<QString> error = write_export(state, chosen)) return export_failed(*error);

  clear_anon_treeview(state);
  enable_batch_entry(state);
  // The archive is complete at this point; only now may the batch folder go.
  if (std::optional<QString> error = remove_folder_inside(state.output_directory2, state.output_path)) {
    return export_failed(*error);
  }
  dialogs::show_info(state.root, QStringLiteral("ZIP Export"), QStringLiteral("Export to ZIP completed."));
  update_file_count(state);
}

void del_forlders(AppState& state) {
  if (refuse_while_batch_runs(state)) return;
  clear_anon_treeview(state);
  if (std::optional<QString> error = remove_subfolders(state.output_path)) {
    dialogs::show_error(state.root, QStringLiteral("Error"), QStringLiteral("An error occurred: ") + *error);
    console_message(QStringLiteral("An error occurred: ") + *error, QStringLiteral("error"));
    return;
  }
  enable_batch_entry(state);
  update_file_count(state);
  dialogs::show_info(state.root, QStringLiteral("Delete files"),
                     QStringLiteral("Temp files deleted successfully"));
}

void del_unzipped_folders(AppState& state) {
  // Start-up goes on: a folder held open by another program is tried again at the next start.
  for (const QString& error : remove_temp_import_folders(state.output_path)) {
    log_record(LogLevel::Error, QStringLiteral("while removing temporary import folders: ") + error);
  }
}

}  // namespace sonobrix
