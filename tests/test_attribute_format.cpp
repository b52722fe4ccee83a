// The rows of the attribute list, built from data sets made here: order (meta first, sequences
// depth-first), value texts of every kind, the 200-character cut, the UID and sequence rules, and
// a value that cannot be read.
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcvrat.h>
#include <dcmtk/dcmdata/dcvrfd.h>
#include <dcmtk/dcmdata/dcvrfl.h>
#include <dcmtk/dcmdata/dcvrobow.h>
#include <dcmtk/dcmdata/dcvrus.h>
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dicom/frames.h"
#include "preview/attribute_format.h"
#include "preview/shared_dataset.h"
#include "support/growth.h"

// Readable failure output for texts.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace sonobrix::preview {
namespace {

// The value text of one element put into a fresh data set.
QString printed(DcmElement* element, bool utf8 = false) {
  // Inserting the element gives it a parent data set for the call, and the data set then owns it
  // and deletes it on return. That is why callers pass freshly allocated elements and never free
  // them.
  DcmDataset ds;
  EXPECT_TRUE(ds.insert(element).good());
  // The text is taken before ds goes out of scope, because the element is destroyed with it.
  return element_value_text(*element, utf8);
}

// Builds a string element through a scratch item, so DCMTK picks the VR from the dictionary for
// key. remove then detaches the element, so it outlives the item and the caller owns it. The
// function returns nullptr if the item did not hold it.
DcmElement* text_element(const DcmTagKey& key, const char* value) {
  DcmItem item;
  DcmElement* element = nullptr;
  item.putAndInsertString(key, value);
  item.findAndGetElement(key, element);
  return item.remove(element) ? element : nullptr;
}

// tag_text writes the group and the element as four upper-case hex digits each. shorten_value
// keeps a text of at most 200 characters and otherwise keeps the first 200 and appends "...", so
// 201 characters become 203.
TEST(AttributeText, TagAndShortening) {
  EXPECT_EQ(tag_text(0x0002, 0x0010), QStringLiteral("(0002,0010)"));
  EXPECT_EQ(tag_text(0x7fe0, 0x00ab), QStringLiteral("(7FE0,00AB)"));

  const QString exact(200, QLatin1Char('a'));
  EXPECT_EQ(shorten_value(exact), exact);
  const QString longer = QString(200, QLatin1Char('b')) + QLatin1Char('c');
  EXPECT_EQ(shorten_value(longer), QString(200, QLatin1Char('b')) + QStringLiteral("..."));
  EXPECT_EQ(shorten_value(longer).size(), 203);
  // Characters, not UTF-16 units: 200 characters outside the BMP are shown whole.
  QString wide;
  // U+1F600 takes two UTF-16 units, so wide is 400 QChar units but only 200 characters. A cut
  // counted in units would keep only 100 of them.
  for (int i = 0; i < 200; ++i) wide += QString::fromUcs4(U"\U0001F600", 1);
  EXPECT_EQ(shorten_value(wide), wide);
  EXPECT_EQ(shorten_value(wide + QLatin1Char('x')), wide + QStringLiteral("..."));
}

// with_uid_description appends the dictionary name of a valid known UID and leaves a valid unknown
// UID as it is. It adds " (Unknown UID)" to anything that fails validity. The cases show what
// fails: a component with a leading zero other than a lone 0, an empty component, a trailing dot,
// a letter, an empty text and a bracketed list.
TEST(AttributeText, UidRule) {
  struct Case {
    const char* value;
    const char* shown;
  };
  const Case cases[] = {
      {"1.2.840.10008.1.2.1", "1.2.840.10008.1.2.1 (Explicit VR Little Endian)"},
      {"1.2.840.10008.5.1.4.1.1.3.1", "1.2.840.10008.5.1.4.1.1.3.1 (Ultrasound Multi-frame Image Storage)"},
      {"1.2.3.4.5.6", "1.2.3.4.5.6"},  // valid, not in the dictionary: unchanged
      {"0.0.1", "0.0.1"},
      {"1.02.3", "1.02.3 (Unknown UID)"},
      {"1..3", "1..3 (Unknown UID)"},
      {"1.2.", "1.2. (Unknown UID)"},
      {"1.2a", "1.2a (Unknown UID)"},
      {"", " (Unknown UID)"},
      {"[1.2, 1.3]", "[1.2, 1.3] (Unknown UID)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(with_uid_description(QString::fromLatin1(c.value)), QString::fromLatin1(c.shown)) << c.value;
  }
  // "1." plus 62 ones is 64 characters, the most a UID may hold. One more character makes 65,
  // which fails even though every component is well formed.
  const QString sixty_four = QStringLiteral("1.") + QString(62, QLatin1Char('1'));
  EXPECT_TRUE(is_valid_uid(sixty_four));
  EXPECT_FALSE(is_valid_uid(sixty_four + QLatin1Char('1')));
  EXPECT_EQ(with_uid_description(sixty_four + QLatin1Char('1')),
            sixty_four + QStringLiteral("1 (Unknown UID)"));
}

// A multi-valued text is shown as a bracketed list joined by ", ", and a single value is shown
// bare. Binary OB and OW values become hex per byte or per word, separated by backslashes.
TEST(AttributeText, ValuesOfEveryKind) {
  EXPECT_EQ(printed(text_element(DCM_PatientName, "Test^Patient")), QStringLiteral("Test^Patient"));
  EXPECT_EQ(printed(text_element(DCM_ImageType, "ORIGINAL\\PRIMARY\\ABDOMINAL")),
            QStringLiteral("[ORIGINAL, PRIMARY, ABDOMINAL]"));
  EXPECT_EQ(printed(text_element(DCM_Modality, "US")), QStringLiteral("US"));
  EXPECT_EQ(printed(text_element(DCM_StudyDate, "20240131")), QStringLiteral("20240131"));
  EXPECT_EQ(printed(text_element(DCM_PixelSpacing, "0.5\\0.25")), QStringLiteral("[0.5, 0.25]"));
  EXPECT_EQ(printed(text_element(DCM_InstanceNumber, "7")), QStringLiteral("7"));
  // An empty value gives an empty text, not "[]".
  EXPECT_EQ(printed(text_element(DCM_InstitutionName, "")), QString());
  // A text with backslashes where the VR allows only one value stays one value.
  EXPECT_EQ(printed(text_element(DCM_ImageComments, "a\\b")), QStringLiteral("a\\b"));
  // Character sets: Latin-1 by default, UTF-8 for ISO_IR 192.
  EXPECT_EQ(printed(text_element(DCM_PatientName, "M\xfcller")), QStringLiteral("M\u00fcller"));
  // With utf8 set, the two bytes form one ü. Without the flag each byte would be read as its own
  // Latin-1 character.
  EXPECT_EQ(printed(text_element(DCM_PatientName, "M\xc3\xbcller"), true), QStringLiteral("M\u00fcller"));

  // These elements are allocated with new and handed to printed, whose data set takes ownership of
  // them.
  auto* us = new DcmUnsignedShort(DcmTag(DCM_BitsStored));
  us->putUint16(8);
  EXPECT_EQ(printed(us), QStringLiteral("8"));
  auto* many = new DcmUnsignedShort(DcmTag(DCM_RedPaletteColorLookupTableDescriptor));
  const Uint16 descriptor[] = {256, 0, 16};
  many->putUint16Array(descriptor, 3);
  EXPECT_EQ(printed(many), QStringLiteral("[256, 0, 16]"));
  auto* fd = new DcmFloatingPointDouble(DcmTag(DCM_PhysicalDeltaX));
  fd->putFloat64(0.1);
  EXPECT_EQ(printed(fd), QStringLiteral("0.1"));
  auto* whole = new DcmFloatingPointDouble(DcmTag(DCM_PhysicalDeltaY));
  whole->putFloat64(2.0);
  // A whole double keeps its ".0", so the text still reads as a floating value and not as "2".
  EXPECT_EQ(printed(whole), QStringLiteral("2.0"));
  auto* fl = new DcmFloatingPointSingle(DcmTag(DCM_RecommendedDisplayFrameRateInFloat));
  fl->putFloat32(0.1f);
  // The single-precision 0.1f prints as 0.1 rather than as the longer digits of its widened
  // double.
  EXPECT_EQ(printed(fl), QStringLiteral("0.1"));
  auto* at = new DcmAttributeTag(DcmTag(DCM_FrameIncrementPointer));
  // The positions 0 and 1 build a two-value tag list, and each value is printed in the tag_text
  // form.
  at->putTagVal(DCM_FrameTime, 0);
  at->putTagVal(DCM_FrameTimeVector, 1);
  EXPECT_EQ(printed(at), QStringLiteral("[(0018,1063), (0018,1065)]"));

  auto* ob = new DcmOtherByteOtherWord(DcmTag(DCM_FileMetaInformationVersion, EVR_OB));
  const Uint8 version[] = {0x00, 0x01};
  ob->putUint8Array(version, 2);
  // OB prints two lower-case hex digits per byte, joined by backslashes.
  EXPECT_EQ(printed(ob), QStringLiteral("00\\01"));
  auto* ow = new DcmOtherByteOtherWord(DcmTag(DCM_RedPaletteColorLookupTableData, EVR_OW));
  const Uint16 words[] = {0x0000, 0xabcd};
  ow->putUint16Array(words, 2);
  // OW prints four hex digits per 16-bit word in lower case, unlike the upper case of tag_text.
  EXPECT_EQ(printed(ow), QStringLiteral("0000\\abcd"));

  // A long number list is cut like any text, after its first 200 characters.
  auto* table = new DcmUnsignedShort(DcmTag(DCM_RedPaletteColorLookupTableDescriptor));
  // 5000 values of "1000" give a text far longer than 200 characters. After the cut it is 200
  // characters plus "...", 203 in all.
  std::vector<Uint16> values(5000, 1000);
  table->putUint16Array(values.data(), static_cast<unsigned long>(values.size()));
  const QString cut = printed(table);
  EXPECT_EQ(cut.size(), 203);
  EXPECT_TRUE(cut.startsWith(QStringLiteral("[1000, 1000, ")));
  EXPECT_TRUE(cut.endsWith(QStringLiteral("...")));
}

// A file with meta information, a nested sequence, an empty sequence, private and UID elements.
std::unique_ptr<DcmFileFormat> sample_file() {
  // Two region items, the first holding a nested sequence, let the listing test check depth-first
  // order. insertEmptyElement adds a sequence with no items.
  auto file = std::make_unique<DcmFileFormat>();
  DcmDataset* ds = file->getDataset();
  ds->putAndInsertString(DCM_SOPClassUID, UID_UltrasoundMultiframeImageStorage);
  ds->putAndInsertString(DCM_SOPInstanceUID, "1.2.3.4");
  ds->putAndInsertString(DCM_Modality, "US");
  ds->putAndInsertString(DCM_PatientName, "Test^Patient");
  DcmItem* region = nullptr;
  // Position 0 creates both the sequence and its first item.
  ds->findOrCreateSequenceItem(DCM_SequenceOfUltrasoundRegions, region, 0);
  region->putAndInsertUint16(DCM_RegionSpatialFormat, 1);
  DcmItem* nested = nullptr;
  region->findOrCreateSequenceItem(DCM_PixelValueTransformationSequence, nested, 0);
  nested->putAndInsertString(DCM_RescaleType, "US");
  DcmItem* second = nullptr;
  // Position 1 appends a second item to the same sequence instead of making a new sequence.
  ds->findOrCreateSequenceItem(DCM_SequenceOfUltrasoundRegions, second, 1);
  second->putAndInsertUint16(DCM_RegionSpatialFormat, 2);
  ds->insertEmptyElement(DCM_ReferencedImageSequence);
  // The private creator (0009,0010) and its element (0009,1001) are added. So is a creator in
  // group 7FD9, which lies in the 7Fxx range of repeating groups but must not take that range's
  // dictionary name.
  ds->putAndInsertString(DcmTag(0x0009, 0x0010, EVR_LO), "ACME");
  ds->putAndInsertString(DcmTag(0x0009, 0x1001, EVR_LO), "secret");
  ds->putAndInsertString(DcmTag(0x7fd9, 0x0010, EVR_LO), "ACME 2");
  ds->putAndInsertUint16(DCM_Rows, 2);
  ds->putAndInsertUint16(DCM_Columns, 2);
  const Uint8 pixels[] = {1, 2, 3, 4};
  // Four bytes of native pixel data for the 2x2 image are later shown as OB hex.
  ds->putAndInsertUint8Array(DCM_PixelData, pixels, 4);
  return file;
}

// The file is saved and read back so that its meta information (group 0002) is present. The
// listing must give a "Metadata" header row, the meta elements, a "DataSet" header row and then
// the data set elements.
TEST(AttributeRows, MetaThenDataSetDepthFirst) {
  QTemporaryDir dir;
  const std::string path = dir.filePath(QStringLiteral("a.dcm")).toStdString();
  {
    auto file = sample_file();
    ASSERT_TRUE(file->saveFile(path.c_str(), EXS_LittleEndianExplicit).good());
  }
  auto file = dicom::read_full(path);
  const TreeData rows = list_attributes(*file);

  // More than six rows keep the fixed indices used below in range.
  ASSERT_GT(rows.size(), 6u);
  EXPECT_EQ(rows[0], (AttributeRow{QString(), QStringLiteral("Metadata"), QString()}));
  EXPECT_EQ(rows[1].tag, QStringLiteral("(0002,0000)"));
  EXPECT_EQ(rows[1].name, QStringLiteral("File Meta Information Group Length"));
  EXPECT_EQ(rows[2].tag, QStringLiteral("(0002,0001)"));
  EXPECT_EQ(rows[2].value, QStringLiteral("00\\01"));

  std::vector<QString> tags;
  for (const AttributeRow& row : rows) tags.push_back(row.tag);
  // Gives the index of the first row with the given tag. (0018,6012) occurs twice, so the lookup
  // is only used for tags that appear once.
  const auto at = [&](const char* tag) {
    return std::find(tags.begin(), tags.end(), QString::fromLatin1(tag)) - tags.begin();
  };
  const auto dataset = std::find(rows.begin(), rows.end(), AttributeRow{{}, QStringLiteral("DataSet"), {}});
  ASSERT_NE(dataset, rows.end());
  // Every row between the Metadata header and the DataSet header must belong to group 0002.
  for (auto it = rows.begin() + 1; it != dataset; ++it)
    EXPECT_TRUE(it->tag.startsWith(QStringLiteral("(0002,")));
  // The Transfer Syntax UID follows the UID rule and so carries its dictionary name.
  EXPECT_EQ(rows[at("(0002,0010)")].value, QStringLiteral("1.2.840.10008.1.2.1 (Explicit VR Little Endian)"));

  // Data set: ascending tags, each sequence followed by its items' elements, items in order.
  const std::vector<QString> expected = {
      QStringLiteral("(0008,0016)"), QStringLiteral("(0008,0018)"), QStringLiteral("(0008,0060)"),
      QStringLiteral("(0008,1140)"),  // empty sequence: the next element follows at once
      QStringLiteral("(0009,0010)"), QStringLiteral("(0009,1001)"), QStringLiteral("(0010,0010)"),
      QStringLiteral("(0018,6011)"), QStringLiteral("(0018,6012)"), QStringLiteral("(0028,9145)"),
      QStringLiteral("(0028,1054)"), QStringLiteral("(0018,6012)"), QStringLiteral("(0028,0010)"),
      QStringLiteral("(0028,0011)"), QStringLiteral("(7FD9,0010)"), QStringLiteral("(7FE0,0010)")};
  // These are the tags after the DataSet header. Items give no rows of their own, so (0018,6011)
  // is followed by the first item's (0018,6012), its nested (0028,9145) and that inner item's
  // (0028,1054). The second item's (0018,6012) comes next, and then the data set resumes at
  // (0028,0010).
  const std::vector<QString> data_tags(tags.begin() + (dataset - rows.begin()) + 1, tags.end());
  EXPECT_EQ(data_tags, expected);

  EXPECT_EQ(rows[at("(0008,0016)")].value,
            QStringLiteral("1.2.840.10008.5.1.4.1.1.3.1 (Ultrasound Multi-frame Image Storage)"));
  EXPECT_EQ(rows[at("(0008,0016)")].name, QStringLiteral("SOP Class UID"));
  EXPECT_EQ(rows[at("(0008,0018)")].value, QStringLiteral("1.2.3.4"));
  // A sequence always shows the fixed text "---- Sequence ----", whether or not it has items.
  EXPECT_EQ(rows[at("(0018,6011)")].value, QStringLiteral("---- Sequence ----"));
  EXPECT_EQ(rows[at("(0018,6011)")].name, QStringLiteral("Sequence of Ultrasound Regions"));
  EXPECT_EQ(rows[at("(0008,1140)")].value, QStringLiteral("---- Sequence ----"));
  EXPECT_EQ(rows[at("(0010,0010)")].name, QStringLiteral("Patient's Name"));
  EXPECT_EQ(rows[at("(0009,1001)")].name, QString());  // private: no dictionary name
  EXPECT_EQ(rows[at("(0009,1001)")].value, QStringLiteral("secret"));
  EXPECT_EQ(rows[at("(7FD9,0010)")].name, QString());  // not the repeating group 7Fxx's name
  // The four native pixel bytes are shown in full as OB hex.
  EXPECT_EQ(rows[at("(7FE0,0010)")].value, QStringLiteral("01\\02\\03\\04"));

  // The shared data set gives the same rows under its lock.
  SharedDataset shared(std::move(file));
  // The shared data set wraps the same file, and listing through it must give identical rows.
  EXPECT_EQ(list_attributes(shared), rows);
}

// With no meta elements there is no "Metadata" header: the listing is exactly the DataSet header
// and one element.
TEST(AttributeRows, WithoutMetaInformationStartsWithTheDataSet) {
  DcmFileFormat file;
  file.getDataset()->putAndInsertString(DCM_Modality, "US");
  const TreeData rows = list_attributes(file);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, QStringLiteral("DataSet"));
  EXPECT_EQ(rows[1],
            (AttributeRow{QStringLiteral("(0008,0060)"), QStringLiteral("Modality"), QStringLiteral("US")}));
}

// The pixel sequence holds an empty offset table item and one four-byte fragment. The expected
// value is the stored bytes of both items, not the fragment's four bytes alone.
TEST(AttributeRows, EncapsulatedPixelDataShowsItsItemsAsStored) {
  DcmFileFormat file;
  DcmDataset* ds = file.getDataset();
  auto* pixel_data = new DcmPixelData(DCM_PixelData);
  auto* sequence = new DcmPixelSequence(DcmTag(DCM_PixelSequenceTag));
  sequence->insert(new DcmPixelItem(DcmTag(DCM_Item, EVR_OB)));  // empty offset table
  auto* fragment = new DcmPixelItem(DcmTag(DCM_Item, EVR_OB));
  const Uint8 jpeg[] = {0xff, 0xd8, 0xff, 0xe0};
  fragment->putUint8Array(jpeg, 4);
  sequence->insert(fragment);
  // The pixel data takes the sequence under a JPEG transfer syntax, so its value stays
  // encapsulated.
  pixel_data->putOriginalRepresentation(EXS_JPEGProcess1, nullptr, sequence);
  ds->insert(pixel_data);
  const TreeData rows = list_attributes(file);
  ASSERT_EQ(rows.back().tag, QStringLiteral("(7FE0,0010)"));
  EXPECT_EQ(rows.back().value,
            QStringLiteral("fe\\ff\\00\\e0\\00\\00\\00\\00\\fe\\ff\\00\\e0\\04\\00\\00\\00\\ff\\d8\\ff\\e0"));
}

// A 201-character value is cut to 203 characters, and a 64-character value stays whole. 8 MiB of
// pixel data is still shown in only 203 characters.
TEST(AttributeRows, LongValuesAreCutAndLargePixelDataStaysShort) {
  DcmFileFormat file;
  DcmDataset* ds = file.getDataset();
  ds->putAndInsertString(DCM_ImageComments, std::string(201, 'x').c_str());
  ds->putAndInsertString(DCM_StudyDescription, std::string(64, 'y').c_str());
  // This is 8 MiB of 0xab, so the pixel row must start with the hex of the first bytes and stop at
  // 203 characters.
  std::vector<Uint8> pixels(8 * 1024 * 1024, 0xab);
  ds->putAndInsertUint8Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size()));
  const TreeData rows = list_attributes(file);
  for (const AttributeRow& row : rows) {
    if (row.tag == QStringLiteral("(0020,4000)")) {
      EXPECT_EQ(row.value, QString(200, QLatin1Char('x')) + QStringLiteral("..."));
    }
    if (row.tag == QStringLiteral("(0008,1030)")) {
      EXPECT_EQ(row.value, QString(64, QLatin1Char('y')));
    }
    if (row.tag == QStringLiteral("(7FE0,0010)")) {
      EXPECT_EQ(row.value.size(), 203);
      EXPECT_TRUE(row.value.startsWith(QStringLiteral("ab\\ab\\")));
    }
  }
}

