// The list of anonymised files: the entries of the last batch folder, one row (file name, file
// path) each, keyed by the path. UI thread only.
#pragma once

#include <QString>
#include <optional>

namespace sonobrix {

struct AppState;

// Adds one row for every entry of the folder `output_directory` (files and subfolders alike, not
// recursively), sorted by name so that the order is the same on every platform. Returns the error
// text when the folder cannot be listed; no row is added then.
std::optional<QString> list_files_from_dir(AppState& state, const QString& output_directory);

// Appends the row (file name, `file_path`) unless the path is listed already (warning box then).
// `file_path` must be normalised.
void add_to_anonymized(AppState& state, const QString& file_path);

// Closes the preview pane (whichever list its file came from) and removes every row.
void clear_anon_treeview(AppState& state);

// "Clear" under the anonymised list: empties it, enables the patient identifier entry (emptied)
// and the anonymise button again, then removes every folder of the output folder (del_forlders).
void clear_anon_treeview2(AppState& state);

}  // namespace sonobrix
