// The rewrite of one file: output names, pixel data in both modes, identifiers, removal, writing,
// and the failure line of every kind of bad input.
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcvrobow.h>
#include <dcmtk/dcmdata/dcvrul.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QObject>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "conversion/anonymize.h"
#include "conversion/output_naming.h"
#include "core/app_state.h"
#include "core/logging.h"
#include "core/settings.h"
#include "dicom/frames.h"
#include "dicom/jpeg_codec.h"
#include "dicom/save.h"
#include "dicom/walk.h"
#include "support/file_size_limit.h"
#include "support/growth.h"
#include "test_dicom_fixtures.h"

using namespace sonobrix;
using fixtures::grey_image;
using fixtures::Image;
using fixtures::rgb_image;

namespace {

// The settings text every test starts from: JPEG output at quality 85 that the user may change,
// Patient ID kept, and three top-level attributes to delete. [tags_to_del] is the last section and
// the text ends in a newline, so a line appended to the text becomes one more entry of that
// section, as the bad-input cases do. The "0008, 0020" entry, with its space, still names Study
// Date: the identifiers test expects that attribute gone.
const char* kSettings =
    "[settings]\n"
    "user_can_change_compression_level = yes\n"
    "compression_level = 85\n"
    "convert_all_to_jpeg = yes\n"
    "patient_s_ID = keep\n"
    "\n"
    "[tags_to_del]\n"
    "Consulting Physician Name = 0008,0090C\n"
    "Patient's Name = 0010,0010\n"
    "Study Date = 0008, 0020\n";

// read_text returns an empty optional when it accepts the text; a value fails the test, but the
// store is returned anyway. Every text handed here has to pass, including the malformed
// [tags_to_del] entries and the missing sections of the bad-input test, because those faults must
// be reported by the conversion, not by the reading.
SettingsStore settings_from(const QString& text) {
  SettingsStore store;
  EXPECT_FALSE(store.read_text(text).has_value());
  return store;
}

// kSettings with one "key = value" line of [settings] replaced (or removed when value is empty).
QString settings_with(const QString& key, const QString& value) {
  QString text = QString::fromLatin1(kSettings);
  // The search includes the newline before the key, so "compression_level" matches only its own
  // line and not "user_can_change_compression_level", where other characters come before it; the
  // +1 moves from that newline to the start of the line. The key must therefore occur in kSettings
  // and not on its first line.
  const qsizetype start = text.indexOf(QLatin1Char('\n') + key + QStringLiteral(" = ")) + 1;
  const qsizetype end = text.indexOf(QLatin1Char('\n'), start);
  // The replaced span runs through the line's own newline, so a null value removes the whole line
  // and leaves no blank one, while any other value puts a fresh "key = value\n" in its place.
  // Example: ("patient_s_ID", "delete") turns "patient_s_ID = keep\n" into "patient_s_ID =
  // delete\n".
  text.replace(start, end - start + 1,
               value.isNull() ? QString() : key + QStringLiteral(" = ") + value + "\n");
  return text;
}

DcmItem* add_item(DcmItem& parent, const DcmTagKey& sequence_tag) {
  DcmItem* item = nullptr;
  // An item number of -2 makes DCMTK create a new item and append it, creating the sequence first
  // when the parent has none, so each call adds one more item; the returned item stays owned by
  // the parent.
  parent.findOrCreateSequenceItem(sequence_tag, item, -2);
  return item;
}

void put_ul(DcmItem& item, const DcmTagKey& tag, Uint32 value) {
  // The element is built with an explicit UL VR and inserted with replacement on, so a second call
  // for the same tag overwrites the value; the item takes ownership of the new element.
  auto* e = new DcmUnsignedLong(DcmTag(tag, EVR_UL));
  e->putUint32(value);
  item.insert(e, OFTrue);
}

// What an ultrasound file carries besides the image: two regions, a physician's name at the top
// and in a sequence item, private attributes at the top and nested.
void add_clinical_attributes(DcmDataset& ds) {
  // Two region items that differ only in their maxima: the first gets 100 and 200, the second 101
  // and 201, so a test can tell which item the conversion rewrote.
  for (int k = 0; k < 2; ++k) {
    DcmItem* region = add_item(ds, DCM_SequenceOfUltrasoundRegions);
    put_ul(*region, DCM_RegionLocationMinX0, 5);
    put_ul(*region, DCM_RegionLocationMinY0, 6);
    put_ul(*region, DCM_RegionLocationMaxX1, 100 + k);
    put_ul(*region, DCM_RegionLocationMaxY1, 200 + k);
  }
  ds.putAndInsertString(DCM_PhysiciansOfRecord, "Top^Level");
  // (0008,090C) is listed for deletion in kSettings and is also copied into a nested item below,
  // so this one attribute shows where listed deletion stops.
  ds.putAndInsertString(DcmTag(0x0008, 0x090C, EVR_PN), "Consulting^Physician");
  // Each private value comes with its creator element (gggg,0010) in the same odd group: 0029 at
  // the top, 0043 one level down and 0009 two levels down.
  ds.putAndInsertString(DcmTag(0x0029, 0x0010, EVR_LO), "VENDOR");
  ds.putAndInsertString(DcmTag(0x0029, 0x1001, EVR_LO), "PRIVATE-ID-1");
  DcmItem* procedure = add_item(ds, DCM_ReferencedPerformedProcedureStepSequence);
  procedure->putAndInsertString(DcmTag(0x0008, 0x090C, EVR_PN), "Nested^Physician");
  procedure->putAndInsertString(DCM_ReferencedSOPInstanceUID, "1.2.3.4");
  procedure->putAndInsertString(DcmTag(0x0043, 0x0010, EVR_LO), "VENDOR2");
  procedure->putAndInsertString(DcmTag(0x0043, 0x1002, EVR_LO), "NESTED-PRIVATE");
  // A second level of nesting, so removal of private attributes has to reach items inside items.
  DcmItem* deeper = add_item(*procedure, DCM_ReferencedImageSequence);
  deeper->putAndInsertString(DcmTag(0x0009, 0x0010, EVR_LO), "VENDOR3");
  deeper->putAndInsertString(DcmTag(0x0009, 0x1003, EVR_LO), "DEEP-PRIVATE");
}

// A standard sequence as a system that did not know it stores it: VR UN, one item in implicit VR
// little endian holding a reference and a private attribute.
void add_sequence_stored_as_un(DcmItem& ds) {
  const auto append = [](std::vector<std::uint8_t>& out, Uint16 group, Uint16 number, std::string value) {
    if (value.size() % 2) value.push_back(group == 0x0008 ? '\0' : ' ');
    const Uint32 length = static_cast<Uint32>(value.size());
    for (Uint32 v : {Uint32(group), Uint32(number)}) out.insert(out.end(), {Uint8(v), Uint8(v >> 8)});
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<Uint8>(length >> (8 * i)));
    out.insert(out.end(), value.begin(), value.end());
  };
  // The body comes to 8 + 8 bytes for the UID, 8 + 8 for the creator and 8 + 10 for "UN-PRIVATE":
  // 50 bytes in all.
  std::vector<std::uint8_t> body;
  append(body, 0x0008, 0x1155, "1.2.3.5");
  append(body, 0x0011, 0x0010, "VENDOR4");
  append(body, 0x0011, 0x1001, "UN-PRIVATE");
  // Four fixed bytes open the item and the body length follows as four little-endian bytes, 50
  // here, so the element's value is 58 bytes long.
  std::vector<std::uint8_t> item = {0xFE, 0xFF, 0x00, 0xE0};
  for (int i = 0; i < 4; ++i) item.push_back(static_cast<Uint8>(body.size() >> (8 * i)));
  item.insert(item.end(), body.begin(), body.end());
  // The bytes go in as an OB/OW element with a standard sequence's tag but VR UN, so nothing in
  // the dataset marks them as an item; the identifiers test checks that the conversion still finds
  // the reference inside and drops the private values.
  auto* element = new DcmOtherByteOtherWord(DcmTag(DCM_ReferencedStudySequence, EVR_UN));
  element->putUint8Array(item.data(), static_cast<unsigned long>(item.size()));
  ds.insert(element, OFTrue);
}

// findAndGetOFStringArray joins all values with backslashes, so multi-valued attributes such as
// Image Type compare as one string; a missing attribute leaves the value empty and gives "".
std::string text_of(DcmItem& item, const DcmTagKey& tag) {
  OFString value;
  item.findAndGetOFStringArray(tag, value);
  return value.c_str();
}

// The cut of every frame of an interleaved image.
std::vector<std::uint8_t> cut_frames(const Image& image, int x0, int y0, int x1, int y1, int spp) {
  std::vector<std::uint8_t> out;
  // One byte per sample for 8-bit images, two for 16-bit. A row takes columns × spp × bytes, and
  // row y of frame f starts at (f × rows + y) rows into the data. The cut must lie inside the
  // frame: callers clip the bottom edge themselves, as the JPEG test passes 16 for a crop that
  // reaches row 40. Example: 20 columns, spp 1, 8 bits, x0 1, x1 11 copies 10 bytes from offset 1
  // of each 20-byte row.
  const int bytes = image.bits_allocated / 8;
  const std::size_t row = static_cast<std::size_t>(image.columns) * spp * bytes;
  for (int f = 0; f < image.frames; ++f) {
    for (int y = y0; y < y1; ++y) {
      const std::uint8_t* p = image.pixels.data() + (static_cast<std::size_t>(f) * image.rows + y) * row +
                              static_cast<std::size_t>(x0) * spp * bytes;
      out.insert(out.end(), p, p + static_cast<std::size_t>(x1 - x0) * spp * bytes);
    }
  }
  return out;
}

std::vector<std::vector<std::uint8_t>> fragments_of(DcmDataset& ds,
                                                    std::vector<std::uint8_t>* offset_table = nullptr) {
  DcmElement* element = nullptr;
  ds.findAndGetElement(DCM_PixelData, element);
  auto* pixel_data = dynamic_cast<DcmPixelData*>(element);
  DcmPixelSequence* sequence = nullptr;
  std::vector<std::vector<std::uint8_t>> out;
  // No fragments are returned when Pixel Data is missing or has no JPEG baseline encapsulated
  // representation.
  if (!pixel_data || pixel_data->getEncapsulatedRepresentation(EXS_JPEGProcess1, nullptr, sequence).bad())
    return out;
  for (unsigned long i = 0; i < sequence->card(); ++i) {
    DcmPixelItem* item = nullptr;
    sequence->getItem(item, i);
    Uint8* bytes = nullptr;
    item->getUint8Array(bytes);
    std::vector<std::uint8_t> v(bytes, bytes + item->getLength());
    // Item 0 is the Basic Offset Table, handed back separately on request; the items after it are
    // returned in order, and the tests compare them to the frames one to one.
    if (i == 0) {
      if (offset_table) *offset_table = v;
    } else {
      out.push_back(v);
    }
  }
  return out;
}

