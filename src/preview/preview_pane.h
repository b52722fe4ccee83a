// The preview pane: building it for one file on a worker, step by step, and closing it.
#pragma once

#include <QString>
#include <memory>

class QTreeWidget;

namespace sonobrix {
struct AppState;
}

namespace sonobrix::preview {

struct PreviewState;

// Step 1 of a preview, on the UI thread: closes the previous pane, sets `tree_flag`, and makes the
// new preview `active_preview`. Returns its record; the caller then runs `preview_file` with it on
// a worker. `selected_item` is the row's key (its file path).
std::shared_ptr<PreviewState> begin_preview(AppState& state, const QString& file_path,
                                            const QString& source_stage, const QString& tag_value,
                                            const QString& selected_item, QTreeWidget* treeview);

// The preview worker's body: reads the file in full and hands each step that touches a widget to
// the UI thread, where it is dropped unless its preview is still active. Reports through
// console_message; never touches a widget itself. A file that cannot be read ends it silently.
void preview_file(AppState& state, const std::shared_ptr<PreviewState>& ps);

// begin_preview, then preview_file on a new worker; returns at once. UI thread.
void start_preview(AppState& state, const QString& file_path, const QString& source_stage,
                   const QString& tag_value, const QString& selected_item, QTreeWidget* treeview);

// Closes the pane if one is shown and makes the results of a preview still running be dropped.
// UI thread; harmless when no pane exists or when called twice.
void clear_preview(AppState& state);

// "Columns: 800, Rows: 600  |  Bits Stored: 8  |  Number of Frames: 120".
QString dimension_text(int columns, int rows, const QString& bits_stored_name, const QString& bits_stored,
                       long num_frames);

}  // namespace sonobrix::preview