// A data set whose Referenced Series Sequence holds `items` items, then a Patient's Name. Only
// the first and the last item hold an element (a Referenced SOP Instance UID "1.2.<k>"), unless
// `all_filled` fills every item so.
std::unique_ptr<DcmFileFormat> many_items(long items, bool all_filled = false) {
  // Items are appended in order, so item k sits at position k. Its UID "1.2.<k>" lets listing rows
  // be matched against uid_row.
  auto file = std::make_unique<DcmFileFormat>();
  DcmDataset* ds = file->getDataset();
  ds->putAndInsertString(DCM_Modality, "US");
  auto* sequence = new DcmSequenceOfItems(DCM_ReferencedSeriesSequence);
  for (long k = 0; k < items; ++k) {
    auto* item = new DcmItem();
    // With one item, k == 0 and k == items - 1 are the same case, so that item gets one UID.
    if (all_filled || k == 0 || k == items - 1)
      item->putAndInsertString(DCM_ReferencedSOPInstanceUID, ("1.2." + std::to_string(k)).c_str());
    sequence->append(item);
  }
  ds->insert(sequence);
  ds->putAndInsertString(DCM_PatientName, "Doe^Jane");
  return file;
}

// This is the row the listing gives for item k's UID. "1.2.<k>" is valid and not in the
// dictionary, so no description is added to it.
AttributeRow uid_row(long k) {
  return {QStringLiteral("(0008,1155)"), QStringLiteral("Referenced SOP Instance UID"),
          QStringLiteral("1.2.") + QString::number(k)};
}

