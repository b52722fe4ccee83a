// DICOM and plain files made at test time for the list, header and main window tests, and the
// main window these tests drive.
#pragma once

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "core/app_state.h"
#include "core/logging.h"
#include "app/main_window.h"
#include "lists/folder_scan.h"
#include "platform/platform.h"
#include "support/recording_dialogs.h"

namespace sonobrix::test_support {

struct DicomFixture {
  int frames = 1;
  // Number of Frames as written; nullptr leaves the attribute out.
  const char* number_of_frames = "1";
  int comment_length = 0;  // an Image Comments value of this many 'x' (to cut the data set in)
  int rows = 4;
  int columns = 4;
};

inline void write_dicom(const QString& path, const DicomFixture& f = {}) {
  DcmFileFormat file;
  DcmDataset* ds = file.getDataset();
  char uid[100];
  ds->putAndInsertString(DCM_SOPClassUID, UID_UltrasoundMultiframeImageStorage);
  ds->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
  ds->putAndInsertString(DCM_PatientName, "Test^Patient");
  ds->putAndInsertString(DCM_Modality, "US");
  if (f.comment_length > 0)
    ds->putAndInsertString(DCM_ImageComments, std::string(f.comment_length, 'x').c_str());
  ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
  ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
  if (f.number_of_frames) ds->putAndInsertString(DCM_NumberOfFrames, f.number_of_frames);
  ds->putAndInsertUint16(DCM_Rows, static_cast<Uint16>(f.rows));
  ds->putAndInsertUint16(DCM_Columns, static_cast<Uint16>(f.columns));
  ds->putAndInsertUint16(DCM_BitsAllocated, 8);
  ds->putAndInsertUint16(DCM_BitsStored, 8);
  ds->putAndInsertUint16(DCM_HighBit, 7);
  ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
  std::vector<Uint8> pixels(static_cast<std::size_t>(f.frames) * f.rows * f.columns, 7);
  ds->putAndInsertUint8Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size()));
  const OFCondition status =
      file.saveFile(OFFilename(sonobrix::to_fs_path(path).c_str()), EXS_LittleEndianExplicit);
  ASSERT_TRUE(status.good()) << status.text();
}

inline void write_bytes(const QString& path, const QByteArray& bytes) {
  QFile out(path);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(bytes);
}

inline QByteArray read_bytes(const QString& path) {
  QFile in(path);
  EXPECT_TRUE(in.open(QIODevice::ReadOnly));
  return in.readAll();
}

// 128 bytes of preamble, "DICM", then `tail`.
inline QByteArray part10_prefix(const QByteArray& tail = {}) { return QByteArray(128, '\0') + "DICM" + tail; }

// A DICOM file whose data set ends in the middle of its Image Comments value.
inline void write_truncated_dicom(const QString& path) {
  write_dicom(path, {.comment_length = 400});
  QByteArray bytes = read_bytes(path);
  const qsizetype comment = bytes.indexOf(QByteArray(400, 'x'));
  ASSERT_GT(comment, 132);
  write_bytes(path, bytes.left(comment + 100));
}

// The main window as start-up builds it (styles, content, keys), its output folder in a fresh
// temporary folder, every box and dialog answered by `dialogs`.
class MainWindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // As start-up sets it: with the platform's separators.
    state.output_path = platform::normalize_path(dir.filePath("output"));
    QDir().mkpath(state.output_path);
    root = std::make_unique<QMainWindow>();
    state.root = root.get();
    configure_style(state);
    build_main_window_content(state);
    bind_keys(state);
  }
  void TearDown() override {
    root.reset();
    clear_console_sink();
  }

  QTemporaryDir dir;
  AppState state;
  std::unique_ptr<QMainWindow> root;
  RecordingDialogs dialogs;
};

}  // namespace sonobrix::test_support
