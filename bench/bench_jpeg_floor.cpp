// The floor for the conversion benchmark: decode, cut and encode every frame of a JPEG baseline
// DICOM clip with libjpeg-turbo alone, nothing else (no DICOM rewrite, no file written).
//   bench_jpeg_floor INPUT X0 Y0 X1 Y1 [QUALITY]      time the floor on a clip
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
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dicom/encapsulate.h"
#include "dicom/jpeg_codec.h"

using sonobrix::dicom::jpeg_decode8;
using sonobrix::dicom::jpeg_encode8;
using sonobrix::dicom::JpegColour;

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
  if (argc >= 3 && std::string(argv[1]) == "--make-clip") {
    return make_clip(argv[2], argc > 3 ? std::atoi(argv[3]) : 300, argc > 4 ? std::atoi(argv[4]) : 768,
                     argc > 5 ? std::atoi(argv[5]) : 1024);
  }
  if (argc < 6) {
    std::fprintf(
        stderr, "usage: %s INPUT X0 Y0 X1 Y1 [QUALITY]\n       %s --make-clip OUTPUT [FRAMES ROWS COLUMNS]\n",
        argv[0], argv[0]);
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  DcmFileFormat file;
  if (file.loadFile(argv[1]).bad()) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  DcmDataset& ds = *file.getDataset();
  Uint16 rows = 0, columns = 0, samples = 0;
  ds.findAndGetUint16(DCM_Rows, rows);
  ds.findAndGetUint16(DCM_Columns, columns);
  ds.findAndGetUint16(DCM_SamplesPerPixel, samples);
  OFString photometric;
  ds.findAndGetOFString(DCM_PhotometricInterpretation, photometric);
  DcmElement* element = nullptr;
  ds.findAndGetElement(DCM_PixelData, element);
  DcmPixelSequence* sequence = nullptr;
  auto* pixel_data = dynamic_cast<DcmPixelData*>(element);
  if (!pixel_data || pixel_data->getEncapsulatedRepresentation(EXS_JPEGProcess1, nullptr, sequence).bad()) {
    std::fprintf(stderr, "%s is not a JPEG baseline file\n", argv[1]);
    return 1;
  }
  const int x0 = std::atoi(argv[2]), y0 = std::atoi(argv[3]);
  const int x1 = std::min<int>(std::atoi(argv[4]), columns), y1 = std::min<int>(std::atoi(argv[5]), rows);
  const int quality = argc > 6 ? std::atoi(argv[6]) : 100;
  const auto loaded = std::chrono::steady_clock::now();

  // One fragment per frame, as in the clips this measures.
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(rows) * columns * samples);
  std::size_t encoded_bytes = 0;
  const unsigned long frames = sequence->card() - 1;
  for (unsigned long i = 1; i <= frames; ++i) {
    DcmPixelItem* item = nullptr;
    Uint8* bytes = nullptr;
    sequence->getItem(item, i);
    item->getUint8Array(bytes);
    jpeg_decode8(bytes, item->getLength(), photometric == "RGB" ? JpegColour::Rgb : JpegColour::Ycbcr, rows,
                 columns, samples, frame.data());
    const std::size_t stride = static_cast<std::size_t>(columns) * samples;
    encoded_bytes += jpeg_encode8(frame.data() + y0 * stride + static_cast<std::size_t>(x0) * samples,
                                  y1 - y0, x1 - x0, stride, samples, quality)
                         .size();
  }
  const auto done = std::chrono::steady_clock::now();
  const double codec = std::chrono::duration<double>(done - loaded).count();
  const double total = std::chrono::duration<double>(done - start).count();
  std::printf("frames: %lu, encoded bytes: %zu\n", frames, encoded_bytes);
  std::printf("read: %.3f s, decode+cut+encode: %.3f s (%.1f frames/s), total: %.3f s\n",
              std::chrono::duration<double>(loaded - start).count(), codec, frames / codec, total);
  return 0;
}
