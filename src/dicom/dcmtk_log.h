#pragma once

#include <functional>
#include <string>

namespace sonobrix::dicom {

enum class LibraryLogLevel { Debug, Info, Warning, Error };

// Sends DCMTK's own log records of level warning and above to `sink` instead of standard error,
// so that they land in the program's log file.
void route_dcmtk_log(std::function<void(LibraryLogLevel, const std::string&)> sink);

}  // namespace sonobrix::dicom
