#pragma once

#include <QString>
#include <functional>
#include <memory>

class QMainWindow;

namespace sonobrix {

struct AppState;

// The program's entry: start-up, the event loop, then waiting for running workers.
// Returns the process exit status.
int run_application(int argc, char** argv);

// Start-up up to the event loop: settings folder and file, log, settings store, output folder,
// library check, main window and its content. Returns 0, or the exit status 1 when the library
// check failed or a folder the program needs cannot be made (no window is made then).
int start_up(AppState& state, std::unique_ptr<QMainWindow>& root,
             const std::function<QString()>& library_check);

// Start-up's library check: what the program loads at run time (DICOM dictionary and decoders,
// image plugins). Returns an error text, or an empty string when all is ready.
QString check_libraries();

}  // namespace sonobrix