// With 0 items only the sequence row appears, and with 1 item there is one UID row. From 2 items
// on there are rows for the first and last items only, because the middle items are empty and give
// no rows.
TEST(AttributeRows, SequencesOfUpToAMillionItemsAreListedWhole) {
  for (const long items : {0L, 1L, 2L, 1000L, 1000000L}) {
    SCOPED_TRACE(items);
    TreeData expected = {{QString(), QStringLiteral("DataSet"), QString()},
                         {QStringLiteral("(0008,0060)"), QStringLiteral("Modality"), QStringLiteral("US")},
                         {QStringLiteral("(0008,1115)"), QStringLiteral("Referenced Series Sequence"),
                          QStringLiteral("---- Sequence ----")}};
    if (items > 0) expected.push_back(uid_row(0));
    if (items > 1) expected.push_back(uid_row(items - 1));
    expected.push_back(
        {QStringLiteral("(0010,0010)"), QStringLiteral("Patient's Name"), QStringLiteral("Doe^Jane")});
    auto file = many_items(items);
    EXPECT_EQ(list_attributes(*file), expected);
    const SharedDataset shared(std::move(file));
    EXPECT_EQ(list_attributes(shared), expected);
  }
}

// The 6 rows are the DataSet header, Modality, the sequence, two UID rows and Patient's Name.
// seconds_of times one listing, and grows_linearly is given that timing and 25000 as its size.
TEST(AttributeRows, ListingTimeGrowsWithTheItemCountNotItsSquare) {
  // Each item used to be reached from the start of the sequence: 150,000 items took minutes.
  const auto listing = [](long n) {
    const SharedDataset shared(many_items(n));
    return test_support::seconds_of([&] { EXPECT_EQ(list_attributes(shared).size(), 6u); });
  };
  EXPECT_TRUE(test_support::grows_linearly(listing, 25000));
}

