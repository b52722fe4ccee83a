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

// Expands one PackBits segment into `count` bytes written `stride` apart; a segment that ends early
// is an error. Returns how many bytes the segment decodes to beyond `count`: the part of a run
// that crosses the end and the runs after it, as far as their bytes are there (a control byte at
// the very end, with none of its data, is the zero that pads a segment to an even length).
std::size_t unpack(const std::uint8_t* in, std::size_t size, std::uint8_t* out, std::size_t count,
                   std::size_t stride) {
  std::size_t i = 0;
  std::size_t declared = 0;  // what the runs read so far decode to
  while (declared < count && i < size) {
    const int n = static_cast<std::int8_t>(in[i++]);
    if (n >= 0) {
      const std::size_t length = static_cast<std::size_t>(n) + 1;
      const std::size_t run = std::min(length, count - declared);
      if (size - i < run) break;
      for (std::size_t k = 0; k < run; ++k) out[(declared + k) * stride] = in[i + k];
      i += length;
      declared += length;
    } else if (n != -128) {
      if (i >= size) break;
      const std::size_t length = static_cast<std::size_t>(1 - n);
      const std::size_t run = std::min(length, count - declared);
      for (std::size_t k = 0; k < run; ++k) out[(declared + k) * stride] = in[i];
      ++i;
      declared += length;
    }
  }
  if (declared < count) {
    throw DicomError("RLE segment ends after " + std::to_string(declared) + " of " + std::to_string(count) +
                     " bytes");
  }
  // The part of the last run past the plane, less the bytes of a literal run the segment cuts short.
  std::size_t surplus = declared - count;
  if (i > size) {
    surplus -= i - size;
    i = size;
  }
  while (i < size) {
    const int n = static_cast<std::int8_t>(in[i++]);
    if (n >= 0) {
      const std::size_t length = std::min(static_cast<std::size_t>(n) + 1, size - i);
      surplus += length;
      i += length;
    } else if (n != -128 && i < size) {
      surplus += static_cast<std::size_t>(1 - n);
      ++i;
    }
  }
  return surplus;
}

}  // namespace

void rle_frame(const std::uint8_t* data, std::size_t size, const ImageAttributes& image,
               std::vector<std::uint8_t>& buf, FrameWarnings& warnings) {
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
    const std::size_t surplus = unpack(data + offsets[s], offsets[s + 1] - offsets[s],
                                       buf.data() + sample * bytes + byte, pixels, spp * bytes);
    // An encoder may pad a segment's decoded bytes to an even number: one byte over is that pad.
    // More is data the frame has no room for, as when a changed control byte shifts the runs after
    // it: the samples are not the ones written.
    if (surplus > 1 && warnings.damage.empty()) {
      warnings.damage = "RLE segment " + std::to_string(s + 1) + " decodes to " +
                        std::to_string(pixels + surplus) + " bytes where the frame has room for " +
                        std::to_string(pixels);
    }
  }
}

}  // namespace sonobrix::dicom
