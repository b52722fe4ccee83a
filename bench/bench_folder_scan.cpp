// Times the folder scan of "Load DICOM\nFolder" (without its dialog) over a folder of large
// multi-frame files. The header read must stop before the pixel data, so the time per file must
// not depend on the size of the frames.
//
//   bench_folder_scan [--files N] [--frames F] [--folder PATH] [--keep]
//
// The files are N multi-frame 8-bit 512 x 512 clips of F frames (default 1000 x 20 frames, about
// 5 MB each). Their pixel data is written as a sparse extent, so the folder costs almost no disk
// space; the header read never reaches it either way.
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "dicom/header.h"
#include "lists/folder_scan.h"

namespace {

constexpr int kRows = 512;
constexpr int kColumns = 512;

// Writes the file meta and data set with DCMTK, then the Pixel Data element's header, and
// extends the file to the full value length.
bool write_clip(const std::filesystem::path& path, int frames) {
  DcmFileFormat file;
  DcmDataset* ds = file.getDataset();
  char uid[100];
  ds->putAndInsertString(DCM_SOPClassUID, UID_UltrasoundMultiframeImageStorage);
  ds->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
  ds->putAndInsertString(DCM_PatientName, "Bench^Patient");
  ds->putAndInsertString(DCM_Modality, "US");
  ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
  ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
  ds->putAndInsertString(DCM_NumberOfFrames, std::to_string(frames).c_str());
  ds->putAndInsertUint16(DCM_Rows, kRows);
  ds->putAndInsertUint16(DCM_Columns, kColumns);
  ds->putAndInsertUint16(DCM_BitsAllocated, 8);
  ds->putAndInsertUint16(DCM_BitsStored, 8);
  ds->putAndInsertUint16(DCM_HighBit, 7);
  ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
  if (file.saveFile(OFFilename(path.c_str()), EXS_LittleEndianExplicit).bad()) return false;

  const std::uint32_t length = static_cast<std::uint32_t>(frames) * kRows * kColumns;
  std::ofstream out(path, std::ios::binary | std::ios::app);
  // (7FE0,0010) OB, two reserved bytes, 32-bit little-endian length.
  unsigned char element[12] = {0xE0, 0x7F, 0x10, 0x00, 'O', 'B', 0, 0};
  for (int i = 0; i < 4; ++i) element[8 + i] = static_cast<unsigned char>(length >> (8 * i));
  out.write(reinterpret_cast<const char*>(element), sizeof element);
  out.close();
  std::error_code code;
  std::filesystem::resize_file(path, std::filesystem::file_size(path) + length, code);
  return !code;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int files = 1000;
  int frames = 20;
  QString folder;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    const QString arg = QString::fromLocal8Bit(argv[i]);
    if (arg == "--files" && i + 1 < argc)
      files = std::atoi(argv[++i]);
    else if (arg == "--frames" && i + 1 < argc)
      frames = std::atoi(argv[++i]);
    else if (arg == "--folder" && i + 1 < argc)
      folder = QString::fromLocal8Bit(argv[++i]);
    else if (arg == "--keep")
      keep = true;
    else {
      std::fprintf(stderr, "usage: bench_folder_scan [--files N] [--frames F] [--folder PATH] [--keep]\n");
      return 2;
    }
  }
  QTemporaryDir temporary;
  if (folder.isEmpty()) folder = temporary.path();
  temporary.setAutoRemove(!keep);
  QDir().mkpath(folder);

  const auto make_start = std::chrono::steady_clock::now();
  for (int i = 0; i < files; ++i) {
    const QString path = QDir(folder).filePath(QStringLiteral("clip_%1.dcm").arg(i, 4, 10, QLatin1Char('0')));
    if (!write_clip(sonobrix::to_fs_path(path), frames)) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
      return 1;
    }
  }
  const double file_mb = static_cast<double>(frames) * kRows * kColumns / (1024.0 * 1024.0);
  std::printf("made %d files of %.1f MB (%d frames) in %.2f s in %s\n", files, file_mb, frames,
              seconds_since(make_start), qPrintable(folder));

  double best = 1e9;
  for (int round = 1; round <= 3; ++round) {
    const auto start = std::chrono::steady_clock::now();
    const sonobrix::FolderScan scan = sonobrix::scan_dicom_folder(folder);
    const double elapsed = seconds_since(start);
    if (scan.error || scan.dicom_paths.size() != files) {
      std::fprintf(stderr, "scan failed: %s (%lld files)\n", scan.error ? qPrintable(*scan.error) : "",
                   static_cast<long long>(scan.dicom_paths.size()));
      return 1;
    }
    best = std::min(best, elapsed);
    std::printf("scan %d: %.3f s for %d files, %.1f us per file\n", round, elapsed, files,
                1e6 * elapsed / files);
  }
  std::printf("best: %.1f us per file\n", 1e6 * best / files);
  return 0;
}
