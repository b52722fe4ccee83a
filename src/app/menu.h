// The main window's menu ("Settings", "App manual", "About", "Exit"), the About window and the
// manual. UI thread only.
#pragma once

#include <QString>

class QWidget;

namespace sonobrix {

struct AppState;

// Attaches the menu bar with its one menu "Menu" to the main window; called once at start-up.
void menubar(AppState& state);

// Builds and shows one more About window (a window of the main window, gone when closed). The
// logo comes from "Logo_Blue_Green_small.png" in the working folder and is left out, silently,
// when it cannot be read. Returns the window.
QWidget* about(AppState& state);

// The About window's text (rich text) for a program version.
QString about_text(const QString& version);

// Opens "Sonobrix_manual.pdf" from the executable's folder with the desktop's default
// application, without waiting for it. A missing manual, or one that cannot be opened, is
// reported with an error box.
void open_manual(AppState& state);
// The same with the manual looked for in `program_dir`.
void open_manual_in(AppState& state, const QString& program_dir);

}  // namespace sonobrix
