#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <QFile>
#include <QObject>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <string>

#include "conversion/anonymize.h"
#include "core/logging.h"
#include "core/settings.h"
#include "dicom/codecs.h"
#include "dicom/frames.h"
#include "dicom/header.h"
#include "dicom/nesting.h"
#include "lists/folder_scan.h"
#include "lists/zip_archive.h"
#include "nested_fixtures.h"

using namespace sonobrix;
using dicom::kMaxSequenceNesting;
using dicom::NestingScope;
using fixtures::Encoding;
using fixtures::Nest;
using fixtures::NestStyle;

namespace {

const std::string kTooDeep =
    "sequences are nested deeper than " + std::to_string(kMaxSequenceNesting) + " levels";

class DicomNesting : public ::testing::Test {
 protected:
  void SetUp() override { dicom::register_codecs(); }

  std::filesystem::path write(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = to_fs_path(dir_.filePath(QString::fromStdString(name)));
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  QTemporaryDir dir_;
};

std::string name_of(const Nest& n) {
  const char* encodings[] = {"explicit_le", "implicit_le", "explicit_be"};
  const char* styles[] = {"sq", "un", "private"};
  return std::string(encodings[static_cast<int>(n.encoding)]) + "_" + styles[static_cast<int>(n.style)] +
         (n.defined_lengths ? "_defined_" : "_undefined_") + std::to_string(n.depth);
}

}  // namespace

// Each encoding DCMTK may meet, with lengths defined and undefined, just within the bound and
// just beyond it: the header read and the full read refuse the deeper file before DCMTK reads
// it, with the cause, and read the other.
TEST_F(DicomNesting, DepthsAroundTheBoundInEachEncoding) {
  for (Encoding encoding : {Encoding::ExplicitLittle, Encoding::ImplicitLittle, Encoding::ExplicitBig}) {
    for (NestStyle style : {NestStyle::Standard, NestStyle::UnknownVR, NestStyle::PrivateSequence}) {
      for (bool defined : {false, true}) {
        for (int depth : {1, kMaxSequenceNesting - 1, kMaxSequenceNesting, kMaxSequenceNesting + 1}) {
          const Nest n{encoding, depth, defined, style};
          SCOPED_TRACE(name_of(n));
          const std::filesystem::path path = write(name_of(n) + ".dcm", fixtures::nested_file(n));
          const bool too_deep = depth > kMaxSequenceNesting;
          EXPECT_EQ(dicom::check_nesting(path, NestingScope::WholeFile).fault, too_deep ? kTooDeep : "");
          EXPECT_EQ(dicom::check_nesting(path, NestingScope::UntilPixelData).fault, too_deep ? kTooDeep : "");

          const dicom::HeaderRead header = dicom::read_header(path);
          if (too_deep) {
            EXPECT_EQ(header.status, dicom::HeaderStatus::Error);
            EXPECT_NE(header.error.find("': " + kTooDeep), std::string::npos) << header.error;
            EXPECT_THROW(dicom::read_full(path), dicom::DicomError);
            continue;
          }
          ASSERT_TRUE(header.ok()) << header.error;
          // DCMTK read the nest as it was written: as deep, each level a sequence of one item.
          std::unique_ptr<DcmFileFormat> file = dicom::read_full(path);
          DcmItem* item = file->getDataset();
          const DcmTagKey tag =
              style == NestStyle::PrivateSequence ? DcmTagKey(0x0009, 0x1000) : DCM_ContentSequence;
          int levels = 0;
          DcmSequenceOfItems* sequence = nullptr;
          while (item->findAndGetSequence(tag, sequence).good() && sequence && sequence->card() == 1) {
            item = sequence->getItem(0);
            ++levels;
          }
          EXPECT_EQ(levels, depth);
          EXPECT_TRUE(file->getDataset()->tagExists(DCM_PixelData));
        }
      }
    }
  }
}

// A deflated data set is inflated as DCMTK inflates it: its nesting is seen through the deflate.
TEST_F(DicomNesting, DeflatedDataSet) {
  for (int depth : {kMaxSequenceNesting, kMaxSequenceNesting + 1}) {
    SCOPED_TRACE(depth);
    DcmFileFormat file;
    DcmItem* item = file.getDataset();
    item->putAndInsertString(DCM_PatientName, "Deflated^Nest");
    for (int k = 0; k < depth; ++k) {
      DcmItem* inner = nullptr;
      ASSERT_TRUE(item->findOrCreateSequenceItem(DCM_ContentSequence, inner, -2).good());
      inner->putAndInsertString(DCM_CodeValue, std::string(200, 'a' + k % 26).c_str());
      item = inner;
    }
    const std::filesystem::path path = to_fs_path(dir_.filePath("deflated.dcm"));
    ASSERT_TRUE(file.saveFile(OFFilename(path.c_str()), EXS_DeflatedLittleEndianExplicit).good());
    EXPECT_EQ(dicom::check_nesting(path, NestingScope::WholeFile).fault,
              depth > kMaxSequenceNesting ? kTooDeep : "");
    EXPECT_EQ(dicom::read_header(path).ok(), depth <= kMaxSequenceNesting);
  }
}

// A hostile file of 100,000 nested sequences (2.4 MB) overflowed the stack of every read: the
// header read of a folder's files, the full read of the preview, the reads of the conversion
// (and of the frame decoder's layout check) and of the ZIP import. Each now refuses it as a file
// DCMTK cannot read, with the cause; the folder scan ends with the error of an unreadable file.
TEST_F(DicomNesting, HostileDepthIsRefusedAtEveryRead) {
  const std::string bytes = fixtures::nested_file({Encoding::ExplicitLittle, 100000, false});
  const std::filesystem::path path = write("hostile.dcm", bytes);

  const dicom::HeaderRead header = dicom::read_header(path);
  EXPECT_EQ(header.status, dicom::HeaderStatus::Error);
  EXPECT_NE(header.error.find(kTooDeep), std::string::npos) << header.error;

  for (auto read : {&dicom::read_full, &dicom::read_outline}) {
    try {
      read(path);
      ADD_FAILURE() << "read";
    } catch (const dicom::DicomError& e) {
      EXPECT_EQ(std::string(e.what()), "cannot read DICOM file: " + kTooDeep);
    }
  }
  try {
    const dicom::SourceFile source(path);
    dicom::read_with_frames_in_file(source);
    ADD_FAILURE() << "read_with_frames_in_file";
  } catch (const dicom::DicomError& e) {
    EXPECT_EQ(std::string(e.what()), "cannot read DICOM file: " + kTooDeep);
  }

  SettingsStore settings;
  ASSERT_FALSE(settings.read_text(QStringLiteral("[settings]\ncompression_level = 85\n")).has_value());
  const QString output = dir_.filePath("out");
  const AnonymizeResult result = anonymize_file(settings, from_fs_path(path), QStringLiteral("T"), 1, output,
                                                QStringLiteral("anonymized_T"), 0, 0, 4, 4, {});
  EXPECT_FALSE(result.written);
  EXPECT_EQ(result.error.toStdString(), "cannot read DICOM file: " + kTooDeep);

  // The ZIP import's full read of each member: the member fails the import, as one DCMTK
  // cannot read does.
  const QString archive = dir_.filePath("hostile.zip");
  {
    int error = 0;
    zip_t* zip = zip_open(QFile::encodeName(archive).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(zip, nullptr);
    zip_source_t* member = zip_source_buffer(zip, bytes.data(), bytes.size(), 0);
    ASSERT_GE(zip_file_add(zip, "hostile.dcm", member, 0), 0);
    ASSERT_EQ(zip_close(zip), 0);
  }
  const QString imports = dir_.filePath("imports");
  const ZipImport imported = import_dicom_members(archive, imports, [] { return 1; });
  EXPECT_EQ(imported.outcome, ZipImport::Outcome::Failed);
  EXPECT_EQ(imported.error.toStdString(), "cannot read the DICOM data set of a zip member: " + kTooDeep);

  const FolderScan scan = scan_dicom_folder(dir_.path());
  EXPECT_TRUE(scan.dicom_paths.empty());
  ASSERT_TRUE(scan.error.has_value());
  EXPECT_NE(scan.error->toStdString().find(kTooDeep), std::string::npos) << scan.error->toStdString();
}

// Breadth is not depth: a sequence of a million empty items, and pixel data of a million
// fragments, pass.
TEST_F(DicomNesting, ManyItemsSideBySidePass) {
  constexpr std::size_t kItems = 1000000;
  fixtures::ByteWriter empty_item(false);
  empty_item.item(0);
  std::string many;
  many.reserve(kItems * empty_item.bytes.size());
  for (std::size_t i = 0; i < kItems; ++i) many += empty_item.bytes;
  fixtures::ByteWriter items(false);
  items.header(0x0040, 0xA730, "SQ", 0xFFFFFFFF);
  items.bytes += many;
  items.header(0xFFFE, 0xE0DD, nullptr, 0);
  fixtures::ByteWriter fragments(false);
  fragments.header(0x7FE0, 0x0010, "OB", 0xFFFFFFFF);
  fragments.bytes += many;
  fragments.header(0xFFFE, 0xE0DD, nullptr, 0);
  const std::string head = fixtures::part10_head("1.2.840.10008.1.2.4.50") +
                           fixtures::identity(Encoding::ExplicitLittle) +
                           fixtures::image_attributes(Encoding::ExplicitLittle);
  const std::filesystem::path path = write("wide.dcm", head + items.bytes + fragments.bytes);
  EXPECT_EQ(dicom::check_nesting(path, NestingScope::WholeFile).fault, "");
}

// Where DCMTK's read fails (here an OB value of undefined length), the walk cannot follow the
// structure beyond: the file passes when the item headers after that point cannot nest deeper
// than the bound (DCMTK's read then fails as before), and is refused otherwise.
TEST_F(DicomNesting, BeyondAnErrorItemHeadersBoundTheDepth) {
  // Any OB but pixel data of undefined length.
  fixtures::ByteWriter broken(false);
  broken.header(0x0018, 0x1000, "OB", 0xFFFFFFFF);
  for (int depth : {10, kMaxSequenceNesting + 1}) {
    SCOPED_TRACE(depth);
    const std::string bytes = fixtures::part10_head("1.2.840.10008.1.2.1") +
                              fixtures::identity(Encoding::ExplicitLittle) +
                              fixtures::image_attributes(Encoding::ExplicitLittle) + broken.bytes +
                              fixtures::nest({Encoding::ExplicitLittle, depth, false}) +
                              fixtures::pixel_data(Encoding::ExplicitLittle);
    const std::filesystem::path path = write("broken.dcm", bytes);
    const std::string fault = dicom::check_nesting(path, NestingScope::WholeFile).fault;
    const dicom::HeaderRead header = dicom::read_header(path);
    EXPECT_EQ(header.status, dicom::HeaderStatus::Error);
    if (depth < kMaxSequenceNesting) {
      EXPECT_EQ(fault, "");
      EXPECT_EQ(header.error.find("sequences"), std::string::npos) << header.error;
    } else {
      EXPECT_NE(fault.find("cannot be followed past byte"), std::string::npos) << fault;
      EXPECT_NE(header.error.find(fault), std::string::npos) << header.error;
    }
  }
}

// DCMTK takes a private creator only from an element in tag order: after a larger tag, the
// private sequence of the table above is an unknown value to it, read flat however deep the
// bytes inside it nest, and the file passes.
TEST_F(DicomNesting, PrivateCreatorOutOfTagOrderIsNotTaken) {
  const Nest n{Encoding::ImplicitLittle, kMaxSequenceNesting + 1, true, NestStyle::PrivateSequence};
  const std::filesystem::path path =
      write("late_creator.dcm", fixtures::part10_head(fixtures::syntax_uid(n.encoding)) +
                                    fixtures::identity(n.encoding) + fixtures::image_attributes(n.encoding) +
                                    fixtures::nest(n) + fixtures::pixel_data(n.encoding));
  EXPECT_EQ(dicom::check_nesting(path, NestingScope::WholeFile).fault, "");
  std::unique_ptr<DcmFileFormat> file = dicom::read_full(path);
  DcmElement* element = nullptr;
  ASSERT_TRUE(file->getDataset()->findAndGetElement(DcmTagKey(0x0009, 0x1000), element).good());
  EXPECT_TRUE(element->isLeaf());
}

// The header read stops at the pixel data, as DCMTK's does: a nest after it (here in a Digital
// Signatures Sequence, FFFA,FFFA) keeps the file in the lists, and the full read refuses it.
TEST_F(DicomNesting, HeaderReadLooksNoFurtherThanThePixelData) {
  std::string after = fixtures::nest({Encoding::ExplicitLittle, kMaxSequenceNesting + 1, false});
  after.replace(0, 4, "\xFA\xFF\xFA\xFF");
  const std::filesystem::path path =
      write("signed.dcm", fixtures::part10_head("1.2.840.10008.1.2.1") +
                              fixtures::identity(Encoding::ExplicitLittle) +
                              fixtures::image_attributes(Encoding::ExplicitLittle) +
                              fixtures::pixel_data(Encoding::ExplicitLittle) + after);
  EXPECT_EQ(dicom::check_nesting(path, NestingScope::UntilPixelData).fault, "");
  EXPECT_EQ(dicom::check_nesting(path, NestingScope::WholeFile).fault, kTooDeep);
  EXPECT_TRUE(dicom::read_header(path).ok());
  EXPECT_THROW(dicom::read_full(path), dicom::DicomError);
}

// DCMTK reads on past a meta group whose first element it cannot make (here a transfer syntax
// stored as OB of undefined length, no group length), looking for more elements of group 2: the
// transfer syntax after it is the one its data set is read in, and the nest in it counts.
TEST_F(DicomNesting, MetaGroupReadOnPastABrokenFirstElement) {
  fixtures::ByteWriter meta(false);
  meta.header(0x0002, 0x0010, "OB", 0xFFFFFFFF);
  meta.element(0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1", '\0');
  for (int depth : {3, kMaxSequenceNesting + 1}) {
    SCOPED_TRACE(depth);
    const std::filesystem::path path =
        write("broken_meta.dcm", std::string(128, '\0') + "DICM" + meta.bytes +
                                     fixtures::identity(Encoding::ExplicitLittle) +
                                     fixtures::image_attributes(Encoding::ExplicitLittle) +
                                     fixtures::nest({Encoding::ExplicitLittle, depth, false}) +
                                     fixtures::pixel_data(Encoding::ExplicitLittle));
    const dicom::HeaderRead header = dicom::read_header(path);
    if (depth > kMaxSequenceNesting) {
      EXPECT_EQ(dicom::check_nesting(path, NestingScope::WholeFile).fault, kTooDeep);
      EXPECT_NE(header.error.find(kTooDeep), std::string::npos) << header.error;
    } else {
      ASSERT_TRUE(header.ok()) << header.error;
      EXPECT_TRUE(header.file->getDataset()->tagExists(DCM_ContentSequence));
    }
  }
}
