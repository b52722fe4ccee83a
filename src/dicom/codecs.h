#pragma once

#include <string>

namespace sonobrix::dicom {

// Registers DCMTK's JPEG, JPEG-LS and RLE decoders once for the process; later calls do nothing.
void register_codecs();

// What start-up checks: the data dictionary is loaded and the decoders are registered.
// Returns an error text, or an empty string when all is ready.
std::string check_codecs();

}  // namespace sonobrix::dicom
