#pragma once

#include <QString>

namespace sonobrix {

struct AppState;

// The program's entry: start-up, the event loop, then waiting for running workers.
// Returns the process exit status.
int run_application(int argc, char** argv);

// Start-up's library check: what the program loads at run time (DICOM dictionary and decoders,
// image plugins). Returns an error text, or an empty string when all is ready.
QString check_libraries();

}  // namespace sonobrix
