// Loading DICOM files into the selected list, and emptying it. UI thread only.
#pragma once

#include <QString>

class QTreeWidget;

namespace sonobrix {

struct AppState;

// "Load Single\nDICOM File": one file from the file dialog.
void load_file(AppState& state);

// "Load DICOM\nFolder": the DICOM files of one folder (not its subfolders). When
// `state.temp_output_dir` holds a folder (a ZIP import's hand-over), that folder is scanned
// without a dialog, and `temp_output_dir` is cleared whatever the outcome.
void load_folder(AppState& state);

// Appends the row (file name, `file_path`) unless the path is listed already (warning box then).
// `file_path` must be normalised and must have passed the header read.
void add_to_selected(AppState& state, const QString& file_path);

// The same for any list of (file name, path) rows: the anonymised list adds its files this way.
void add_file_row(AppState& state, QTreeWidget* tree, const QString& file_path);

// "Clear" under the selected list: empties it after a yes/no question.
void clear_treeview(AppState& state);

}  // namespace sonobrix
