// JPEG 2000 decoding of one DICOM frame with OpenJPEG, from memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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

// Decodes a J2K codestream or a JP2 file held in memory. Throws DicomError.
J2kImage j2k_decode(const std::uint8_t* data, std::size_t size);

}  // namespace sonobrix::dicom
