// The settings window: compression level, output folder, device table, the settings folder and
// "Save". UI thread only.
#pragma once

class QWidget;

namespace sonobrix {

struct AppState;

// Builds and shows one more settings window (a window of the main window, gone when closed).
// A missing section `settings` or `devices` or an unreadable device entry stops the building
// there with a console line; the window then shows what was built. Returns the window.
QWidget* settings(AppState& state);

// "Change": asks for a folder; a chosen one becomes the output folder of the run at once and is
// shown in the Actions frame and in every open settings window. Nothing is created or written.
void select_output_folder(AppState& state, QWidget* settings_window);

// "Save": checks the window's compression level, writes it and the output folder into the
// settings file, closes the window, reports and ends the event loop. An invalid level or a file
// that cannot be written leaves everything as it was, with an error box.
void save_settings(AppState& state, QWidget* settings_window);

}  // namespace sonobrix
