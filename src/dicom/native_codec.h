// Uncompressed pixel data: the native transfer syntaxes, and the deflated one (DCMTK inflates the
// data set as it reads it, so its pixel data arrives native).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dicom/image_attributes.h"

class DcmPixelData;

namespace sonobrix::dicom {

struct NativeFrames {
  const std::uint8_t* data = nullptr;
  std::size_t frame_bytes = 0;
  bool packed_422 = false;  // YBR_*_422: Y1 Y2 Cb Cr for every two pixels
};

// Locates `frames` frames in the pixel data value, brought into the machine's byte order now so
// that later reads change nothing. Throws DicomError when the value does not hold exactly that
// many frames (a pad byte aside). Without `fetch` only the value's length is checked and `data`
// stays null.
NativeFrames native_frames(DcmPixelData& pixel_data, const ImageAttributes& image, long frames,
                           bool fetch = true);

// The first byte of frame `index` as stored.
const std::uint8_t* native_frame(const NativeFrames& frames, long index);

}  // namespace sonobrix::dicom
