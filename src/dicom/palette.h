// PALETTE COLOR lookup tables: plain (8 or 16 bits per entry) and segmented.
#pragma once

#include <cstdint>
#include <vector>

class DcmItem;
class DcmTagKey;

namespace sonobrix::dicom {

// A colour lookup table reduced to 8-bit output values.
struct Lut {
  long first = 0;
  std::vector<std::uint8_t> values;
  std::uint8_t at(long index) const {
    long i = index - first;
    if (i < 0) i = 0;
    if (i >= static_cast<long>(values.size())) i = static_cast<long>(values.size()) - 1;
    return values[static_cast<std::size_t>(i)];
  }
};

// Reads one colour's table. `colour` names it in errors ("red"). Throws DicomError for a missing
// descriptor, bad segmented data (more entries than the descriptor declares among it) or an empty
// table.
Lut read_lut(DcmItem& ds, const DcmTagKey& descriptor, const DcmTagKey& data, const DcmTagKey& segmented,
             const char* colour, bool signed_pixels);

}  // namespace sonobrix::dicom