// Each test gets a fresh temporary folder with a batch folder "anonymized_P17" inside it, where
// outputs go, and it sees every console line in lines_ in the order it was logged.
class Conversion : public ::testing::Test {
 protected:
  void SetUp() override {
    // Codecs are registered before any source is written or converted, since several tests save
    // and decode JPEG and RLE data through DCMTK.
    fixtures::register_all_codecs();
    // sink_ serves as the context handed to the sink; TearDown removes the sink, so no line logged
    // after a test reaches a fixture that no longer exists.
    set_console_sink(&sink_, [this](const QString& line) { lines_.push_back(line); });
    batch_ = dir_.filePath(QStringLiteral("anonymized_P17"));
    QDir().mkpath(batch_);
  }
  void TearDown() override { clear_console_sink(); }

  QString write_source(const char* name, DcmFileFormat& file, E_TransferSyntax xfer) {
    const QString path = dir_.filePath(QString::fromLatin1(name) + ".dcm");
    EXPECT_TRUE(fixtures::save(file, path.toStdString(), xfer));
    return path;
  }
  // A fixture image plus the clinical attributes, written in explicit VR little endian unless
  // another syntax is given.
  QString source(const char* name, const Image& image, E_TransferSyntax xfer = EXS_LittleEndianExplicit) {
    auto file = fixtures::make_file(image);
    add_clinical_attributes(*file->getDataset());
    return write_source(name, *file, xfer);
  }
  // The settings are parsed afresh on each call and the settings-store overload of anonymize_file
  // runs with the label "CFV-L" and the prefix "anonymized_P17", so the output is
  // batch_/anonymized_P17_<number text>_CFV-L.dcm; tests that keep several outputs pass distinct
  // numbers.
  AnonymizeResult convert(const QString& path, const QString& settings_text, int x0, int y0, int x1, int y1,
                          long long number = 1, const ConversionOptions& options = {}) {
    const SettingsStore settings = settings_from(settings_text);
    return anonymize_file(settings, path, QStringLiteral("CFV-L"), number, batch_,
                          QStringLiteral("anonymized_P17"), x0, y0, x1, y1, options);
  }
  std::unique_ptr<DcmFileFormat> read_output(const AnonymizeResult& result) {
    // EXPECT rather than ASSERT, so a failed conversion is recorded with its error text and the
    // read is still attempted; callers that go on to dereference the result check it first.
    EXPECT_TRUE(result.written) << result.error.toStdString();
    return dicom::read_full(result.output_filename.toStdString());
  }
  // Index of the first console line that ends with `text`, or -1.
  int line_index(const QString& text) const {
    // Matching on the end of the line skips whatever the logger puts before the message, such as
    // the level.
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (lines_[i].endsWith(text)) return static_cast<int>(i);
    }
    return -1;
  }

  // QTemporaryDir deletes its folder, with every source and output in it, when the fixture is
  // destroyed.
  QTemporaryDir dir_;
  QString batch_;
  QObject sink_;
  // Tests that check the lines of one conversion at a time clear this first.
  std::vector<QString> lines_;
};

}  // namespace

TEST(ConversionNames, FileNumberTextStemAndPath) {
  const std::pair<long long, const char*> numbers[] = {
      {1, "0_001"},    {42, "0_042"},     {999, "0_999"},        {1000, "1_000"},
      {1234, "1_234"}, {12345, "12_345"}, {1234567, "1_234_567"}};
  // Numbers are grouped by threes with underscores and always show at least "0_" and three digits:
  // 42 gives "0_042", 1000 gives "1_000", 1234567 gives "1_234_567".
  for (const auto& [number, text] : numbers) EXPECT_EQ(file_number_text(number), QString::fromLatin1(text));
  EXPECT_EQ(output_name_stem(QStringLiteral("anonymized_P17"), 1, QStringLiteral("CFV-L")),
            QStringLiteral("anonymized_P17_0_001_CFV-L"));
  // The joined path comes back with native separators, so on Windows the expected path has
  // backslashes.
  EXPECT_EQ(
      output_file_path(QStringLiteral("/out/anonymized_P17"), QStringLiteral("anonymized_P17_0_001_CFV-L")),
      QDir::toNativeSeparators(QStringLiteral("/out/anonymized_P17/anonymized_P17_0_001_CFV-L.dcm")));
}

TEST_F(Conversion, JpegModeCutsReencodesAndDescribesTheFrames) {
  const Image image = rgb_image(3);
  const QString path = source("rgb", image);
  const std::vector<std::uint8_t> source_bytes = fixtures::read_bytes(path.toStdString());
  // x0 2, y0 3, x1 18, y1 40: the bottom edge lies beyond the 16 rows.
  const AnonymizeResult result = convert(path, QString::fromLatin1(kSettings), 2, 3, 18, 40);
  auto out = read_output(result);
  DcmDataset& ds = *out->getDataset();
  DcmMetaInfo& meta = *out->getMetaInfo();

  EXPECT_EQ(result.output_filename, QDir::toNativeSeparators(batch_ + "/anonymized_P17_0_001_CFV-L.dcm"));
  // The UID 1.2.840.10008.1.2.4.50 is JPEG baseline; an RGB source comes out as YBR_FULL_422 and
  // is marked lossy with method ISO_10918_1.
  EXPECT_EQ(text_of(meta, DCM_TransferSyntaxUID), "1.2.840.10008.1.2.4.50");
  EXPECT_EQ(text_of(ds, DCM_PhotometricInterpretation), "YBR_FULL_422");
  EXPECT_EQ(text_of(ds, DCM_LossyImageCompression), "01");
  EXPECT_EQ(text_of(ds, DCM_LossyImageCompressionMethod), "ISO_10918_1");
  EXPECT_EQ(text_of(ds, DCM_ImageType), "DERIVED\\SECONDARY\\LOSSY\\CROPPED\\COMPRESSED");
  EXPECT_EQ(text_of(ds, DCM_NumberOfFrames), "3");
  // The cut runs from row 3 to the frame's last row, 16 − 3 = 13 rows, and from column 2 to 18, 16
  // columns.
  EXPECT_EQ(text_of(ds, DCM_Rows), "13");
  EXPECT_EQ(text_of(ds, DCM_Columns), "16");
  EXPECT_EQ(text_of(ds, DCM_SamplesPerPixel), "3");
  EXPECT_EQ(text_of(ds, DCM_PlanarConfiguration), "0");
  // The region takes the rectangle's size, not the cut's.
  DcmItem* region = nullptr;
  ASSERT_TRUE(ds.findAndGetSequenceItem(DCM_SequenceOfUltrasoundRegions, region, 0).good());
  // 16 and 37 are x1 − x0 = 18 − 2 and y1 − y0 = 40 − 3, taken before any clipping.
  EXPECT_EQ(text_of(*region, DCM_RegionLocationMaxX1) + "," + text_of(*region, DCM_RegionLocationMaxY1),
            "16,37");

  // One baseline JPEG stream per frame at the configured quality, offsets that point at them.
  std::vector<std::uint8_t> table;
  const auto fragments = fragments_of(ds, &table);
  ASSERT_EQ(fragments.size(), 3u);
  // One 32-bit offset per frame: 3 × 4 = 12 bytes.
  ASSERT_EQ(table.size(), 12u);
  // The expected cut clips the bottom edge to the frame's 16 rows.
  const std::vector<std::uint8_t> cut = cut_frames(image, 2, 3, 18, 16, 3);
  std::uint32_t offset = 0;
  for (std::size_t k = 0; k < 3; ++k) {
    std::uint32_t stored = 0;
    std::memcpy(&stored, &table[k * 4], 4);
    EXPECT_EQ(stored, offset);
    // Each offset is the previous one plus an 8-byte item header and the previous fragment's
    // length: frame 0 at 0, frame 1 at 8 plus the length of fragment 0.
    offset += static_cast<std::uint32_t>(8 + fragments[k].size());
    EXPECT_EQ(fragments[k].size() % 2, 0u);
    // Frame k of the cut starts k × 13 rows × 16 columns × 3 samples in; encoding it at 85 with
    // the same encoder and padding to even length must give the stored fragment byte for byte.
    auto expected = dicom::jpeg_encode8(cut.data() + k * 13 * 16 * 3, 13, 16, 16 * 3, 3, 85);
    if (expected.size() % 2) expected.push_back(0);
    EXPECT_EQ(fragments[k], expected) << "frame " << k;
  }

  // DCMTK decodes the file again to the cut frames, within JPEG's tolerance.
  DcmDataset copy(ds);
  // The copy is decompressed so that the output dataset itself stays encapsulated; a mean absolute
  // error below 3 per sample allows for JPEG's loss.
  ASSERT_TRUE(copy.chooseRepresentation(EXS_LittleEndianExplicit, nullptr).good());
  const Uint8* samples = nullptr;
  ASSERT_TRUE(copy.findAndGetUint8Array(DCM_PixelData, samples).good());
  double sum = 0;
  for (std::size_t i = 0; i < cut.size(); ++i) sum += std::abs(int(samples[i]) - int(cut[i]));
  EXPECT_LT(sum / cut.size(), 3.0);

  // Console lines in the order of the steps; the source is untouched.
  const int read = line_index("read frames for fileNo: 1");
  const int crop = line_index("start crop image for fileNo: 1");
  const int encapsulate = line_index("encapsulate finish for fileNo: 1");
  const int saved = line_index("New cropped file saved as: " + result.output_filename);
  EXPECT_GE(line_index("DEBUG - start anonymization for fileNo: 1"), 0);
  EXPECT_GE(read, 0);
  EXPECT_LT(read, crop);
  EXPECT_LT(crop, encapsulate);
  EXPECT_LT(encapsulate, saved);
  // The source must still hold exactly the bytes it had before the conversion.
  EXPECT_EQ(fixtures::read_bytes(path.toStdString()), source_bytes);
}