// A thread lists 200,000 filled items while this thread keeps taking the data set through
// with_dataset. No single wait may reach a quarter of the whole listing, and the listing must
// still give every item in order.
TEST(AttributeRows, ALongListingLeavesTheDataSetToOthersBetweenItsTurns) {
  constexpr long kItems = 200000;
  const SharedDataset shared(many_items(kItems, true));
  std::atomic<bool> done{false};
  TreeData rows;
  const auto started = std::chrono::steady_clock::now();
  // The thread writes rows, which is read only after join; done tells the loop below when to stop.
  std::thread listing([&] {
    rows = list_attributes(shared);
    done = true;
  });
  // Another reader, as the window is: it asks now and then, and never waits long. Its look-ups
  // move the positions DCMTK keeps in the lists the listing walks.
  double longest = 0;
  int served = 0;
  while (!done) {
    // Each access looks up the first item and Patient's Name, which moves the list positions the
    // listing relies on.
    const double waited = test_support::seconds_of([&] {
      shared.with_dataset([](DcmItem& dataset) {
        DcmItem* first = nullptr;
        EXPECT_TRUE(dataset.findAndGetSequenceItem(DCM_ReferencedSeriesSequence, first, 0).good());
        EXPECT_TRUE(dataset.tagExists(DCM_PatientName));
      });
    });
    longest = std::max(longest, waited);
    // An access counts as served only if the listing is still running after it, so served counts
    // the accesses that fell inside the listing.
    if (!done) ++served;
    // The 2 ms pause leaves the lock free for the listing between accesses.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  listing.join();
  const double whole = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // There are kItems UID rows plus the DataSet header, Modality, the sequence row and Patient's
  // Name.
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kItems) + 4);
  // Rows 0 to 2 are the header, Modality and the sequence, and item k's UID is row 3 + k. A moved
  // position must make the listing neither skip nor repeat an item.
  for (long k = 0; k < kItems; ++k) ASSERT_EQ(rows[static_cast<std::size_t>(3 + k)], uid_row(k));
  EXPECT_EQ(rows.back().tag, QStringLiteral("(0010,0010)"));
  // More than five served accesses show the reader got in while the listing ran.
  EXPECT_GT(served, 5);
  EXPECT_LT(longest, whole / 4) << "waited " << longest << " s of a listing of " << whole << " s";
}

}  // namespace
}  // namespace sonobrix::preview
