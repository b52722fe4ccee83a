// RLE Lossless: our own PackBits decoder, which checks the frame's RLE header against its bytes
// before it reads a segment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dicom/image_attributes.h"
#include "dicom/jpeg_codec.h"  // FrameWarnings

namespace sonobrix::dicom {

// Decodes one frame (its RLE header and segments) into `buf`, samples interleaved (16-bit ones in
// the machine's byte order). Throws DicomError for a header that does not fit the frame's bytes
// or the image (segment count, offsets) and for a segment that ends before its plane is full. A
// segment that decodes to more than its plane and a pad byte still fills the plane, and
// `warnings.damage` (left as it is otherwise) says so: its runs are not the ones written.
void rle_frame(const std::uint8_t* data, std::size_t size, const ImageAttributes& image,
               std::vector<std::uint8_t>& buf, FrameWarnings& warnings);

}  // namespace sonobrix::dicom