TEST_F(Conversion, DamagedHeaderBytesStillGiveAWholeFile) {
  struct WholeCase {
    const char* name;
    std::function<QString()> make_source;
    int frames;
    const char* debug_line = nullptr;  // a line the conversion must log
  };
  const WholeCase cases[] = {
      // Damaged VR bytes leave Number of Frames as UN; its text says 40, not 0x34.
      {"number_of_frames_with_damaged_vr",
       [this] {
         const QString p = source("damaged_vr", grey_image(40));
         EXPECT_TRUE(fixtures::set_vr_bytes(p.toStdString(), DCM_NumberOfFrames, "iS"));
         return p;
       },
       40},
      // An element of group 0000 in the source's file meta stays out of the output's.
      {"stray_group_0000_element_in_file_meta",
       [this] {
         const QString p = source("stray_meta", grey_image(2));
         // Inside the meta group, after (0002,0000), whose length now counts it.
         std::vector<std::uint8_t> bytes = fixtures::read_bytes(p.toStdString());
         // 14 bytes: one explicit-VR LO element of (0000,0013), as checked just below, with a
         // 6-byte value.
         const std::uint8_t stray[] = {0x00, 0x00, 0x13, 0x00, 'L', 'O', 6, 0, 'S', 'T', 'R', 'A', 'Y', ' '};
         // The 128-byte preamble and "DICM" take 132 bytes, and (0002,0000) has an 8-byte header,
         // so its four-byte value lies at 140 to 143; the element goes in at 144, and the value's
         // first byte, its low byte in little endian, is raised by the 14 inserted bytes.
         bytes.insert(bytes.begin() + 144, std::begin(stray), std::end(stray));
         bytes[140] = static_cast<std::uint8_t>(bytes[140] + sizeof stray);
         std::ofstream(p.toStdString(), std::ios::binary)
             .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
         // DCMTK keeps the stray element in the meta group when reading, so the check after
         // conversion tests the conversion rather than the reader.
         auto read = dicom::read_full(p.toStdString());
         EXPECT_TRUE(read->getMetaInfo()->tagExists(DcmTagKey(0x0000, 0x0013)));
         return p;
       },
       2},
      // Bytes between the end of a JPEG scan's data and its end marker change no sample: a debug
      // line, not a failure. The frames are 8 rows high: the cut reaches their end.
      {"jpeg_bytes_after_the_scan",
       [this] {
         Image image = grey_image(2);
         image.rows = 8;
         image.pixels = fixtures::interleaved(2, image.rows, image.columns, 1, 8);
         auto f = fixtures::make_file(image);
         std::vector<std::vector<std::uint8_t>> streams;
         for (int k = 0; k < 2; ++k) {
           streams.push_back(fixtures::encode_jpeg(image.pixels.data() + k * image.rows * image.columns,
                                                   image.rows, image.columns, 1, 90));
         }
         // Sixteen 0x5A bytes go in just before the stream's last two bytes, its end marker.
         streams[1].insert(streams[1].end() - 2, 16, 0x5A);
         fixtures::put_encapsulated(*f, EXS_JPEGProcess1, streams);
         return write_source("bytes_after_the_scan", *f, EXS_JPEGProcess1);
       },
       2, "DEBUG - frame 2 decoded with a warning: Corrupt JPEG data: 9 extraneous bytes before marker 0xd9"},
  };
  for (const WholeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // One crop for every case, 10 columns by 8 rows from the corner, so each source has to be at
    // least that big.
    const AnonymizeResult result = convert(c.make_source(), QString::fromLatin1(kSettings), 0, 0, 10, 8);
    auto out = read_output(result);
    ASSERT_TRUE(out);
    if (c.debug_line) EXPECT_GE(line_index(QString::fromLatin1(c.debug_line)), 0);
    DcmElement* count = nullptr;
    ASSERT_TRUE(out->getDataset()->findAndGetElement(DCM_NumberOfFrames, count).good());
    // Number of Frames must come out with VR IS even where the source held it as UN.
    EXPECT_EQ(count->ident(), EVR_IS);
    EXPECT_EQ(text_of(*out->getDataset(), DCM_NumberOfFrames), std::to_string(c.frames));
    dicom::FrameDecoder decoder(*out->getDataset());
    EXPECT_EQ(decoder.frame_count(), c.frames);
    EXPECT_EQ(decoder.layout().rows, 8);
    EXPECT_EQ(decoder.layout().columns, 10);
    // Every file meta element must be of group 0002, so the stray group 0000 element is gone.
    for (unsigned long i = 0; i < out->getMetaInfo()->card(); ++i) {
      EXPECT_EQ(out->getMetaInfo()->getElement(i)->getGTag(), 0x0002);
    }
  }
}

TEST_F(Conversion, WrittenFileIsReadBackAndComparedWithWhatWasMeant) {
  const AnonymizeResult result =
      convert(source("grey", grey_image(2)), QString::fromLatin1(kSettings), 0, 0, 10, 8);
  ASSERT_TRUE(result.written);
  const std::filesystem::path written = result.output_filename.toStdString();
  // The fields are transfer syntax, frames, rows and columns, as the cases show: 2, 8, 10 is two
  // frames of 10 × 8.
  const WrittenFile meant{UID_JPEGProcess1TransferSyntax, 2, 8, 10};
  // An empty string means the file matches what was meant.
  EXPECT_EQ(check_written_file(written, meant), "");
  const std::filesystem::path cut = dir_.filePath("cut.dcm").toStdString();
  std::filesystem::copy_file(written, cut);
  // Dropping the last 40 bytes of the copy makes it unreadable, which is reported instead of a
  // comparison.
  std::filesystem::resize_file(cut, std::filesystem::file_size(cut) - 40);
  struct CheckCase {
    const char* name;
    std::filesystem::path path;
    WrittenFile expected;
    const char* difference;
  };
  const CheckCase cases[] = {
      {"other_syntax", written, {UID_LittleEndianExplicitTransferSyntax, 2, 8, 10}, "transfer syntax"},
      {"more_frames", written, {UID_JPEGProcess1TransferSyntax, 3, 8, 10}, "2 frames of 10x8 where 3 frames"},
      {"other_rows", written, {UID_JPEGProcess1TransferSyntax, 2, 9, 10}, "where 2 frames of 10x9"},
      {"other_columns", written, {UID_JPEGProcess1TransferSyntax, 2, 8, 11}, "where 2 frames of 11x8"},
      {"file_cut_short", cut, meant, "cannot read"},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string difference = check_written_file(c.path, c.expected);
    EXPECT_NE(difference.find(c.difference), std::string::npos) << difference;
  }
}

TEST_F(Conversion, IdentifiersRegionRemovalAndFileMeta) {
  auto source_file = fixtures::make_file(grey_image(1));
  add_clinical_attributes(*source_file->getDataset());
  add_sequence_stored_as_un(*source_file->getDataset());
  const QString path = write_source("grey", *source_file, EXS_LittleEndianExplicit);
  // This overload takes the application state and records the output folder in output_directory2;
  // numbers 1 and 2 give two outputs to compare.
  AppState state;
  state.config = settings_from(QString::fromLatin1(kSettings));
  anonymize_file(state, path, QStringLiteral("CFV-L"), 1, batch_, QStringLiteral("anonymized_P17"), 0, 0, 10,
                 8);
  anonymize_file(state, path, QStringLiteral("CFV-L"), 2, batch_, QStringLiteral("anonymized_P17"), 0, 0, 10,
                 8);
  EXPECT_EQ(state.output_directory2, batch_);
  auto first = dicom::read_full((batch_ + "/anonymized_P17_0_001_CFV-L.dcm").toStdString());
  auto second = dicom::read_full((batch_ + "/anonymized_P17_0_002_CFV-L.dcm").toStdString());
  auto original = dicom::read_full(path.toStdString());
  DcmDataset& ds = *first->getDataset();
  DcmMetaInfo& meta = *first->getMetaInfo();

  // New UIDs, a study and a series of its own for every file; file meta follows them.
  for (const DcmTagKey& tag : {DCM_SOPInstanceUID, DCM_StudyInstanceUID, DCM_SeriesInstanceUID}) {
    EXPECT_NE(text_of(ds, tag), text_of(*original->getDataset(), tag));
    EXPECT_NE(text_of(ds, tag), text_of(*second->getDataset(), tag));
    // 64 characters is the longest value a UI attribute may hold.
    EXPECT_LE(text_of(ds, tag).size(), 64u);
  }
  EXPECT_EQ(text_of(meta, DCM_MediaStorageSOPInstanceUID), text_of(ds, DCM_SOPInstanceUID));
  // The Media Storage SOP Class is ultrasound image storage, and the implementation UID and
  // version name are DCMTK's own.
  EXPECT_EQ(text_of(meta, DCM_MediaStorageSOPClassUID), UID_UltrasoundImageStorage);
  EXPECT_EQ(text_of(meta, DCM_ImplementationClassUID), OFFIS_IMPLEMENTATION_CLASS_UID);
  EXPECT_EQ(text_of(meta, DCM_ImplementationVersionName), OFFIS_DTK_IMPLEMENTATION_VERSION_NAME);

  // The first region takes the cut's size; the second is left alone.
  DcmItem* region = nullptr;
  ASSERT_TRUE(ds.findAndGetSequenceItem(DCM_SequenceOfUltrasoundRegions, region, 0).good());
  // The source region started at 5,6; the rewritten one starts at 0,0 and ends at the crop's 10 ×
  // 8.
  EXPECT_EQ(text_of(*region, DCM_RegionLocationMinX0) + "," + text_of(*region, DCM_RegionLocationMinY0) +
                "," + text_of(*region, DCM_RegionLocationMaxX1) + "," +
                text_of(*region, DCM_RegionLocationMaxY1),
            "0,0,10,8");
  ASSERT_TRUE(ds.findAndGetSequenceItem(DCM_SequenceOfUltrasoundRegions, region, 1).good());
  // 101 is the second source region's own maximum, unchanged.
  EXPECT_EQ(text_of(*region, DCM_RegionLocationMaxX1), "101");

  // Listed attributes go at the top level only ("0008,0090C" names (0008,090C)); private ones
  // go at every depth.
  EXPECT_TRUE(original->getDataset()->tagExists(DcmTagKey(0x0008, 0x090C)));
  EXPECT_FALSE(ds.tagExists(DcmTagKey(0x0008, 0x090C)));
  EXPECT_FALSE(ds.tagExists(DCM_PatientName));
  EXPECT_FALSE(ds.tagExists(DCM_StudyDate));
  EXPECT_TRUE(ds.tagExists(DCM_PhysiciansOfRecord));
  DcmItem* procedure = nullptr;
  ASSERT_TRUE(ds.findAndGetSequenceItem(DCM_ReferencedPerformedProcedureStepSequence, procedure, 0).good());
  EXPECT_EQ(text_of(*procedure, DcmTagKey(0x0008, 0x090C)), "Nested^Physician");
  for (const DcmTagKey& tag :
       {DcmTagKey(0x0029, 0x0010), DcmTagKey(0x0029, 0x1001), DcmTagKey(0x0043, 0x1002),
        DcmTagKey(0x0009, 0x1003), DcmTagKey(0x0011, 0x1001)}) {
    // With OFTrue, tagExists also searches nested items; each private value, the one inside the
    // UN-stored sequence included, is in the source and gone from the output.
    EXPECT_TRUE(original->getDataset()->tagExists(tag, OFTrue)) << tag.toString().c_str();
    EXPECT_FALSE(ds.tagExists(tag, OFTrue)) << tag.toString().c_str();
  }
  // Standard values inside sequences survive the removal.
  EXPECT_TRUE(ds.tagExists(DCM_ReferencedSOPInstanceUID, OFTrue));
  // A sequence stored as UN is searched like any other.
  const std::vector<std::uint8_t> written =
      fixtures::read_bytes(batch_.toStdString() + "/anonymized_P17_0_001_CFV-L.dcm");
  // The raw bytes are searched as well, so the private text cannot survive as an unparsed UN
  // value; std::end minus one leaves out the literal's terminating NUL.
  EXPECT_EQ(std::search(written.begin(), written.end(), std::begin("UN-PRIVATE"), std::end("UN-PRIVATE") - 1),
            written.end());
  DcmItem* reference = nullptr;
  ASSERT_TRUE(ds.findAndGetSequenceItem(DCM_ReferencedStudySequence, reference, 0).good());
  // The reference item reads back as a sequence item with its standard value intact.
  EXPECT_EQ(text_of(*reference, DCM_ReferencedSOPInstanceUID), "1.2.3.5");

  // "keep": the stem is the new Patient ID.
  EXPECT_EQ(text_of(ds, DCM_PatientID), "anonymized_P17_0_001_CFV-L");
  EXPECT_EQ(text_of(*second->getDataset(), DCM_PatientID), "anonymized_P17_0_002_CFV-L");
}

