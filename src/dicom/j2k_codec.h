// JPEG 2000 decoding of one DICOM frame with OpenJPEG, from memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dicom/image_attributes.h"
#include "dicom/jpeg_codec.h"

namespace sonobrix::dicom {

struct J2kImage {
  int rows = 0;
  int columns = 0;
  int components = 0;
  int precision = 0;       // bits of the widest component
  bool is_signed = false;  // samples are two's complement
  // Interleaved samples: one byte each when precision <= 8, else one uint16_t each.
  std::vector<std::uint8_t> data;
};

// True when the bytes start a J2K codestream (SOC, SIZ) or a JP2 file.
bool j2k_start(const std::uint8_t* data, std::size_t size);

// Decodes a J2K codestream or a JP2 file held in memory, or only the `area` of it (image
// coordinates; OpenJPEG then decodes the code-blocks the area needs). Throws DicomError.
J2kImage j2k_decode(const std::uint8_t* data, std::size_t size, const Window* area = nullptr);

// Decodes one frame's stream into `buf` in the image's sample layout (interleaved; 8-bit
// samples widened when Bits Allocated is 16); `decoded` becomes "RGB" for a colour-transformed
// (YBR_RCT, YBR_ICT) frame. Only the `window` and what it needs is decoded where that gives the
// samples of the whole frame's decoding; returns the part of the frame `buf` holds (the window
// or the whole frame). A codestream that lacks data its headers declare (a tile without any
// tile-part, a tile with fewer tile-parts than its SOT markers say) is decoded whole, whatever
// the window, with `warnings.damage` saying what is missing; otherwise `warnings.damage` is
// emptied. Throws DicomError when the frame does not match the attributes or does not decode,
// and for data that ends inside a tile-part, saying where.
Window j2k_frame(const std::uint8_t* data, std::size_t size, const ImageAttributes& image,
                 const Window& window, std::vector<std::uint8_t>& buf, std::string& decoded,
                 FrameWarnings& warnings);

}  // namespace sonobrix::dicom
