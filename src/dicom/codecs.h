#pragma once

#include <string>
#include <thread>

namespace sonobrix::dicom {

// Sets DCMTK up once for the process: registers its JPEG and JPEG-LS decoders and reads elements
// stored as UN with the VR the dictionary gives them. Later calls do nothing. RLE is decoded by
// our own code, which checks the RLE header that DCMTK's decoder would trust.
void register_codecs();

// Reads the data dictionary (a text file of several thousand entries) on a thread of its own, so
// that it overlaps the toolkit's start; whoever uses the dictionary first waits for it. The thread
// is joined when the returned object is destroyed.
std::jthread start_dictionary_load();

// What start-up checks: the data dictionary is loaded and the decoders are registered.
// Returns an error text, or an empty string when all is ready.
std::string check_codecs();

}  // namespace sonobrix::dicom