namespace {

// A Referenced Instance Sequence of `items` items, each with its Referenced SOP Instance UID
// "1.2.<k>", a private creator and a private value; every thousandth item and the last one also
// hold a private sequence and a standard sequence whose item holds private values.
void add_many_items(DcmItem& ds, long items) {
  // The sequence is built whole and inserted at the end, replacing any existing one, and the
  // dataset owns it. With items = 1001 the extra content goes into items 0 and 1000, the latter
  // both a thousandth and the last; with items = 2 into items 0 and 1.
  auto* sequence = new DcmSequenceOfItems(DCM_ReferencedInstanceSequence);
  for (long k = 0; k < items; ++k) {
    auto* item = new DcmItem();
    item->putAndInsertString(DCM_ReferencedSOPInstanceUID, ("1.2." + std::to_string(k)).c_str());
    item->putAndInsertString(DcmTag(0x0029, 0x0010, EVR_LO), "VENDOR");
    item->putAndInsertString(DcmTag(0x0029, 0x1001, EVR_LO), ("P-" + std::to_string(k)).c_str());
    if (k % 1000 == 0 || k == items - 1) {
      item->putAndInsertString(DcmTag(0x0031, 0x0010, EVR_LO), "VENDOR2");
      // A private sequence of group 0031 whose item holds only a standard value: the conversion
      // must drop the whole sequence, standard content and all.
      auto* hidden_sequence = new DcmSequenceOfItems(DcmTag(0x0031, 0x1010, EVR_SQ));
      auto* hidden = new DcmItem();
      hidden->putAndInsertString(DCM_ReferencedSOPInstanceUID, "IN-A-PRIVATE-SEQUENCE");
      hidden_sequence->append(hidden);
      item->insert(hidden_sequence);
      // add_item creates this item's standard image sequence on first use.
      DcmItem* image = add_item(*item, DCM_ReferencedImageSequence);
      image->putAndInsertString(DCM_ReferencedSOPClassUID, "1.2.840.10008.5.1.4.1.1.6.1");
      image->putAndInsertString(DcmTag(0x0033, 0x0010, EVR_LO), "VENDOR3");
      image->putAndInsertString(DcmTag(0x0033, 0x1001, EVR_LO), "DEEP-PRIVATE");
    }
    sequence->append(item);
  }
  ds.insert(sequence, OFTrue);
}

// The elements of odd groups in `item`, at every depth.
long private_elements(DcmItem& item) {
  // Odd group numbers mark private attributes, creators included; items of every sequence are
  // counted by recursion, so elements inside private sequences count as well.
  long count = 0;
  dicom::for_each_element(item, [&](DcmElement& element) {
    if (element.getGTag() & 1) ++count;
    if (auto* sequence = dynamic_cast<DcmSequenceOfItems*>(&element))
      dicom::for_each_item(*sequence, [&](DcmItem& nested) { count += private_elements(nested); });
  });
  return count;
}

}  // namespace

TEST_F(Conversion, PrivateAttributesGoFromEveryItemOfLongSequences) {
  long long number = 0;
  // An empty sequence, one item that is both first and last, two, one past a thousand, and a long
  // one; the number rises each time so every output has its own name.
  for (const long items : {0L, 1L, 2L, 1001L, 100000L}) {
    SCOPED_TRACE(items);
    auto source_file = fixtures::make_file(grey_image(1));
    add_many_items(*source_file->getDataset(), items);
    const QString path = write_source("many_items", *source_file, EXS_LittleEndianExplicit);
    const AnonymizeResult result = convert(path, QString::fromLatin1(kSettings), 0, 0, 10, 8, ++number);
    auto output = read_output(result);
    ASSERT_TRUE(output);
    DcmDataset& ds = *output->getDataset();
    EXPECT_EQ(private_elements(ds), 0);
    DcmSequenceOfItems* sequence = nullptr;
    ASSERT_TRUE(ds.findAndGetSequence(DCM_ReferencedInstanceSequence, sequence).good());
    // The sequence stays even with no items, and every item is kept.
    ASSERT_EQ(sequence->card(), static_cast<unsigned long>(items));
    long k = 0;
    dicom::for_each_item(*sequence, [&](DcmItem& item) {
      EXPECT_EQ(text_of(item, DCM_ReferencedSOPInstanceUID), "1.2." + std::to_string(k));
      const bool nested = k % 1000 == 0 || k == items - 1;
      // The standard sequence stays, with its item's standard value; the private one goes whole.
      DcmItem* image = nullptr;
      EXPECT_EQ(item.findAndGetSequenceItem(DCM_ReferencedImageSequence, image, 0).good(), nested);
      if (image) EXPECT_EQ(text_of(*image, DCM_ReferencedSOPClassUID), "1.2.840.10008.5.1.4.1.1.6.1");
      // An item keeps only its UID, plus the image sequence where one was added: 2 elements or 1.
      EXPECT_EQ(item.card(), nested ? 2u : 1u);
      ++k;
    });
    const std::vector<std::uint8_t> written = fixtures::read_bytes(result.output_filename.toStdString());
    // "VENDOR" also matches "VENDOR2" and "VENDOR3", so one search covers every creator.
    for (const std::string secret : {"IN-A-PRIVATE-SEQUENCE", "DEEP-PRIVATE", "VENDOR"}) {
      EXPECT_EQ(std::search(written.begin(), written.end(), secret.begin(), secret.end()), written.end())
          << secret;
    }
  }
}

TEST_F(Conversion, RemovingPrivateAttributesTakesTimeInTheItemCountNotItsSquare) {
  // Each item used to be reached from the start of its sequence.
  const auto conversion = [this](long n) {
    auto source_file = fixtures::make_file(grey_image(1));
    add_many_items(*source_file->getDataset(), n);
    const QString path = write_source("timed", *source_file, EXS_LittleEndianExplicit);
    // Each call writes a source of n items, uses n as the file number, and times only the
    // conversion; grows_linearly receives this function and 20000.
    return test_support::seconds_of(
        [&] { EXPECT_TRUE(convert(path, QString::fromLatin1(kSettings), 0, 0, 10, 8, n).written); });
  };
  EXPECT_TRUE(test_support::grows_linearly(conversion, 20000));
}

TEST_F(Conversion, IconImageKeepsItsOwnPixelDataInAJpegFile) {
  auto file = fixtures::make_file(grey_image(2));
  // The icon item carries its own complete pixel module and one frame of Pixel Data, while the
  // main image has two frames.
  DcmItem* icon = add_item(*file->getDataset(), DCM_IconImageSequence);
  const Image small = grey_image(1);
  icon->putAndInsertUint16(DCM_SamplesPerPixel, 1);
  icon->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
  icon->putAndInsertUint16(DCM_Rows, static_cast<Uint16>(small.rows));
  icon->putAndInsertUint16(DCM_Columns, static_cast<Uint16>(small.columns));
  icon->putAndInsertUint16(DCM_BitsAllocated, 8);
  icon->putAndInsertUint16(DCM_BitsStored, 8);
  icon->putAndInsertUint16(DCM_HighBit, 7);
  icon->putAndInsertUint16(DCM_PixelRepresentation, 0);
  icon->putAndInsertUint8Array(DCM_PixelData, small.pixels.data(),
                               static_cast<unsigned long>(small.pixels.size()));
  const QString path = write_source("icon", *file, EXS_LittleEndianExplicit);
  auto out = read_output(convert(path, QString::fromLatin1(kSettings), 0, 0, 8, 8));
  ASSERT_TRUE(out);
  // The output's frame at index 1, its second, decodes to the crop's 8 rows, so the icon's Pixel
  // Data was not taken for the image's.
  EXPECT_EQ(dicom::decode_frame(*out->getDataset(), 1).rows, 8);
}

