/*
 * Tests `read_header` on files written into a temporary folder: each case's `make` writes bytes or
 * a DICOM file to its path, and the read's status, frame count, file and error are checked. Header
 * files Ok carry a data set and a frame count; other results carry an error text and no data set.
 * Further tests cover missing paths and folders, a file cut inside its frames, and a name with
 * non-ASCII characters.
 */
#include <dcmtk/dcmdata/dcfilefo.h>
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <functional>

#include "dicom/header.h"
#include "lists/folder_scan.h"
#include "ui_fixtures.h"

using namespace sonobrix;
using namespace sonobrix::test_support;
using dicom::HeaderStatus;

namespace {

// One row of the table: `make` writes the file at the path it is given, and `frames` is checked
// only when `status` is Ok.
struct HeaderCase {
  const char* name;
  std::function<void(const QString&)> make;
  HeaderStatus status;
  long frames;  // when Ok
};

}  // namespace

TEST(DicomHeader, StatusAndFrameCountOfEachKindOfFile) {
  const std::vector<HeaderCase> cases = {
      {"zero_length", [](const QString& p) { write_bytes(p, {}); }, HeaderStatus::NotDicom, 0},
      {"131_bytes_with_dicm", [](const QString& p) { write_bytes(p, part10_prefix().left(131)); },
       HeaderStatus::NotDicom, 0},
      {"text", [](const QString& p) { write_bytes(p, QByteArray(400, 'a')); }, HeaderStatus::NotDicom, 0},
      {"dicm_at_wrong_offset", [](const QString& p) { write_bytes(p, "DICM" + QByteArray(300, '\0')); },
       HeaderStatus::NotDicom, 0},
      {"dicm_then_garbage", [](const QString& p) { write_bytes(p, part10_prefix(QByteArray(50, '\xff'))); },
       HeaderStatus::Error, 0},
      {"truncated_data_set", [](const QString& p) { write_truncated_dicom(p); }, HeaderStatus::Error, 0},
      // Image Comments made a UT of 4 GB less 256 MB: refused before any memory is taken for it.
      {"value_longer_than_the_file",
       [](const QString& p) {
         write_dicom(p, {.comment_length = 20});
         QByteArray bytes = read_bytes(p);
         // Finds the element's tag followed by its LT VR in the bytes `write_dicom` wrote; the
         // assert fails the lambda if it is absent.
         const qsizetype at = bytes.indexOf(QByteArray("\x20\x00\x00\x40LT", 6));
         ASSERT_GT(at, 0);
         // Replaces the two VR bytes and the two-byte length with UT, two reserved bytes and a
         // four-byte length, so the file grows by four bytes and the declared length far exceeds
         // it.
         write_bytes(p, bytes.replace(at + 4, 4, QByteArray("UT\0\0\0\0\0\xF0", 8)));
       },
       HeaderStatus::Error, 0},
      {"single_frame_without_number_of_frames",
       [](const QString& p) { write_dicom(p, {.number_of_frames = nullptr}); }, HeaderStatus::Ok, 1},
      {"number_of_frames_empty", [](const QString& p) { write_dicom(p, {.number_of_frames = ""}); },
       HeaderStatus::Ok, 1},
      {"number_of_frames_zero", [](const QString& p) { write_dicom(p, {.number_of_frames = "0"}); },
       HeaderStatus::Ok, 1},
      {"clip_of_120", [](const QString& p) { write_dicom(p, {.frames = 120, .number_of_frames = "120"}); },
       HeaderStatus::Ok, 120},
  };
  QTemporaryDir dir;
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case writes its own file, named after the case, so no case reads another's bytes.
    const QString path = dir.filePath(QString::fromLatin1(c.name));
    c.make(path);
    const dicom::HeaderRead header = dicom::read_header(to_fs_path(path));
    EXPECT_EQ(header.status, c.status) << header.error;
    if (c.status == HeaderStatus::Ok) {
      EXPECT_EQ(header.nr_frames, c.frames);
      ASSERT_NE(header.file, nullptr);
    } else {
      EXPECT_FALSE(header.error.empty());
      // A file that is not Ok is never handed out, even a partly read one.
      EXPECT_EQ(header.file, nullptr);
    }
  }
}

TEST(DicomHeader, MissingFilesAndFoldersAreErrorsNotNotDicom) {
  QTemporaryDir dir;
  const dicom::HeaderRead gone = dicom::read_header(to_fs_path(dir.filePath("gone.dcm")));
  EXPECT_EQ(gone.status, HeaderStatus::Error);
  EXPECT_NE(gone.error.find("gone.dcm"), std::string::npos) << gone.error;
  // A folder path is an Error too.
  EXPECT_EQ(dicom::read_header(to_fs_path(dir.path())).status, HeaderStatus::Error);
}

// The header read never reaches the pixel data: a file cut inside its frames still reads, and
// the data set holds no pixel data.
TEST(DicomHeader, StopsBeforePixelData) {
  QTemporaryDir dir;
  const QString path = dir.filePath("clip.dcm");
  write_dicom(path, {.frames = 50, .number_of_frames = "50", .rows = 64, .columns = 64});
  const QByteArray bytes = read_bytes(path);
  // Drops the last 50·64·64 − 10 = 204,790 bytes, so the file ends inside the frames.
  write_bytes(path, bytes.left(bytes.size() - 50 * 64 * 64 + 10));

  const dicom::HeaderRead header = dicom::read_header(to_fs_path(path));
  ASSERT_TRUE(header.ok()) << header.error;
  EXPECT_EQ(header.nr_frames, 50);
  // Pixel data absent while Patient Name is present shows the read stopped at the pixel data
  // rather than failing on the cut.
  EXPECT_FALSE(header.file->getDataset()->tagExists(DCM_PixelData));
  EXPECT_TRUE(header.file->getDataset()->tagExists(DCM_PatientName));
}

TEST(DicomHeader, NamesWithSpacesAndNonAsciiCharacters) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QString::fromUtf8("Ultraschall Größe ä 超音波.dcm"));
  write_dicom(path);
  EXPECT_TRUE(dicom::read_header(to_fs_path(path)).ok());
}
