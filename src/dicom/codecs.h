#pragma once

#include <string>

namespace sonobrix::dicom {

// Sets DCMTK up once for the process: registers its JPEG and JPEG-LS decoders and reads elements
// stored as UN with the VR the dictionary gives them. Later calls do nothing. RLE is decoded by
// our own code, which checks the RLE header that DCMTK's decoder would trust.
void register_codecs();

// What start-up checks: the data dictionary is loaded and the decoders are registered.
// Returns an error text, or an empty string when all is ready.
std::string check_codecs();

}  // namespace sonobrix::dicom
