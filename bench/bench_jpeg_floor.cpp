// The floor for the conversion benchmark (see jpeg_floor.h), and the synthetic clip it is run on.
//   bench_jpeg_floor INPUT OUTPUT X0 Y0 X1 Y1 [QUALITY] [--cut-decode]
//                                                     time the floor on a clip
//   bench_jpeg_floor --make-clip OUTPUT [FRAMES ROWS COLUMNS]
//                                                     write a synthetic YBR_FULL_422 JPEG clip
//                                                     (default 300 frames of 768x1024)
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <algorithm>
#include <cmath>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dicom/encapsulate.h"
#include "dicom/jpeg_codec.h"
#include "jpeg_floor.h"

namespace {

// A moving sector of speckle over a dark background with a bright text band: about the entropy
// of an ultrasound clip, so the JPEG streams have realistic sizes.
std::vector<std::uint8_t> synthetic_frame(int index, int rows, int columns) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(rows) * columns * 3);
  std::uint32_t seed = 2463534242u + static_cast<std::uint32_t>(index) * 7919u;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < columns; ++x) {
      seed ^= seed << 13;
      seed ^= seed >> 17;
      seed ^= seed << 5;
      const double dx = x - columns / 2.0, dy = y + 50.0;
      const double r = std::sqrt(dx * dx + dy * dy), a = std::atan2(dx, dy);
      int v = 0;
      if (r < rows * 0.9 && std::fabs(a) < 0.6) {
        v = static_cast<int>(90 + 60 * std::sin(r / 9.0 + index * 0.2) + (seed & 15));
      }
      std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * columns + x) * 3];
      if (y < 40) {
        p[0] = p[1] = p[2] = ((x / 6 + y / 6) % 5 == 0) ? 230 : 10;
      } else {
        p[0] = static_cast<std::uint8_t>(std::min(255, v));
        p[1] = static_cast<std::uint8_t>(std::min(255, v + (x > columns - 80 ? 60 : 0)));
        p[2] = static_cast<std::uint8_t>(std::min(255, v / 2));
      }
    }
  }
  return rgb;
}

int make_clip(const char* path, int frames, int rows, int columns) {
  sonobrix::dicom::Encapsulator encapsulator(static_cast<std::size_t>(frames));
  sonobrix::dicom::JpegEncoder encoder;
  for (int i = 0; i < frames; ++i) {
    const auto rgb = synthetic_frame(i, rows, columns);
    const auto stream =
        encoder.encode(rgb.data(), rows, columns, static_cast<std::size_t>(columns) * 3, 3, 90);
    encapsulator.set(static_cast<std::size_t>(i), stream.data(), stream.size());
  }
  DcmFileFormat file;
  DcmDataset& ds = *file.getDataset();
  char uid[100];
  ds.putAndInsertString(DCM_SOPClassUID, UID_UltrasoundMultiframeImageStorage);
  ds.putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
  ds.putAndInsertString(DCM_StudyInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_STUDY_UID_ROOT));
  ds.putAndInsertString(DCM_SeriesInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_SERIES_UID_ROOT));
  ds.putAndInsertString(DCM_Modality, "US");
  ds.putAndInsertString(DCM_PatientName, "Bench^Clip");
  ds.putAndInsertString(DCM_PatientID, "BENCH001");
  ds.putAndInsertString(DCM_ImageType, "ORIGINAL\\PRIMARY");
  ds.putAndInsertUint16(DCM_SamplesPerPixel, 3);
  ds.putAndInsertString(DCM_PhotometricInterpretation, "YBR_FULL_422");
  ds.putAndInsertUint16(DCM_PlanarConfiguration, 0);
  ds.putAndInsertString(DCM_NumberOfFrames, std::to_string(frames).c_str());
  ds.putAndInsertUint16(DCM_Rows, static_cast<Uint16>(rows));
  ds.putAndInsertUint16(DCM_Columns, static_cast<Uint16>(columns));
  ds.putAndInsertUint16(DCM_BitsAllocated, 8);
  ds.putAndInsertUint16(DCM_BitsStored, 8);
  ds.putAndInsertUint16(DCM_HighBit, 7);
  ds.putAndInsertUint16(DCM_PixelRepresentation, 0);
  auto* pixel_data = new DcmPixelData(DCM_PixelData);
  pixel_data->putOriginalRepresentation(EXS_JPEGProcess1, nullptr, encapsulator.finish().release());
  ds.insert(pixel_data, OFTrue);
  const OFCondition status = file.saveFile(path, EXS_JPEGProcess1);
  if (status.bad()) {
    std::fprintf(stderr, "cannot write %s: %s\n", path, status.text());
    return 1;
  }
  std::printf("wrote %s: %d frames of %dx%d\n", path, frames, columns, rows);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // A tuned program keeps the memory libjpeg frees after each image for the next one, so that
  // pages are not handed back and faulted in again per frame.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
  if (argc >= 3 && std::string(argv[1]) == "--make-clip") {
    return make_clip(argv[2], argc > 3 ? std::atoi(argv[3]) : 300, argc > 4 ? std::atoi(argv[4]) : 768,
                     argc > 5 ? std::atoi(argv[5]) : 1024);
  }
  if (argc < 7) {
    std::fprintf(stderr,
                 "usage: %s INPUT OUTPUT X0 Y0 X1 Y1 [QUALITY] [--cut-decode]\n"
                 "       %s --make-clip OUTPUT [FRAMES ROWS COLUMNS]\n",
                 argv[0], argv[0]);
    return 2;
  }
  const bool cut_decode = std::string(argv[argc - 1]) == "--cut-decode";
  const int quality = argc > (cut_decode ? 8 : 7) ? std::atoi(argv[7]) : 85;
  const FloorResult r = jpeg_floor(argv[1], argv[2], std::atoi(argv[3]), std::atoi(argv[4]),
                                   std::atoi(argv[5]), std::atoi(argv[6]), quality, cut_decode);
  std::printf("frames: %lu, encoded bytes: %zu\n", r.frames, r.encoded_bytes);
  std::printf("wall time: %.3f s (%.1f frames/s)\n", r.seconds, r.frames / r.seconds);
  return 0;
}
