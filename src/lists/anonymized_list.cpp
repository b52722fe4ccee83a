/*
 * Fills and empties the anonymised list. list_files_from_dir gets a sorted listing of a batch
 * folder from list_entries and passes each joined, normalised path to add_to_anonymized, which
 * adds the row through add_file_row. clear_anon_treeview closes the preview before removing the
 * rows. clear_anon_treeview2 builds on it for the Clear button: it stops early when
 * refuse_while_batch_runs returns true, otherwise it re-enables the inputs and then calls
 * del_forlders.
 */
#include "lists/anonymized_list.h"

#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QStringList>
#include <QTreeWidget>
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/app_state.h"
#include "core/dialogs.h"
#include "core/logging.h"
#include "lists/folder_scan.h"
#include "lists/list_rows.h"
#include "lists/selected_list.h"
#include "lists/zip_export.h"
#include "platform/platform.h"
#include "preview/preview_pane.h"

namespace sonobrix {

namespace {

struct FolderListing {
  QStringList names;
  std::optional<QString> error;
};

// Every entry of `folder`, hidden ones included. Listings come in no fixed order on every
// platform, so the names are sorted as Windows lists them (letter case second).
FolderListing list_entries(const QString& folder) {
  namespace fs = std::filesystem;
  FolderListing listing;
  // Used for both the open and the stepping failure, so names gathered before a failure are
  // dropped and the caller never sees a partial listing.
  const auto fail = [&](const std::error_code& code) {
    listing.names.clear();
    listing.error = QStringLiteral("cannot list the folder '%1': %2")
                        .arg(folder, QString::fromLocal8Bit(code.message().c_str()));
    return listing;
  };
  std::error_code code;
  fs::directory_iterator entries(to_fs_path(folder), code);
  if (code) return fail(code);
  for (; entries != fs::directory_iterator(); entries.increment(code)) {
    listing.names.push_back(from_fs_path(entries->path().filename()));
  }
  if (code) return fail(code);
  // Case-insensitive order first, then raw UTF-16 order as the tiebreak. For example, "b.dcm",
  // "a.dcm", "A.dcm" sort as "A.dcm", "a.dcm", "b.dcm", since 'A' (0x41) comes before 'a' (0x61).
  std::sort(listing.names.begin(), listing.names.end(), [](const QString& a, const QString& b) {
    const int folded = QString::compare(a, b, Qt::CaseInsensitive);
    return folded != 0 ? folded < 0 : a < b;
  });
  return listing;
}

}  // namespace

std::optional<QString> list_files_from_dir(AppState& state, const QString& output_directory) {
  const FolderListing listing = list_entries(output_directory);
  if (listing.error) return listing.error;
  // Rows are added in the sorted order, one per entry, whether it is a file or a folder.
  for (const QString& name : listing.names) {
    add_to_anonymized(state, platform::normalize_path(platform::join_path(output_directory, name)));
  }
  return std::nullopt;
}

void add_to_anonymized(AppState& state, const QString& file_path) {
  add_file_row(state, state.anonimyzed_files_treeview, file_path);
}

void clear_anon_treeview(AppState& state) {
  preview::clear_preview(state);
  if (state.anonimyzed_files_treeview) state.anonimyzed_files_treeview->clear();
}

void clear_anon_treeview2(AppState& state) {
  // Returns before anything is cleared, so the list, the entry and the folders all stay as they
  // were.
  if (refuse_while_batch_runs(state)) return;
  clear_anon_treeview(state);
  if (state.patient_id_entry) {
    state.patient_id_entry->setEnabled(true);
    state.patient_id_entry->clear();
  }
  if (state.anonymize_button) state.anonymize_button->setEnabled(true);
  del_forlders(state);
}

}  // namespace sonobrix
