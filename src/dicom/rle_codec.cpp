#include "dicom/rle_codec.h"

#include <algorithm>
#include <bit>
#include <string>

#include "dicom/frames.h"

namespace sonobrix::dicom {
namespace {

constexpr std::size_t kHeaderBytes = 64;  // segment count and 15 offsets, 32 bits each

std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Expands one PackBits segment into `count` bytes written `stride` apart. Output beyond `count`
// (an encoder's padding) is dropped; a segment that ends early is an error.
void unpack(const std::uint8_t* in, std::size_t size, std::uint8_t* out, std::size_t count,
            std::size_t stride) {
  std::size_t i = 0, written = 0;
  while (written < count && i < size) {
    const int n = static_cast<std::int8_t>(in[i++]);
    if (n >= 0) {
      const std::size_t run = std::min<std::size_t>(static_cast<std::size_t>(n) + 1, count - written);
      if (size - i < run) break;
      for (std::size_t k = 0; k < run; ++k) out[(written + k) * stride] = in[i + k];
      i += static_cast<std::size_t>(n) + 1;
      written += run;
    } else if (n != -128) {
      if (i >= size) break;
      const std::size_t run = std::min<std::size_t>(static_cast<std::size_t>(1 - n), count - written);
      for (std::size_t k = 0; k < run; ++k) out[(written + k) * stride] = in[i];
      ++i;
      written += run;
    }
  }
  if (written < count) {
    throw DicomError("RLE segment ends after " + std::to_string(written) + " of " + std::to_string(count) +
                     " bytes");
  }
}

}  // namespace

void rle_frame(const std::uint8_t* data, std::size_t size, const ImageAttributes& image,
               std::vector<std::uint8_t>& buf) {
  if (size < kHeaderBytes) throw DicomError("RLE frame is shorter than its header");
  const std::size_t bytes = static_cast<std::size_t>(image.bits_allocated / 8);
  const std::size_t spp = static_cast<std::size_t>(image.samples_per_pixel);
  const std::uint32_t segments = le32(data);
  if (segments != spp * bytes) {
    throw DicomError("RLE frame has " + std::to_string(segments) + " segments where the image needs " +
                     std::to_string(spp * bytes));
  }
  std::uint32_t offsets[16];
  for (std::uint32_t s = 0; s < segments; ++s) offsets[s] = le32(data + 4 + 4 * s);
  offsets[segments] = static_cast<std::uint32_t>(std::min<std::size_t>(size, UINT32_MAX));
  if (offsets[0] != kHeaderBytes) throw DicomError("RLE frame's first segment does not follow its header");
  for (std::uint32_t s = 0; s < segments; ++s) {
    if (offsets[s + 1] <= offsets[s])
      throw DicomError("RLE segment offsets are out of order or past the frame");
  }

  const std::size_t pixels = static_cast<std::size_t>(image.rows) * image.columns;
  buf.resize(pixels * spp * bytes);
  // Segments hold each sample's bytes most significant first; samples end up interleaved, in
  // the machine's byte order.
  for (std::uint32_t s = 0; s < segments; ++s) {
    const std::size_t sample = s / bytes;
    const std::size_t significance = bytes - 1 - s % bytes;  // 0: least significant byte
    const std::size_t byte =
        std::endian::native == std::endian::little ? significance : bytes - 1 - significance;
    unpack(data + offsets[s], offsets[s + 1] - offsets[s], buf.data() + sample * bytes + byte, pixels,
           spp * bytes);
  }
}

}  // namespace sonobrix::dicom