TEST_F(Conversion, OutputPreambleIsZeroWhateverTheSourceHeld) {
  auto file = fixtures::make_file(grey_image(1));
  const QString path = write_source("preamble", *file, EXS_LittleEndianExplicit);
  // A program header and a TIFF header in the source's preamble.
  std::vector<std::uint8_t> bytes = fixtures::read_bytes(path.toStdString());
  ASSERT_GT(bytes.size(), 132u);
  // Every preamble byte is made non-zero, 0x80 to 0xBF, before the two headers are copied in.
  for (int i = 0; i < 128; ++i) bytes[i] = static_cast<std::uint8_t>(0x80 + i % 64);
  std::memcpy(bytes.data(), "MZ", 2);
  std::memcpy(bytes.data() + 64, "II*\0", 4);
  {
    std::ofstream out(path.toStdString(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // DCMTK must still read the altered source, so the conversion works on a readable file.
  ASSERT_TRUE(dicom::read_full(path.toStdString()));

  long long number = 1;
  // Both modes, with numbers 1 and 2 so that the two outputs differ.
  for (const char* jpeg : {"yes", "no"}) {
    const AnonymizeResult result =
        convert(path, settings_with("convert_all_to_jpeg", jpeg), 0, 0, 8, 8, number++);
    ASSERT_TRUE(result.written) << jpeg << ": " << result.error.toStdString();
    const std::vector<std::uint8_t> written = fixtures::read_bytes(result.output_filename.toStdString());
    ASSERT_GT(written.size(), 132u);
    // The output's first 128 bytes must all be zero, with "DICM" right after them.
    EXPECT_EQ(std::count(written.begin(), written.begin() + 128, 0), 128) << jpeg;
    EXPECT_EQ(std::string(written.begin() + 128, written.begin() + 132), "DICM") << jpeg;
  }
}

TEST_F(Conversion, PatientIdDeletedAndMissingRegionLogged) {
  auto file = fixtures::make_file(grey_image(1));  // no region sequence
  const QString path = write_source("plain", *file, EXS_LittleEndianExplicit);
  const AnonymizeResult result = convert(path, settings_with("patient_s_ID", "delete"), 0, 0, 5, 5);
  auto out = read_output(result);
  EXPECT_FALSE(out->getDataset()->tagExists(DCM_PatientID));
  // A source without the region sequence is still converted; the absence is only logged at debug
  // level.
  EXPECT_GE(line_index("DEBUG - sequence_element Sequence of Ultrasound Regions (0018,6011) not found"), 0);
  // Missing key: removed too.
  const AnonymizeResult again = convert(path, settings_with("patient_s_ID", QString()), 0, 0, 5, 5, 2);
  EXPECT_FALSE(read_output(again)->getDataset()->tagExists(DCM_PatientID));
}

TEST_F(Conversion, AttributeTableOfBothModesForEachSourceKind) {
  struct ModeCase {
    const char* name;
    Image image;
    E_TransferSyntax xfer;
    const char* convert_all_to_jpeg;
    const char* transfer_syntax;
    const char* photometric;
    bool lossy;
    const char* image_type;
    int samples;
    int bits;
    bool exact;  // uncompressed output equal to the cut
  };
  const char* kJpeg = "1.2.840.10008.1.2.4.50";
  // Image Type expected whenever convert_all_to_jpeg is not "yes", even where the output is JPEG.
  const char* kKept = "DERIVED\\SECONDARY\\ABDOMINAL\\0001";
  const char* kLossy = "DERIVED\\SECONDARY\\LOSSY\\CROPPED\\COMPRESSED";
  // Only lowercase "yes" selects JPEG mode: "Yes" gives uncompressed output. Uncompressed mode
  // keeps an uncompressed little-endian source's syntax, explicit or implicit, and its 16 bits,
  // but big-endian, RLE and JPEG sources still come out as JPEG baseline, marked lossy; RGB is
  // then written as YBR_FULL_422, while MONOCHROME1 stays in either mode.
  const ModeCase cases[] = {
      {"explicit_grey_uncompressed", grey_image(2), EXS_LittleEndianExplicit, "no", "1.2.840.10008.1.2.1",
       "MONOCHROME2", false, kKept, 1, 8, true},
      {"implicit_grey_uncompressed", grey_image(1), EXS_LittleEndianImplicit, "no", "1.2.840.10008.1.2",
       "MONOCHROME2", false, kKept, 1, 8, true},
      {"explicit_rgb_uncompressed", rgb_image(2), EXS_LittleEndianExplicit, "no", "1.2.840.10008.1.2.1",
       "RGB", false, kKept, 3, 8, true},
      {"explicit_16_bit_uncompressed", grey_image(2, 16), EXS_LittleEndianExplicit, "no",
       "1.2.840.10008.1.2.1", "MONOCHROME2", false, kKept, 1, 16, true},
      {"capitalised_yes_is_uncompressed", grey_image(1), EXS_LittleEndianExplicit, "Yes",
       "1.2.840.10008.1.2.1", "MONOCHROME2", false, kKept, 1, 8, true},
      {"monochrome1_uncompressed", grey_image(1, 8, "MONOCHROME1"), EXS_LittleEndianExplicit, "no",
       "1.2.840.10008.1.2.1", "MONOCHROME1", false, kKept, 1, 8, true},
      {"monochrome1_jpeg", grey_image(1, 8, "MONOCHROME1"), EXS_LittleEndianExplicit, "yes", kJpeg,
       "MONOCHROME1", true, kLossy, 1, 8, false},
      {"big_endian_rgb_uncompressed_mode", rgb_image(2), EXS_BigEndianExplicit, "no", kJpeg, "YBR_FULL_422",
       true, kKept, 3, 8, false},
      {"rle_grey_uncompressed_mode", grey_image(2), EXS_RLELossless, "no", kJpeg, "MONOCHROME2", true, kKept,
       1, 8, false},
      {"big_endian_grey_jpeg", grey_image(2), EXS_BigEndianExplicit, "yes", kJpeg, "MONOCHROME2", true,
       kLossy, 1, 8, false},
      {"deflated_rgb_jpeg", rgb_image(1), EXS_DeflatedLittleEndianExplicit, "yes", kJpeg, "YBR_FULL_422",
       true, kLossy, 3, 8, false},
      {"jpeg_baseline_ybr_jpeg", rgb_image(2), EXS_JPEGProcess1, "yes", kJpeg, "YBR_FULL_422", true, kLossy,
       3, 8, false},
      {"jpeg_baseline_ybr_uncompressed_mode", rgb_image(2), EXS_JPEGProcess1, "no", kJpeg, "YBR_FULL_422",
       true, kKept, 3, 8, false},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = source(c.name, c.image, c.xfer);
    const AnonymizeResult result = convert(
        path, settings_with("convert_all_to_jpeg", QString::fromLatin1(c.convert_all_to_jpeg)), 1, 2, 11, 9);
    auto out = read_output(result);
    // read_output has already recorded the failure.
    if (!out) continue;
    DcmDataset& ds = *out->getDataset();
    EXPECT_EQ(text_of(*out->getMetaInfo(), DCM_TransferSyntaxUID), c.transfer_syntax);
    EXPECT_EQ(text_of(ds, DCM_PhotometricInterpretation), c.photometric);
    EXPECT_EQ(ds.tagExists(DCM_LossyImageCompression), c.lossy);
    EXPECT_EQ(ds.tagExists(DCM_LossyImageCompressionMethod), c.lossy);
    EXPECT_EQ(text_of(ds, DCM_ImageType), c.image_type);
    EXPECT_EQ(text_of(ds, DCM_SamplesPerPixel), std::to_string(c.samples));
    EXPECT_EQ(text_of(ds, DCM_BitsAllocated), std::to_string(c.bits));
    EXPECT_EQ(text_of(ds, DCM_Rows), "7");
    EXPECT_EQ(text_of(ds, DCM_Columns), "10");
    if (c.samples == 3) {
      EXPECT_EQ(text_of(ds, DCM_PlanarConfiguration), "0");
    }
    // Frames are counted from 0, so this decodes the last one.
    const dicom::Frame frame = dicom::decode_frame(ds, c.image.frames - 1);
    EXPECT_EQ(frame.rows, 7);
    if (c.exact) {
      const std::vector<std::uint8_t> cut = cut_frames(c.image, 1, 2, 11, 9, c.samples);
      const Uint8* data = nullptr;
      ASSERT_TRUE(ds.findAndGetUint8Array(DCM_PixelData, data).good());
      DcmElement* element = nullptr;
      ds.findAndGetElement(DCM_PixelData, element);
      // In the exact cases Pixel Data is exactly as long as the cut, with no added bytes, and
      // equal to it byte for byte.
      ASSERT_EQ(element->getLength(), cut.size());
      EXPECT_EQ(0, std::memcmp(data, cut.data(), cut.size()));
    }
  }
}

TEST_F(Conversion, OnePixelFramesAreReadAndWrittenInBothModes) {
  // One 8-bit sample per frame: the source's pixel data, or the cut's, ends in a pad byte.
  Image one_pixel;
  // A 1 × 1 image of value 77.
  one_pixel.rows = one_pixel.columns = 1;
  one_pixel.pixels = {77};
  struct OnePixelCase {
    const char* name;
    Image image;
    int x0, y0;
    const char* convert_all_to_jpeg;
  };
  const OnePixelCase cases[] = {
      {"one_pixel_source_uncompressed", one_pixel, 0, 0, "no"},
      {"one_pixel_source_jpeg", one_pixel, 0, 0, "yes"},
      {"one_pixel_cut_of_three_frames_uncompressed", grey_image(3), 4, 5, "no"},
  };
  long long number = 1;
  for (const OnePixelCase& c : cases) {
    SCOPED_TRACE(c.name);
    const AnonymizeResult result =
        convert(source(c.name, c.image),
                settings_with("convert_all_to_jpeg", QString::fromLatin1(c.convert_all_to_jpeg)), c.x0, c.y0,
                c.x0 + 1, c.y0 + 1, number++);
    EXPECT_TRUE(result.written) << result.error.toStdString();
    if (!result.written) continue;
    auto out = dicom::read_full(result.output_filename.toStdString());
    DcmDataset& ds = *out->getDataset();
    EXPECT_EQ(text_of(ds, DCM_Rows) + "x" + text_of(ds, DCM_Columns), "1x1");
    const std::vector<std::uint8_t> cut = cut_frames(c.image, c.x0, c.y0, c.x0 + 1, c.y0 + 1, 1);
    dicom::FrameDecoder decoder(ds);
    ASSERT_EQ(decoder.frame_count(), c.image.frames);
    for (int f = 0; f < c.image.frames; ++f) {
      const dicom::Frame frame = decoder.decode(f);
      ASSERT_EQ(frame.data.size(), 1u);
      // One byte per frame, so cut[f] is frame f's pixel; JPEG may be off by up to 3.
      EXPECT_NEAR(frame.data[0], cut[static_cast<std::size_t>(f)],
                  std::string(c.convert_all_to_jpeg) == "no" ? 0 : 3);
    }
  }
}

TEST_F(Conversion, ColourByPlaneSourceIsWrittenColourByPixelInBothModes) {
  const Image image = rgb_image(2);
  Image stored = image;
  stored.planar = 1;
  // The same samples rearranged colour by plane, with planar configuration 1.
  stored.pixels = fixtures::to_planar(image.pixels, image.frames, image.rows, image.columns);
  const QString path = source("planar", stored);
  const std::vector<std::uint8_t> cut = cut_frames(image, 1, 2, 11, 9, 3);
  for (const char* mode : {"no", "yes"}) {
    SCOPED_TRACE(mode);
    auto out = read_output(
        convert(path, settings_with("convert_all_to_jpeg", QString::fromLatin1(mode)), 1, 2, 11, 9));
    DcmDataset& ds = *out->getDataset();
    EXPECT_EQ(text_of(ds, DCM_PlanarConfiguration), "0");
    const dicom::Frame last = dicom::decode_frame(ds, 1);
    // The cut holds both frames, 2 × 10 × 7 × 3 bytes; the last frame is compared with its second
    // half.
    ASSERT_EQ(last.data.size() * 2, cut.size());
    double sum = 0;
    for (std::size_t i = 0; i < last.data.size(); ++i)
      sum += std::abs(int(last.data[i]) - int(cut[last.data.size() + i]));
    // Mean absolute error: none in uncompressed mode, at most 3 in JPEG mode.
    EXPECT_LE(sum / last.data.size(), std::string(mode) == "no" ? 0.0 : 3.0);
  }
}

TEST_F(Conversion, PaletteColourIsWrittenAsRgbInBothModes) {
  Image image;
  image.photometric = "PALETTE COLOR";
  // Indices cycle 0, 1, 2 over the pixels.
  for (int i = 0; i < image.rows * image.columns; ++i)
    image.pixels.push_back(static_cast<std::uint8_t>(i % 3));
  auto file = fixtures::make_file(image);
  DcmDataset& src = *file->getDataset();
  // Three entries, first mapped index 0, 16 bits per entry; the same descriptor goes to all four
  // tables, alpha included.
  const Uint16 descriptor[] = {3, 0, 16};
  // Index 0 maps to green, 1 to red, 2 to 0x8080, 0x4040, 0x2020; in 8 bits these give 0,255,0 /
  // 255,0,0 / 128,64,32, the bytes checked below.
  const Uint16 red[] = {0, 0xFFFF, 0x8080}, green[] = {0xFFFF, 0, 0x4040}, blue[] = {0, 0, 0x2020};
  const std::pair<DcmTagKey, const Uint16*> tables[] = {{DCM_RedPaletteColorLookupTableData, red},
                                                        {DCM_GreenPaletteColorLookupTableData, green},
                                                        {DCM_BluePaletteColorLookupTableData, blue}};
  for (const DcmTagKey& tag :
       {DCM_RedPaletteColorLookupTableDescriptor, DCM_GreenPaletteColorLookupTableDescriptor,
        DCM_BluePaletteColorLookupTableDescriptor, DCM_AlphaPaletteColorLookupTableDescriptor}) {
    auto* e = new DcmUnsignedShort(DcmTag(tag, EVR_US));
    e->putUint16Array(descriptor, 3);
    src.insert(e, OFTrue);
  }
  for (const auto& [tag, values] : tables) src.putAndInsertUint16Array(tag, values, 3);
  // An alpha table reusing blue's values, which must go as well.
  src.putAndInsertUint16Array(DCM_AlphaPaletteColorLookupTableData, blue, 3);
  const QString path = write_source("palette", *file, EXS_LittleEndianExplicit);
  for (const char* mode : {"yes", "no"}) {
    SCOPED_TRACE(mode);
    auto out = read_output(
        convert(path, settings_with("convert_all_to_jpeg", QString::fromLatin1(mode)), 0, 0, 6, 4));
    DcmDataset& ds = *out->getDataset();
    EXPECT_EQ(text_of(ds, DCM_PhotometricInterpretation),
              std::string(mode) == "yes" ? "YBR_FULL_422" : "RGB");
    EXPECT_EQ(text_of(ds, DCM_SamplesPerPixel), "3");
    EXPECT_EQ(text_of(ds, DCM_PlanarConfiguration), "0");
    // 8 bits allocated, 8 stored, high bit 7, joined as "887".
    EXPECT_EQ(text_of(ds, DCM_BitsAllocated) + text_of(ds, DCM_BitsStored) + text_of(ds, DCM_HighBit), "887");
    EXPECT_FALSE(ds.tagExists(DCM_RedPaletteColorLookupTableDescriptor));
    EXPECT_FALSE(ds.tagExists(DCM_BluePaletteColorLookupTableData));
    EXPECT_FALSE(ds.tagExists(DCM_AlphaPaletteColorLookupTableDescriptor));
    EXPECT_FALSE(ds.tagExists(DCM_AlphaPaletteColorLookupTableData));
    if (std::string(mode) == "no") {
      const Uint8* data = nullptr;
      ASSERT_TRUE(ds.findAndGetUint8Array(DCM_PixelData, data).good());
      const std::uint8_t first_pixels[] = {0, 255, 0, 255, 0, 0, 128, 64, 32};  // indices 0, 1, 2
      EXPECT_EQ(0, std::memcmp(data, first_pixels, 9));
    }
  }
}

TEST_F(Conversion, QualityFollowsTheSettingsAndThreadsChangeNothing) {
  const Image image = grey_image(9);
  const QString path = source("quality", image);
  const std::vector<std::uint8_t> cut = cut_frames(image, 0, 0, 12, 10, 1);
  struct QualityCase {
    QString settings;
    int quality;
  };
  // Quality is 100 when the user may not change the level or the key is absent, and
  // compression_level otherwise.
  const QualityCase cases[] = {
      {QString::fromLatin1(kSettings), 85},
      {settings_with("user_can_change_compression_level", "no"), 100},
      {settings_with("user_can_change_compression_level", QString()), 100},
      {settings_with("compression_level", "40"), 40},
  };
  for (const QualityCase& c : cases) {
    SCOPED_TRACE(c.quality);
    auto out = read_output(convert(path, c.settings, 0, 0, 12, 10));
    // 10 rows, 12 columns, a 12-byte row stride and one sample; only the first frame's fragment is
    // compared.
    auto expected = dicom::jpeg_encode8(cut.data(), 10, 12, 12, 1, c.quality);
    if (expected.size() % 2) expected.push_back(0);
    EXPECT_EQ(fragments_of(*out->getDataset()).at(0), expected);
  }
  // The uncompressed mode re-encodes a compressed source at 85.
  const QString jpeg_source = source("quality_rle", image, EXS_RLELossless);
  auto out = read_output(convert(jpeg_source, settings_with("convert_all_to_jpeg", "no"), 0, 0, 12, 10));
  auto expected = dicom::jpeg_encode8(cut.data(), 10, 12, 12, 1, 85);
  if (expected.size() % 2) expected.push_back(0);
  EXPECT_EQ(fragments_of(*out->getDataset()).at(0), expected);

  // Several threads give the same pixel data.
  auto one = read_output(convert(path, QString::fromLatin1(kSettings), 1, 1, 12, 10, 1, {1}));
  auto four = read_output(convert(path, QString::fromLatin1(kSettings), 1, 1, 12, 10, 2, {4}));
  EXPECT_EQ(fragments_of(*one->getDataset()), fragments_of(*four->getDataset()));
}

TEST_F(Conversion, EveryBadInputGetsTheErrorLineAndWritesNothing) {
  struct BadCase {
    const char* name;
    std::function<QString()> make_source;
    QString settings;
    int crop[4];
    const char* error_part;
    bool unwritable_output = false;
    const char* line_before_error = nullptr;  // the debug line of the last step that ran, if checked
    bool disk_fills = false;                  // the output file cannot grow past 200 bytes
  };
  const QString ok = QString::fromLatin1(kSettings);
  // A folder path below a plain file can never be created or written. The line names the
  // system's own reason, which differs: "Not a directory" on Linux, "No such file or directory" on
  // Windows.
  const QString blocker = dir_.filePath("blocker");
  std::ofstream(blocker.toStdString()) << "x";
  // errno is cleared so that the message read below comes from this fopen.
  errno = 0;
  std::FILE* below = std::fopen(QFile::encodeName(blocker + "/batch/x.dcm").constData(), "wb");
  ASSERT_EQ(below, nullptr);
  const std::string below_a_file = ": " + std::string(std::strerror(errno));
  // Source creation is deferred until the case runs.
  auto plain = [this](const char* name, Image image, E_TransferSyntax xfer = EXS_LittleEndianExplicit) {
    return [=, this] { return source(name, image, xfer); };
  };
  // Two busy frames whose second frame's stream is damaged by `damage`: the decoder would fill in
  // what it cannot read. `encode` gives a frame's stream, or none for DCMTK's encoder of `xfer`.
  auto second_frame_damaged =
      [this](const char* name, E_TransferSyntax xfer,
             std::function<std::vector<std::uint8_t>(const std::uint8_t*, int, int)> encode,
             std::function<void(std::vector<std::uint8_t>&)> damage) {
        return [=, this] {
          // Two frames of 64 × 80 whose values vary from pixel to pixel by (x·y + f) mod 7 on top
          // of the fixture's grey values.
          Image busy = grey_image(2);
          busy.rows = 64;
          busy.columns = 80;
          busy.pixels.clear();
          for (int f = 0; f < 2; ++f) {
            for (int y = 0; y < busy.rows; ++y) {
              for (int x = 0; x < busy.columns; ++x)
                busy.pixels.push_back(
                    static_cast<std::uint8_t>(fixtures::grey_value(f, y, x) + (x * y + f) % 7));
            }
          }
          auto f = fixtures::make_file(busy);
          std::vector<std::vector<std::uint8_t>> streams;
          if (encode) {
            for (int k = 0; k < 2; ++k)
              streams.push_back(
                  encode(busy.pixels.data() + k * busy.rows * busy.columns, busy.rows, busy.columns));
          } else {
            // Without an encoder, DCMTK saves the whole file in xfer and its fragments after item
            // 0, the offset table, are taken as the frame streams.
            const std::string whole = dir_.filePath(QString::fromLatin1(name) + "_whole.dcm").toStdString();
            EXPECT_TRUE(fixtures::save(*f, whole, xfer));
            DcmElement* element = nullptr;
            DcmPixelSequence* sequence = nullptr;
            auto read = dicom::read_full(whole);
            read->getDataset()->findAndGetElement(DCM_PixelData, element);
            static_cast<DcmPixelData*>(element)->getEncapsulatedRepresentation(xfer, nullptr, sequence);
            for (unsigned long i = 1; sequence && i < sequence->card(); ++i) {
              DcmPixelItem* item = nullptr;
              Uint8* bytes = nullptr;
              sequence->getItem(item, i);
              item->getUint8Array(bytes);
              streams.emplace_back(bytes, bytes + item->getLength());
            }
          }
          // One stream per frame.
          EXPECT_EQ(streams.size(), 2u);
          damage(streams[1]);
          fixtures::put_encapsulated(*f, xfer, streams);
          return write_source(name, *f, xfer);
        };
      };
  // 8-bit grey at quality 90 with the given restart interval, 0 for none.
  auto baseline = [](unsigned restart_interval) {
    return [=](const std::uint8_t* p, int rows, int columns) {
      return fixtures::encode_jpeg(p, rows, columns, 1, 90, restart_interval);
    };
  };
  // Keeps 60 % of the stream: 1000 bytes become 600.
  auto cut_short = [](std::vector<std::uint8_t>& stream) { stream.resize(stream.size() * 6 / 10); };
  const BadCase cases[] = {
      {"not_dicom",
       [this] {
         const QString p = dir_.filePath("text.dcm");
         // 400 'x' bytes, so nothing reads as "DICM" at 128.
         std::ofstream(p.toStdString()) << std::string(400, 'x');
         return p;
       },
       ok,
       {0, 0, 5, 5},
       "DICM"},
      {"truncated_pixel_data",
       [this] {
         auto f = fixtures::make_file(grey_image(2));
         // Number of Frames claims 3 for the data of 2.
         f->getDataset()->putAndInsertString(DCM_NumberOfFrames, "3");
         return write_source("truncated", *f, EXS_LittleEndianExplicit);
       },
       ok,
       {0, 0, 5, 5},
       "truncated"},
      {"file_cut_inside_the_pixel_data",
       [this] {
         auto f = fixtures::make_file(grey_image(2));
         const QString p = write_source("cut", *f, EXS_LittleEndianExplicit);
         // Dropping the last 100 bytes cuts the file inside its pixel data.
         std::filesystem::resize_file(p.toStdString(), std::filesystem::file_size(p.toStdString()) - 100);
         return p;
       },
       ok,
       {0, 0, 5, 5},
       "cannot read DICOM file"},
      {"jpeg_file_cut_inside_its_last_frame",
       [this] {
         // Noise, so that each frame is far longer than what is read with the attributes.
         Image noise = grey_image(2);
         noise.rows = 96;
         noise.columns = 128;
         std::uint32_t seed = 7;
         std::vector<std::uint8_t> pixels(static_cast<std::size_t>(noise.rows) * noise.columns);
         // A fixed linear congruential sequence, so the noise is the same on every run.
         for (auto& v : pixels) v = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
         const auto stream =
             dicom::jpeg_encode8(pixels.data(), noise.rows, noise.columns, noise.columns, 1, 95);
         auto f = fixtures::make_file(noise);
         fixtures::put_encapsulated(*f, EXS_JPEGProcess1, {stream, stream});
         const QString p = write_source("cut_jpeg", *f, EXS_JPEGProcess1);
         std::filesystem::resize_file(p.toStdString(), std::filesystem::file_size(p.toStdString()) - 100);
         return p;
       },
       ok,
       {0, 0, 5, 5},
       "cannot read DICOM file"},
      {"fewer_fragments_than_frames",
       [this] {
         auto f = fixtures::make_file(grey_image(3));
         fixtures::put_encapsulated(*f, EXS_JPEGProcess1,
                                    {dicom::jpeg_encode8(grey_image(1).pixels.data(), 16, 20, 20, 1, 90)});
         return write_source("fragments", *f, EXS_JPEGProcess1);
       },
       ok,
       {0, 0, 5, 5},
       "fewer fragments than frames"},
      {"more_jpeg_frames_than_number_of_frames",
       [this] {
         auto f = fixtures::make_file(grey_image(2));
         const auto stream = dicom::jpeg_encode8(grey_image(1).pixels.data(), 16, 20, 20, 1, 90);
         // Three fragments for the two frames Number of Frames declares.
         fixtures::put_encapsulated(*f, EXS_JPEGProcess1, {stream, stream, stream});
         return write_source("more_fragments", *f, EXS_JPEGProcess1);
       },
       ok,
       {0, 0, 5, 5},
       "does not match the pixel data (3 frames)"},
      {"jpeg_fragment_that_does_not_decode",
       [this] {
         auto f = fixtures::make_file(grey_image(1));
         fixtures::put_encapsulated(*f, EXS_JPEGProcess1, {{0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x03, 0x00, 0x00}});
         return write_source("bad_jpeg", *f, EXS_JPEGProcess1);
       },
       ok,
       {0, 0, 5, 5},
       "does not decode"},
      // Damage below the cut fails the file too: the frame's data is read to its end.
      {"jpeg_frame_cut_short",
       second_frame_damaged("jpeg_cut_short", EXS_JPEGProcess1, baseline(0), cut_short),
       ok,
       {0, 0, 5, 5},
       "frame 2 is damaged: Premature end of JPEG file"},
      {"jpeg_restart_stream_cut_short",
       second_frame_damaged("jpeg_restarts_cut_short", EXS_JPEGProcess1, baseline(2), cut_short),
       ok,
       {0, 0, 80, 64},
       "frame 2 is damaged: Premature end of JPEG file"},
      // Bytes left over before a marker: the decoder read the data otherwise than it was written.
      {"jpeg_bytes_between_header_segments",
       second_frame_damaged(
           "jpeg_bytes_between_header_segments", EXS_JPEGProcess1, baseline(0),
           [](std::vector<std::uint8_t>& stream) {
             // Bytes 4 and 5 hold the big-endian length of the segment that follows the start
             // marker, a length that counts those two bytes, so 4 + length is where the next
             // segment begins and the three bytes go in there.
             stream.insert(stream.begin() + 4 + (stream[4] << 8 | stream[5]), {0x12, 0x34, 0x56});
           }),
       ok,
       {0, 0, 5, 5},
       "frame 2 is damaged: Corrupt JPEG data: 3 extraneous bytes before marker 0xdb"},
      // One bit of the first restart interval (16 rows), cut inside that interval.
      {"jpeg_restart_interval_with_a_flipped_bit",
       second_frame_damaged(
           "jpeg_flipped_bit", EXS_JPEGProcess1, baseline(20),
           [](std::vector<std::uint8_t>& stream) { stream[fixtures::scan_data(stream) + 4] ^= 0x04; }),
       ok,
       {0, 0, 5, 5},
       "frame 2 is damaged: Corrupt JPEG data: 12 extraneous bytes before marker 0xd0"},
      // The first run's control byte made that of a one-byte run: the bytes after it are read as
      // other runs, which decode to a third more than the frame.
      {"rle_segment_with_a_changed_control_byte",
       second_frame_damaged(
           "rle_changed_control_byte", EXS_RLELossless,
           [](const std::uint8_t* p, int rows, int columns) {
             // Each frame is RLE-encoded separately; the damage below rewrites its byte 64.
             return fixtures::encode_rle(p, rows, columns, 1, 1);
           },
           [](std::vector<std::uint8_t>& frame) { frame[64] = 0x00; }),
       ok,
       {0, 0, 5, 5},
       "frame 2 is damaged: RLE segment 1 decodes to 7070 bytes where the frame has room for 5120"},
      // Lossless JPEG goes through DCMTK, which logs the library's warnings.
      {"jpeg_lossless_frame_with_a_marker_inside",
       second_frame_damaged("lossless_marker_inside", EXS_JPEGProcess14SV1, nullptr,
                            [](std::vector<std::uint8_t>& stream) {
                              // Two bytes in the middle of the stream are overwritten.
                              stream[stream.size() / 2] = 0xFF;
                              stream[stream.size() / 2 + 1] = 0xD3;
                            }),
       ok,
       {0, 0, 80, 64},
       "frame 2 is damaged: Corrupt JPEG data: premature end of data segment"},
      // A few KB that declare a frame beyond the limit, also one beyond what libjpeg reads.
      {"frame_of_20000x20000",
       [this] {
         // The file holds a few KB yet declares 20000 × 20000 pixels of 3 components.
         return write_source("declared", *fixtures::jpeg_file_declaring(20000, 20000, 3), EXS_JPEGProcess1);
       },
       ok,
       {0, 0, 5, 5},
       "frame of 20000x20000 pixels is too large"},
      {"frame_of_65535x65535",
       [this] {
         return write_source("declared", *fixtures::jpeg_file_declaring(65535, 65535, 1), EXS_JPEGProcess1);
       },
       ok,
       {0, 0, 5, 5},
       "frame of 65535x65535 pixels is too large"},
      {"sixteen_bit_in_jpeg_mode", plain("sixteen", grey_image(1, 16)), ok, {0, 0, 5, 5}, "16-bit"},
      {"zero_width_crop", plain("zero", grey_image(1)), ok, {5, 0, 5, 5}, "holds no pixel"},
      {"negative_crop", plain("negative", grey_image(1)), ok, {-3, 0, 5, 5}, "negative"},
      {"crop_beyond_the_frame", plain("beyond", grey_image(1)), ok, {30, 30, 60, 60}, "holds no pixel"},
      {"image_type_missing",
       [this] {
         auto f = fixtures::make_file(grey_image(1));
         // Image Type is checked only after encapsulation, as the expected line before the error
         // shows.
         f->getDataset()->findAndDeleteElement(DCM_ImageType);
         return write_source("no_image_type", *f, EXS_LittleEndianExplicit);
       },
       ok,
       {0, 0, 5, 5},
       "Image Type (0008,0008) is missing",
       false,
       "encapsulate finish for fileNo: 7"},
      {"image_type_with_one_value_uncompressed",
       [this] {
         auto f = fixtures::make_file(grey_image(1));
         f->getDataset()->putAndInsertString(DCM_ImageType, "ORIGINAL");
         return write_source("one_image_type", *f, EXS_LittleEndianExplicit);
       },
       settings_with("convert_all_to_jpeg", "no"),
       {0, 0, 5, 5},
       "fewer than two values"},
      {"tags_to_del_three_numbers",
       plain("three", grey_image(1)),
       ok + "Bad = 0010,0020,0001\n",
       {0, 0, 5, 5},
       "0010,0020,0001"},
      {"tags_to_del_not_hexadecimal",
       plain("hex", grey_image(1)),
       ok + "Bad = 00zz,0010\n",
       {0, 0, 5, 5},
       "00zz,0010"},
      {"tags_to_del_too_large",
       plain("large", grey_image(1)),
       ok + "Bad = 10000,0010\n",
       {0, 0, 5, 5},
       "10000,0010"},
      {"no_tags_to_del_section",
       plain("nosection", grey_image(1)),
       ok.left(ok.indexOf(QStringLiteral("[tags_to_del]"))),
       {0, 0, 5, 5},
       "tags_to_del"},
      {"no_settings_section",
       plain("nosettings", grey_image(1)),
       ok.mid(ok.indexOf(QStringLiteral("[tags_to_del]"))),
       {0, 0, 5, 5},
       "settings"},
      {"compression_level_not_a_number",
       plain("level", grey_image(1)),
       settings_with("compression_level", "high"),
       {0, 0, 5, 5},
       "high",
       false,
       "start crop image for fileNo: 7"},
      {"output_folder_cannot_be_written",
       plain("unwritable", grey_image(1)),
       ok,
       {0, 0, 5, 5},
       "cannot write",
       true},
      // The system's own reason, not the library's.
      {"output_folder_below_a_file",
       plain("below", grey_image(1)),
       ok,
       {0, 0, 5, 5},
       below_a_file.c_str(),
       true},
      {"disk_full_mid_write",
       plain("full", grey_image(1)),
       ok,
       {0, 0, 5, 5},
       ": File too large",
       false,
       nullptr,
       true},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Only this case's lines are searched.
    lines_.clear();
    const QString path = c.make_source();
    const std::vector<std::uint8_t> before = fixtures::read_bytes(path.toStdString());
    // The unwritable cases send output below the blocker file.
    const QString output = c.unwritable_output ? blocker + "/batch" : batch_;
    const QDir batch(batch_);
    // The batch folder's file count is taken now and compared afterwards.
    const qsizetype files_before = batch.entryList(QDir::Files).size();

    AppState state;
    state.config = settings_from(c.settings);
    // A folder recorded by an earlier conversion, which a failed one must leave in place.
    state.output_directory2 = QStringLiteral("earlier");
    {
#ifdef _WIN32
      // On Windows the case ends here, before the conversion and every check.
      if (c.disk_fills) continue;  // the fault is made with a POSIX file size limit
#else
      // The optional, and with it the limit object, ends with this block, right after the
      // conversion call.
      std::optional<test_support::FileSizeLimit> limit;
      if (c.disk_fills) limit.emplace(200);
#endif
      // Number 7 matches the "fileNo: 7" in the expected debug lines.
      anonymize_file(state, path, QStringLiteral("CFV-L"), 7, output, QStringLiteral("anonymized_P17"),
                     c.crop[0], c.crop[1], c.crop[2], c.crop[3]);
    }

    // The error line names the source path; its text after the prefix must contain error_part.
    const QString prefix = QStringLiteral(" - ERROR - anonymizing ") + path + QStringLiteral(": ");
    bool found = false;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      const QString& line = lines_[i];
      const qsizetype at = line.indexOf(prefix);
      if (at >= 0) {
        found = true;
        EXPECT_TRUE(line.mid(at + prefix.size()).contains(QString::fromLatin1(c.error_part)))
            << line.toStdString();
        if (c.line_before_error) {
          ASSERT_GT(i, 0u);
          // The line right before the error must be the debug line of the last step that ran.
          EXPECT_TRUE(lines_[i - 1].endsWith(QStringLiteral(" - DEBUG - ") + c.line_before_error))
              << lines_[i - 1].toStdString();
        }
      }
      // Nothing may announce a saved file.
      EXPECT_FALSE(line.contains(QStringLiteral("New cropped file saved as: ")));
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(state.output_directory2, QStringLiteral("earlier"));
    EXPECT_EQ(QDir(batch_).entryList(QDir::Files).size(), files_before);
    // The source must be byte-identical afterwards.
    EXPECT_EQ(fixtures::read_bytes(path.toStdString()), before);
  }
}

TEST_F(Conversion, ASourceReplacedOrChangedWhileItIsConvertedFailsAndWritesNothing) {
  // Two recordings of the same size whose frames lie at the same offsets, each frame longer than
  // what is read with the attributes: the other's frames decode where this one's were found.
  auto noise_stream = [](std::uint32_t seed) {
    std::vector<std::uint8_t> pixels(96 * 128);
    // Seeds 7 and 8 give two different but fixed noise frames.
    for (auto& v : pixels) v = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    return dicom::jpeg_encode8(pixels.data(), 96, 128, 128, 1, 95);
  };
  std::vector<std::uint8_t> own = noise_stream(7), other = noise_stream(8);
  // Both streams are padded with zeros to one even length: 9001 bytes would give 9002.
  const std::size_t length = (std::max(own.size(), other.size()) + 1) / 2 * 2;
  own.resize(length, 0);  // bytes after the end of image are never read
  other.resize(length, 0);
  Image layout = grey_image(3);
  layout.rows = 96;
  layout.columns = 128;
  auto recording = [&](const char* name, const std::vector<std::uint8_t>& stream) {
    auto f = fixtures::make_file(layout);
    // Three frames sharing one stream.
    fixtures::put_encapsulated(*f, EXS_JPEGProcess1, {stream, stream, stream});
    return write_source(name, *f, EXS_JPEGProcess1);
  };
  // The other recording is the source's own file with the other frames in place of its own: the
  // same size and offsets whatever the lengths of the UIDs each file gets.
  const QString replacement = dir_.filePath(QStringLiteral("other.dcm"));
  std::vector<std::uint8_t> replacement_bytes;
  auto make_replacement = [&](const QString& source) {
    replacement_bytes = fixtures::read_bytes(source.toStdString());
    auto at = replacement_bytes.begin();
    int swapped = 0;
    // Every copy of the own stream in the file is overwritten with the other, of equal length; the
    // search resumes after each copy.
    while ((at = std::search(at, replacement_bytes.end(), own.begin(), own.end())) != replacement_bytes.end()) {
      at = std::copy(other.begin(), other.end(), at);
      ++swapped;
    }
    // One copy per frame.
    EXPECT_EQ(swapped, 3);
    std::ofstream(replacement.toStdString(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(replacement_bytes.data()),
               static_cast<std::streamsize>(replacement_bytes.size()));
  };

  struct ChangeCase {
    const char* name;
    std::function<bool(const std::string& source)> change;  // false when the system refuses it
    const char* error_part;
  };
  const ChangeCase changes[] = {
      {"renamed_over",
       [&](const std::string& source) {
         // A copy of the replacement is renamed over the source.
         const std::string copy = source + ".other";
         std::filesystem::copy_file(replacement.toStdString(), copy);
         std::error_code error;
         std::filesystem::rename(copy, source, error);
#ifdef _WIN32
         // Windows may keep a file that is open from being replaced: the source stays as it was.
         if (error) {
           std::filesystem::remove(copy);
           return false;
         }
#endif
         EXPECT_FALSE(error) << error.message();
         return true;
       },
       "the file was replaced while it was converted"},
      {"overwritten_in_place_with_the_same_size",
       [&](const std::string& source) {
         // Opened for reading and writing, the file is not truncated, so its size stays the same.
         std::fstream out(source, std::ios::in | std::ios::out | std::ios::binary);
         out.write(reinterpret_cast<const char*>(replacement_bytes.data()),
                   static_cast<std::streamsize>(replacement_bytes.size()));
         return static_cast<bool>(out);
       },
       "the file was changed while it was converted"},
      {"cut_short",
       [](const std::string& source) {
         std::filesystem::resize_file(source, std::filesystem::file_size(source) - 100);
         return true;
       },
       "the file was changed while it was converted"},
      {"lengthened",
       [](const std::string& source) {
         // 100 NUL bytes appended.
         return static_cast<bool>(std::ofstream(source, std::ios::app | std::ios::binary)
                                  << std::string(100, '\0'));
       },
       "the file was changed while it was converted"},
      {"removed",
       [](const std::string& source) {
         EXPECT_TRUE(std::filesystem::remove(source));
         // Wine keeps the name of a file removed while it is open until it is closed: the file
         // is not gone yet, and the source is converted as it was.
         std::error_code error;
         return !std::filesystem::exists(source, error);
       },
       "the file was moved or removed while it was converted"},
  };
  // Before the first frame is read, and after the last one, before the file takes its name.
  const char* moments[] = {"start crop image for fileNo: 1", "encapsulate finish for fileNo: 1"};
  for (const ChangeCase& c : changes) {
    for (const char* moment : moments) {
      SCOPED_TRACE(std::string(c.name) + " at " + moment);
      // Each moment gets a fresh source, and a fresh replacement made from it.
      const QString path = recording("source", own);
      make_replacement(path);
      // A recording written an hour ago, as sources are: an overwrite now gives it another
      // modification time whatever the file system's clock resolution.
      std::filesystem::last_write_time(path.toStdString(),
                                       std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
      // Only this run's lines are searched below.
      lines_.clear();
      bool changed = false, refused = false;
      // The sink makes the change the first time a line ends with the chosen moment, while the
      // conversion runs; changed and refused keep it to one attempt.
      set_console_sink(&sink_, [&](const QString& line) {
        lines_.push_back(line);
        if (!changed && !refused && line.endsWith(QString::fromLatin1(moment))) {
          changed = c.change(path.toStdString());
          refused = !changed;
        }
      });
      // The crop covers the whole 128 × 96 frame, so every frame is read.
      const AnonymizeResult result = convert(path, QString::fromLatin1(kSettings), 0, 0, 128, 96);
      // When the system refused the change the source was converted as it was; both files are
      // removed and the next moment tried.
      if (refused) {
        EXPECT_TRUE(result.written) << result.error.toStdString();
        QFile::remove(result.output_filename);
        std::filesystem::remove(path.toStdString());
        continue;
      }
      EXPECT_TRUE(changed);
      EXPECT_FALSE(result.written);
      EXPECT_TRUE(result.error.contains(QString::fromLatin1(c.error_part))) << result.error.toStdString();
      EXPECT_GE(line_index(QStringLiteral("anonymizing ") + path + QStringLiteral(": ") + result.error), 0);
      EXPECT_EQ(line_index(QStringLiteral("New cropped file saved as: ") + result.output_filename), -1);
      // The folder is empty because each iteration removes its source and any output.
      EXPECT_TRUE(QDir(batch_).entryList(QDir::Files).isEmpty());
      if (result.written) QFile::remove(result.output_filename);
      std::filesystem::remove(path.toStdString());
    }
  }
  // The sink installed above captures this test's locals by reference; putting the plain one back
  // means no later line reaches them.
  set_console_sink(&sink_, [this](const QString& line) { lines_.push_back(line); });
}

TEST(SaveFile, AFullDiskIsReportedWithTheSystemsReason) {
  // /dev/full accepts opening and fails every write with "No space left on device"; the test is
  // skipped where it does not exist.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  auto file = fixtures::make_file(grey_image(1));
  EXPECT_EQ(dicom::save_file(*file, "/dev/full", EXS_LittleEndianExplicit), "No space left on device");
}
