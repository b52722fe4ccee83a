// The transfer syntaxes decoded by DCMTK's registered codecs: JPEG lossless and 12-bit JPEG,
// and JPEG-LS. DCMTK's decoders share state: one call at a time per data set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class DcmItem;
class DcmPixelData;

namespace sonobrix::dicom {

struct FrameWarnings;

// Decodes frame `index`, whose compressed stream (its fragments joined) is `length` bytes long,
// into `buf`: `write_stream` writes the stream into the memory DCMTK decodes it from, and may
// throw to refuse it. `decoded` receives the photometric interpretation DCMTK reports for the
// result, when it reports one, and `warnings` what its JPEG library warned of (DCMTK logs those
// warnings and goes on). Its cost does not grow with the number of frames. Throws DicomError.
void dcmtk_frame(DcmPixelData& pixel_data, DcmItem& dataset, long index, std::size_t length,
                 const std::function<void(std::uint8_t*)>& write_stream, std::vector<std::uint8_t>& buf,
                 std::string& decoded, FrameWarnings& warnings);

}  // namespace sonobrix::dicom
