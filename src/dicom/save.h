// Writing a Part 10 file with the system's own reason for a failure.
#pragma once

#include <dcmtk/dcmdata/dcxfer.h>

#include <filesystem>
#include <string>

class DcmFileFormat;

namespace sonobrix::dicom {

// Writes `file` to `path` (created or truncated) in `xfer` with explicit lengths, the meta
// information as it is and no group lengths. Returns an empty string on success, else the reason,
// the system's own for a failed open, write or close ("No space left on device", "Permission
// denied"): DCMTK's own file stream reports a failed write as "I/O suspension or premature end of
// stream". A file that failed may be left partly written.
std::string save_file(DcmFileFormat& file, const std::filesystem::path& path, E_TransferSyntax xfer);

}  // namespace sonobrix::dicom
