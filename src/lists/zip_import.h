// Importing the DICOM members of a ZIP archive into the selected list.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

namespace sonobrix {

struct AppState;

// "Load\nDICOM .zip": asks for the archive, opens the wait popup and starts the import on a
// worker. UI thread.
void load_zip_and_display(AppState& state);

// The worker's body: copies the archive's DICOM members into a new temporary import folder and
// hands to the UI thread the loading of that folder into the selected list (through
// temp_output_dir and load_folder), the closing of `popup`, the file count, or the error box.
// Touches no widget and, of `state`, only zcount (under its own lock).
void apply_load_zip_and_display(AppState& state, const QString& archive_path, const QString& output_path,
                                QPointer<QWidget> popup);

}  // namespace sonobrix
