#include "dicom/native_codec.h"

#include <dcmtk/dcmdata/dcpixel.h>

#include <string>

#include "dicom/frames.h"

namespace sonobrix::dicom {

NativeFrames native_frames(DcmPixelData& pixel_data, const ImageAttributes& image, long frames, bool fetch) {
  NativeFrames out;
  const int spp = image.samples_per_pixel;
  out.packed_422 =
      spp == 3 && (image.photometric == "YBR_FULL_422" || image.photometric == "YBR_PARTIAL_422");
  if (out.packed_422 && image.columns % 2 != 0) {
    throw DicomError("YBR 4:2:2 image with an odd number of columns");
  }
  const std::size_t samples =
      static_cast<std::size_t>(image.rows) * image.columns * (out.packed_422 ? 2 : spp);
  out.frame_bytes = samples * (image.bits_allocated / 8);
  Uint8* bytes = nullptr;
  if (fetch && (pixel_data.getUint8Array(bytes).bad() || !bytes)) {
    throw DicomError("the pixel data cannot be read");
  }
  const std::size_t have = pixel_data.getLength();
  // Divided, not multiplied: Number of Frames may be anything up to 2^31 - 1.
  const std::size_t held = have / out.frame_bytes;
  if (held < static_cast<std::size_t>(frames)) {
    throw DicomError("pixel data is truncated (" + std::to_string(have) + " bytes for " +
                     std::to_string(frames) + " frames of " + std::to_string(out.frame_bytes) + " bytes)");
  }
  // Frames of an odd length in all are followed by a pad byte, which is never a frame (with frames
  // of one byte it would count as one).
  const std::size_t used = out.frame_bytes * static_cast<std::size_t>(frames);  // within `have`
  const std::size_t pad = used % 2 != 0 && have > used ? 1 : 0;
  const std::size_t extra = (have - used - pad) / out.frame_bytes;
  if (extra > 0) {
    throw DicomError("Number of Frames (" + std::to_string(frames) + ") does not match the pixel data (" +
                     std::to_string(static_cast<std::size_t>(frames) + extra) + " frames)");
  }
  if (fetch && image.bits_allocated == 16 && (reinterpret_cast<std::uintptr_t>(bytes) % 2) != 0) {
    throw DicomError("the pixel data is not aligned");
  }
  out.data = bytes;
  return out;
}

const std::uint8_t* native_frame(const NativeFrames& frames, long index) {
  return frames.data + frames.frame_bytes * static_cast<std::size_t>(index);
}

}  // namespace sonobrix::dicom
