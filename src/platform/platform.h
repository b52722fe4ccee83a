// Stand-ins for the Windows facilities the program relies on, so that the same code runs on
// Windows and on the Linux machines it is developed on.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <thread>

namespace sonobrix::platform {

// The user's profile folder: USERPROFILE, or HOME where that is unset (Linux).
QString user_profile_dir();

// Joins two path parts with the platform's separator.
QString join_path(const QString& a, const QString& b);

// Lexical normalisation: redundant separators and "." / ".." resolved, native separators.
// Touches no file system, so it also works for paths that no longer exist.
QString normalize_path(const QString& path);

// The platform's path separator as text ("\\" on Windows, "/" elsewhere).
QString separator();

// Declares the process not DPI-aware; does nothing outside Windows.
void set_process_dpi_unaware();

// Loads the system's font configuration on a thread of its own, where the platform has one to
// load (fontconfig on Linux; nothing on Windows): Qt's font database would otherwise load it on
// the UI thread when the first text is set up. Call it before the QApplication is made, on the UI
// thread; wait_for_font_configuration, before the first text set-up, returns once it is loaded
// (at once when no load was started).
void start_font_configuration_load();
void wait_for_font_configuration();

// Shows a folder in the file manager, or opens a file or link with its default application.
// Never builds a command line out of the path. Returns false when nothing could be started.
bool open_folder(const QString& path);
bool open_with_default_application(const QString& path);
bool open_url(const QString& url);

// Starts a program without waiting for it: open_folder's way on Windows (explorer.exe). Tests put
// a recorder in its place; the starter it replaces is returned.
using DetachedStarter = std::function<bool(const QString& program, const QStringList& arguments)>;
DetachedStarter set_detached_starter(DetachedStarter starter);

}  // namespace sonobrix::platform
