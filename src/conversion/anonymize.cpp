#include "conversion/anonymize.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <QStringList>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "conversion/output_naming.h"
#include "core/app_state.h"
#include "core/logging.h"
#include "core/settings.h"
#include "core/thread_pool.h"
#include "dicom/encapsulate.h"
#include "dicom/frames.h"
#include "dicom/jpeg_codec.h"
#include "dicom/save.h"
#include "dicom/walk.h"

namespace sonobrix {
namespace {

using dicom::DicomError;
using dicom::Frame;
using dicom::FrameDecoder;

class ConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string str(const QString& s) { return s.toStdString(); }

std::filesystem::path fs_path(const QString& s) {
#ifdef _WIN32
  return std::filesystem::path(s.toStdWString());
#else
  return std::filesystem::path(s.toStdString());
#endif
}

void debug(const QString& message) { console_message(message, QStringLiteral("debug")); }

QString number_line(const char* text, long long fileNo) {
  return QString::fromLatin1(text) + QString::number(fileNo);
}

// A whole number the way the settings file's users write it: optional sign, digits, spaces around.
int parse_whole_number(const QString& text) {
  bool ok = false;
  const int value = text.trimmed().toInt(&ok, 10);
  if (!ok) throw ConversionError("compression_level is not a whole number: '" + str(text) + "'");
  return value;
}

std::vector<DcmTagKey> removal_list(const SettingsStore& settings) {
  const SettingsSection* section = settings.section(QStringLiteral("tags_to_del"));
  if (!section) throw ConversionError("No section: 'tags_to_del'");
  std::vector<DcmTagKey> tags;
  for (const auto& entry : section->entries) {
    const QString& key = entry.first;
    const QString& value = entry.second;
    const QStringList parts = value.split(QLatin1Char(','));
    auto bad = [&] {
      return ConversionError("tags_to_del value '" + str(value) + "' of key '" + str(key) +
                             "' is not two hexadecimal numbers separated by a comma");
    };
    if (parts.size() != 2) throw bad();
    unsigned numbers[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
      QString part = parts[i].trimmed();
      if (part.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) part = part.mid(2);
      bool ok = !part.isEmpty();
      for (QChar c : part)
        ok = ok && ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                    (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f')));
      const unsigned long long n = ok ? part.toULongLong(&ok, 16) : 0;
      if (!ok || n > 0xFFFF) throw bad();
      numbers[i] = static_cast<unsigned>(n);
    }
    tags.emplace_back(static_cast<Uint16>(numbers[0]), static_cast<Uint16>(numbers[1]));
  }
  return tags;
}

bool is_private(const DcmElement& element) { return (element.getGTag() & 1) != 0; }

// Removes every attribute of an odd group, at every depth, in one pass over each list.
void remove_private(DcmItem& item) {
  dicom::for_each_element(item, [](DcmElement& element) {
    if (is_private(element)) return;  // goes whole, with whatever it holds
    if (auto* sequence = dynamic_cast<DcmSequenceOfItems*>(&element)) {
      dicom::for_each_item(*sequence, [](DcmItem& nested) { remove_private(nested); });
    }
  });
  dicom::remove_elements_if(item, is_private);
}

std::string tag_text(const DcmTagKey& tag, const char* name) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "(%04X,%04X)", tag.getGroup(), tag.getElement());
  return std::string(name) + " " + buffer;
}

// The first ultrasound region takes the size of the cut; returns the error text, or empty.
std::string set_ultrasound_region(DcmDataset& ds, long width, long height) {
  DcmSequenceOfItems* sequence = nullptr;
  if (ds.findAndGetSequence(DCM_SequenceOfUltrasoundRegions, sequence).bad() || !sequence) {
    return tag_text(DCM_SequenceOfUltrasoundRegions, "Sequence of Ultrasound Regions");
  }
  DcmItem* region = sequence->getItem(0);
  if (!region) return tag_text(DCM_SequenceOfUltrasoundRegions, "item 1 of Sequence of Ultrasound Regions");
  const struct {
    DcmTagKey tag;
    const char* name;
    long value;
  } fields[] = {
      {DCM_RegionLocationMinX0, "Region Location Min X0", 0},
      {DCM_RegionLocationMinY0, "Region Location Min Y0", 0},
      {DCM_RegionLocationMaxX1, "Region Location Max X1", width},
      {DCM_RegionLocationMaxY1, "Region Location Max Y1", height},
  };
  for (const auto& field : fields) {
    DcmElement* element = nullptr;
    if (region->findAndGetElement(field.tag, element, OFFalse).bad() || !element) {
      return tag_text(field.tag, field.name);
    }
    if (element->putString(std::to_string(field.value).c_str()).bad()) return tag_text(field.tag, field.name);
  }
  return {};
}

void put(DcmItem& item, const DcmTagKey& tag, const char* value) {
  if (item.putAndInsertString(tag, value).bad())
    throw ConversionError("cannot set " + tag_text(tag, "attribute"));
}

void put16(DcmItem& item, const DcmTagKey& tag, Uint16 value) {
  if (item.putAndInsertUint16(tag, value).bad())
    throw ConversionError("cannot set " + tag_text(tag, "attribute"));
}

std::string new_uid() {
  char uid[100];
  dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT);
  return uid;
}

std::vector<std::string> image_type_values(DcmDataset& ds) {
  OFString all;
  if (!ds.tagExists(DCM_ImageType)) throw ConversionError("Image Type (0008,0008) is missing");
  ds.findAndGetOFStringArray(DCM_ImageType, all);
  std::vector<std::string> values;
  if (!all.empty()) {
    std::string text(all.c_str());
    std::size_t start = 0;
    for (std::size_t pos; (pos = text.find('\\', start)) != std::string::npos; start = pos + 1) {
      values.push_back(text.substr(start, pos - start));
    }
    values.push_back(text.substr(start));
  }
  return values;
}

// Image Type of the uncompressed mode: "DERIVED", "SECONDARY", then the further values as read.
std::vector<std::string> derived_secondary_image_type(DcmDataset& ds) {
  std::vector<std::string> values = image_type_values(ds);
  if (values.size() < 2) throw ConversionError("Image Type (0008,0008) has fewer than two values");
  values[0] = "DERIVED";
  values[1] = "SECONDARY";
  return values;
}

void set_image_type(DcmDataset& ds, const std::vector<std::string>& values) {
  std::string joined;
  for (std::size_t i = 0; i < values.size(); ++i) joined += (i ? "\\" : "") + values[i];
  put(ds, DCM_ImageType, joined.c_str());
}

enum class Mode { Jpeg, Uncompressed, UncompressedOther };

using Cut = dicom::Window;

// The part of the rectangle inside the frame; a rectangle with a negative value or nothing
// inside the frame is refused, since it cannot give an image.
Cut cut_of(int x0, int y0, int x1, int y1, int rows, int columns) {
  if (x0 < 0 || y0 < 0 || x1 < 0 || y1 < 0) {
    throw ConversionError("crop rectangle (" + std::to_string(x0) + ", " + std::to_string(y0) + ", " +
                          std::to_string(x1) + ", " + std::to_string(y1) + ") has a negative value");
  }
  Cut c{std::min(x0, columns), std::min(y0, rows), std::min(x1, columns), std::min(y1, rows)};
  if (c.columns() <= 0 || c.rows() <= 0) {
    throw ConversionError("crop rectangle (" + std::to_string(x0) + ", " + std::to_string(y0) + ", " +
                          std::to_string(x1) + ", " + std::to_string(y1) + ") holds no pixel of the " +
                          std::to_string(columns) + "x" + std::to_string(rows) + " frame");
  }
  return c;
}

// Decodes the cut of frame `index`. A frame whose data ends early or is corrupt fails the file:
// the decoder filled in what it could not read, and the output would show it as the frame.
void decode_cut(const FrameDecoder& decoder, long index, const Cut& cut, Frame& frame,
                dicom::DecodeState& state) {
  decoder.decode(index, cut, frame, state);
  const std::string name = "frame " + std::to_string(index + 1);
  if (!state.warnings.damage.empty()) throw ConversionError(name + " is damaged: " + state.warnings.damage);
  if (!state.warnings.note.empty())
    debug(QString::fromStdString(name + " decoded with a warning: " + state.warnings.note));
}

// What one frame thread keeps from frame to frame and from file to file.
struct FrameSlot {
  dicom::DecodeState decoding;
  dicom::Frame frame;  // the cut of the frame being converted
  dicom::JpegEncoder encoder;
};

// The frame threads' state, for `workers` slots; held with the pool for a whole file. `fresh`: the
// slots start with nothing kept from earlier files.
std::vector<std::unique_ptr<FrameSlot>>& frame_slots(int workers, bool fresh) {
  static std::vector<std::unique_ptr<FrameSlot>> state;
  if (fresh) state.clear();
  while (static_cast<int>(state.size()) < workers) state.push_back(std::make_unique<FrameSlot>());
  return state;
}

// What the frame threads of one conversion may hold together, and what one frame thread is
// counted to hold for a frame: twelve times the decoded frame. That counts high: the compressed
// frame, the frame as its codec gives it, the codec's own memory, the cut, and the encoder's
// coefficients and stream took 2.3 to 5.7 times the decoded frame for uncompressed, JPEG, RLE and
// JPEG-LS sources and up to 10 times for JPEG 2000 (OpenJPEG's 32-bit samples), frame after frame.
constexpr std::size_t kFrameMemory = std::size_t{3} << 30;
constexpr std::size_t kFrameThreadShare = 12;

// The frame threads whose frames of `layout` fit in kFrameMemory together; one at least: the
// largest frame a decoder takes (dicom::kMaxFrameBytes) is counted at 3 GiB, one thread.
long threads_that_fit(const Frame& layout) {
  const std::size_t share = kFrameThreadShare * static_cast<std::size_t>(layout.rows) * layout.row_bytes();
  return static_cast<long>(std::max<std::size_t>(1, kFrameMemory / share));
}

// Decodes, cuts and encodes every frame, keeping only the encoded streams in frame order. The
// frames are shared out over the pool's threads; the first frame that fails fails the file.
std::unique_ptr<DcmPixelSequence> encode_frames(const FrameDecoder& decoder, const Cut& cut, int quality,
                                                int threads) {
  const Frame& layout = decoder.layout();
  if (layout.bits_allocated != 8) {
    throw ConversionError("cannot write " + std::to_string(layout.bits_allocated) +
                          "-bit samples as baseline JPEG (8 bits per sample at most)");
  }
  const long n = decoder.frame_count();
  const long fit = threads_that_fit(layout);
  const int workers =
      decoder.thread_safe() ? static_cast<int>(std::clamp<long>(std::min<long>(threads, fit), 1, n)) : 1;
  // The slots keep their memory from file to file, each at most its share of kFrameMemory while
  // the frames let every thread run. Frames that do not are converted, and leave, with nothing
  // kept: the threads they run with then hold kFrameMemory at most, and no slot keeps more than
  // its share for later files.
  const bool large = fit < threads;
  dicom::Encapsulator encapsulator(static_cast<std::size_t>(n));
  std::atomic<long> next{0};
  std::atomic<long> failed{n};  // the first frame that failed, n while none has
  std::exception_ptr error;
  std::mutex error_mutex;
  static std::mutex state_mutex;
  std::lock_guard lock(state_mutex);
  auto& state = frame_slots(workers, large);
  ThreadPool::shared().run(workers, [&](int s) {
    FrameSlot& slot = *state[static_cast<std::size_t>(s)];
    // Frames are taken in order, so every frame before a failed one is done when the job ends.
    for (long i; (i = next.fetch_add(1)) < failed.load();) {
      try {
        decode_cut(decoder, i, cut, slot.frame, slot.decoding);
        decoder.release(i);  // the pixel data is replaced: its memory takes the encoded frames
        const auto stream =
            slot.encoder.encode(slot.frame.data.data(), cut.rows(), cut.columns(), slot.frame.row_bytes(),
                                slot.frame.samples_per_pixel, quality);
        encapsulator.set(static_cast<std::size_t>(i), stream.data(), stream.size());
      } catch (...) {
        std::lock_guard error_lock(error_mutex);
        if (i < failed.load()) {
          failed = i;
          error = std::current_exception();
        }
      }
    }
  });
  if (large) state.clear();
  if (error) std::rethrow_exception(error);
  return encapsulator.finish();
}

// The cut frames' samples one after another, little endian in their decoded width.
std::unique_ptr<DcmPixelData> uncompressed_frames(const FrameDecoder& decoder, const Cut& cut) {
  const Frame& layout = decoder.layout();
  const std::size_t row_bytes =
      static_cast<std::size_t>(cut.columns()) * layout.samples_per_pixel * layout.bytes_per_sample();
  const std::size_t frame_bytes = row_bytes * cut.rows();
  const std::size_t total = frame_bytes * static_cast<std::size_t>(decoder.frame_count());
  if (total >= 0xFFFFFFFEu) throw ConversionError("the cut frames are too large for one Pixel Data element");
  auto pixel_data =
      std::make_unique<DcmPixelData>(DcmTag(DCM_PixelData, layout.bits_allocated > 8 ? EVR_OW : EVR_OB));
  Uint8* out = nullptr;
  if (layout.bits_allocated > 8) {
    Uint16* words = nullptr;
    if (pixel_data->createUint16Array(static_cast<Uint32>(total / 2), words).bad()) {
      throw ConversionError("no memory for the pixel data");
    }
    out = reinterpret_cast<Uint8*>(words);  // machine order; DCMTK writes them little endian
  } else if (pixel_data->createUint8Array(static_cast<Uint32>(total), out).bad()) {
    throw ConversionError("no memory for the pixel data");
  }
  Frame frame;
  dicom::DecodeState state;
  for (long i = 0; i < decoder.frame_count(); ++i) {
    decode_cut(decoder, i, cut, frame, state);
    std::memcpy(out, frame.data.data(), frame_bytes);
    out += frame_bytes;
  }
  return pixel_data;
}

const DcmTagKey kPaletteTags[] = {
    DCM_RedPaletteColorLookupTableDescriptor,
    DCM_GreenPaletteColorLookupTableDescriptor,
    DCM_BluePaletteColorLookupTableDescriptor,
    DCM_PaletteColorLookupTableUID,
    DCM_RedPaletteColorLookupTableData,
    DCM_GreenPaletteColorLookupTableData,
    DCM_BluePaletteColorLookupTableData,
    DCM_SegmentedRedPaletteColorLookupTableData,
    DCM_SegmentedGreenPaletteColorLookupTableData,
    DCM_SegmentedBluePaletteColorLookupTableData,
    DCM_AlphaPaletteColorLookupTableDescriptor,
    DCM_AlphaPaletteColorLookupTableData,
    DCM_SegmentedAlphaPaletteColorLookupTableData,
};

struct PixelStage {
  E_TransferSyntax output_xfer = EXS_Unknown;
  long crop_width = 0;
  long crop_height = 0;
  long frames = 0;  // and their size as written
  int rows = 0;
  int columns = 0;
};

PixelStage rewrite_pixel_data(DcmFileFormat& file, const dicom::SourceFile& source,
                              const SettingsStore& settings, long long fileNo, int x0, int y0, int x1, int y1,
                              const ConversionOptions& options) {
  DcmDataset& ds = *file.getDataset();
  const long n = dicom::frame_count(ds);
  if (n > 1) debug(number_line("read frames for fileNo: ", fileNo));
  FrameDecoder decoder(ds, dicom::FrameAccess::FramesInFile, &source);
  const Frame& layout = decoder.layout();
  // Written as IS whatever VR it was read with (damaged VR bytes leave it UN).
  if (ds.tagExists(DCM_NumberOfFrames))
    put(ds, DCM_NumberOfFrames, std::to_string(decoder.frame_count()).c_str());

  OFString syntax;
  file.getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, syntax);
  const bool native_le =
      syntax == UID_LittleEndianExplicitTransferSyntax || syntax == UID_LittleEndianImplicitTransferSyntax;

  PixelStage result;
  result.crop_width = static_cast<long>(x1) - x0;
  result.crop_height = static_cast<long>(y1) - y0;
  const Cut cut = cut_of(x0, y0, x1, y1, layout.rows, layout.columns);

  if (!settings.has_section(QStringLiteral("settings"))) throw ConversionError("No section: 'settings'");
  const QString user_can = settings.get(
      QStringLiteral("settings"), QStringLiteral("user_can_change_compression_level"), QStringLiteral("no"));
  const QString level =
      settings.get(QStringLiteral("settings"), QStringLiteral("compression_level"), QStringLiteral("100"));
  const QString convert =
      settings.get(QStringLiteral("settings"), QStringLiteral("convert_all_to_jpeg"), QStringLiteral("yes"));
  const Mode mode = convert == QLatin1String("yes") ? Mode::Jpeg
                    : native_le                     ? Mode::Uncompressed
                                                    : Mode::UncompressedOther;

  const bool colour = layout.samples_per_pixel == 3;
  OFString source_photometric;
  ds.findAndGetOFString(DCM_PhotometricInterpretation, source_photometric);
  const bool palette = source_photometric == "PALETTE COLOR";
  if (mode == Mode::Uncompressed) {
    const std::vector<std::string> image_type = derived_secondary_image_type(ds);
    auto pixel_data = uncompressed_frames(decoder, cut);
    set_image_type(ds, image_type);
    ds.insert(pixel_data.release(), OFTrue);
    // The decoded frames are grey or RGB; the file says so.
    put(ds, DCM_PhotometricInterpretation, colour ? "RGB" : layout.photometric.c_str());
    result.output_xfer = syntax == UID_LittleEndianImplicitTransferSyntax ? EXS_LittleEndianImplicit
                                                                          : EXS_LittleEndianExplicit;
  } else {
    // The JPEG mode reports a bad quality or a missing Image Type after the lines of the steps
    // before them; the uncompressed mode checks Image Type before it encodes.
    int quality = 85;
    std::vector<std::string> image_type;
    if (mode == Mode::Jpeg) {
      debug(number_line("start crop image for fileNo: ", fileNo));
      quality = user_can == QLatin1String("yes") ? parse_whole_number(level) : 100;
    } else {
      image_type = derived_secondary_image_type(ds);
    }
    auto sequence = encode_frames(decoder, cut, quality, options.threads);
    auto pixel_data = std::make_unique<DcmPixelData>(DCM_PixelData);
    pixel_data->putOriginalRepresentation(EXS_JPEGProcess1, nullptr, sequence.release());
    ds.insert(pixel_data.release(), OFTrue);
    if (mode == Mode::Jpeg) {
      debug(number_line("encapsulate finish for fileNo: ", fileNo));
      image_type_values(ds);  // must be present; its values are replaced
      image_type = {"DERIVED", "SECONDARY", "LOSSY", "CROPPED", "COMPRESSED"};
    }
    put(ds, DCM_PhotometricInterpretation, colour ? "YBR_FULL_422" : layout.photometric.c_str());
    put(ds, DCM_LossyImageCompression, "01");
    put(ds, DCM_LossyImageCompressionMethod, "ISO_10918_1");
    set_image_type(ds, image_type);
    result.output_xfer = EXS_JPEGProcess1;
  }
  // The written samples: palette indices became RGB, every colour file is colour-by-pixel.
  if (colour) {
    put16(ds, DCM_SamplesPerPixel, 3);
    put16(ds, DCM_PlanarConfiguration, 0);
  }
  if (palette) {
    put16(ds, DCM_BitsAllocated, 8);
    put16(ds, DCM_BitsStored, 8);
    put16(ds, DCM_HighBit, 7);
    put16(ds, DCM_PixelRepresentation, 0);
    for (const DcmTagKey& tag : kPaletteTags) ds.findAndDeleteElement(tag);
  }
  // An extended offset table describes the old fragments only.
  ds.findAndDeleteElement(DCM_ExtendedOffsetTable);
  ds.findAndDeleteElement(DCM_ExtendedOffsetTableLengths);
  put16(ds, DCM_Rows, static_cast<Uint16>(cut.rows()));
  put16(ds, DCM_Columns, static_cast<Uint16>(cut.columns()));
  result.frames = decoder.frame_count();
  result.rows = cut.rows();
  result.columns = cut.columns();
  return result;
}

// The preamble is free space that a source may fill with anything (a program, a TIFF header
// that points at the replaced pixels): the written file carries 128 zero bytes instead. A file
// meta object made new has such a preamble; the source's elements are copied into it.
void clear_preamble(DcmMetaInfo& meta) {
  DcmMetaInfo fresh;
  static_cast<DcmItem&>(fresh) = meta;
  meta = fresh;
}

void write_file(DcmFileFormat& file, const PixelStage& pixels, const std::string& sop_instance,
                const QString& output_filename, const dicom::SourceFile& source) {
  const E_TransferSyntax xfer = pixels.output_xfer;
  DcmMetaInfo& meta = *file.getMetaInfo();
  clear_preamble(meta);
  // Only group 0002 belongs in the file meta: an element of another group (a stray (0000,0013))
  // would be written ahead of (0002,0000), and the file could no longer be read.
  dicom::remove_elements_if(meta, [](const DcmElement& element) { return element.getGTag() != 0x0002; });
  DcmDataset& ds = *file.getDataset();
  DcmElement* version = nullptr;
  if (meta.findAndGetElement(DCM_FileMetaInformationVersion, version).bad() || !version ||
      version->getLength() == 0) {
    const Uint8 value[2] = {0, 1};
    meta.putAndInsertUint8Array(DCM_FileMetaInformationVersion, value, 2);
  }
  OFString meta_class, ds_class;
  meta.findAndGetOFString(DCM_MediaStorageSOPClassUID, meta_class);
  ds.findAndGetOFString(DCM_SOPClassUID, ds_class);
  if (meta_class.empty() || (!ds_class.empty() && ds_class != meta_class)) {
    meta_class = ds_class;
    put(meta, DCM_MediaStorageSOPClassUID, meta_class.c_str());
  }
  put(meta, DCM_MediaStorageSOPInstanceUID, sop_instance.c_str());
  const char* xfer_uid = DcmXfer(xfer).getXferID();
  put(meta, DCM_TransferSyntaxUID, xfer_uid);
  put(meta, DCM_ImplementationClassUID, OFFIS_IMPLEMENTATION_CLASS_UID);
  put(meta, DCM_ImplementationVersionName, OFFIS_DTK_IMPLEMENTATION_VERSION_NAME);
  if (meta_class.empty() || sop_instance.empty() || !xfer_uid || !*xfer_uid) {
    throw ConversionError("the file meta information lacks the SOP class, SOP instance or transfer syntax");
  }

  const std::filesystem::path target = fs_path(output_filename);
  std::error_code ec;
  if (std::filesystem::exists(target, ec) && std::filesystem::equivalent(target, source.path(), ec)) {
    throw ConversionError("the output file would replace the source file");
  }
  std::filesystem::path temporary = target;
  temporary += ".part";
  const std::string save_error = dicom::save_file(file, temporary, xfer);
  if (!save_error.empty()) {
    std::filesystem::remove(temporary, ec);
    throw ConversionError("cannot write " + str(output_filename) + ": " + save_error);
  }
  // Whatever went wrong on the way, a file that does not hold what was meant never takes its name.
  const std::string mismatch =
      check_written_file(temporary, {xfer_uid, pixels.frames, pixels.rows, pixels.columns});
  if (!mismatch.empty()) {
    std::filesystem::remove(temporary, ec);
    throw ConversionError("the written file " + str(output_filename) + " is not whole: " + mismatch);
  }
  // Frames read from a source that was replaced or changed meanwhile may belong to another
  // recording: such a file never takes its name.
  try {
    source.check();
  } catch (const DicomError&) {
    std::filesystem::remove(temporary, ec);
    throw;
  }
  std::filesystem::rename(temporary, target, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw ConversionError("cannot write " + str(output_filename) + ": " + ec.message());
  }
}

}  // namespace

std::string check_written_file(const std::filesystem::path& path, const WrittenFile& expected) {
  try {
    // The frames' bytes stay in the file: the check needs the frame table, not the samples.
    auto file = dicom::read_outline(path);
    OFString syntax;
    file->getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, syntax);
    if (expected.transfer_syntax != syntax.c_str()) return "transfer syntax " + std::string(syntax.c_str());
    const FrameDecoder decoder(*file->getDataset(), dicom::FrameAccess::Layout);
    const Frame& layout = decoder.layout();
    if (decoder.frame_count() != expected.frames || layout.rows != expected.rows ||
        layout.columns != expected.columns) {
      return std::to_string(decoder.frame_count()) + " frames of " + std::to_string(layout.columns) + "x" +
             std::to_string(layout.rows) + " where " + std::to_string(expected.frames) + " frames of " +
             std::to_string(expected.columns) + "x" + std::to_string(expected.rows) + " were written";
    }
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

AnonymizeResult anonymize_file(const SettingsStore& settings, const QString& file_path,
                               const QString& tag_value, long long fileNo, const QString& output_directory,
                               const QString& files_folder, int crop_x_start, int crop_y_start,
                               int crop_x_end, int crop_y_end, const ConversionOptions& options) {
  debug(number_line("start anonymization for fileNo: ", fileNo));
  AnonymizeResult result;
  try {
    // Each frame is decoded once: its bytes are read from the source when it is, into memory the
    // frame thread reuses, rather than all of them at once into memory of their own. They are
    // read from the file opened here, which is checked to be the file named, unchanged, before
    // each frame and before the output takes its name.
    const dicom::SourceFile source(fs_path(file_path));
    std::unique_ptr<DcmFileFormat> file = dicom::read_with_frames_in_file(source);
    DcmDataset& ds = *file->getDataset();
    const PixelStage pixels = rewrite_pixel_data(*file, source, settings, fileNo, crop_x_start, crop_y_start,
                                                 crop_x_end, crop_y_end, options);

    const std::string sop_instance = new_uid();
    put(ds, DCM_SOPInstanceUID, sop_instance.c_str());
    put(ds, DCM_StudyInstanceUID, new_uid().c_str());
    put(ds, DCM_SeriesInstanceUID, new_uid().c_str());

    const std::string region_error = set_ultrasound_region(ds, pixels.crop_width, pixels.crop_height);
    if (!region_error.empty())
      debug(QStringLiteral("sequence_element ") + QString::fromStdString(region_error) +
            QStringLiteral(" not found"));

    for (const DcmTagKey& tag : removal_list(settings)) ds.findAndDeleteElement(tag, OFFalse, OFFalse);
    remove_private(ds);

    const QString stem = output_name_stem(files_folder, fileNo, tag_value);
    const QString output_filename = output_file_path(output_directory, stem);

    if (settings.get(QStringLiteral("settings"), QStringLiteral("patient_s_ID"), QStringLiteral("delete")) ==
        QLatin1String("delete")) {
      ds.findAndDeleteElement(DCM_PatientID);
    } else {
      put(ds, DCM_PatientID, stem.toStdString().c_str());
    }

    write_file(*file, pixels, sop_instance, output_filename, source);
    result.written = true;
    result.output_filename = output_filename;
    debug(QStringLiteral("New cropped file saved as: ") + output_filename);
  } catch (const std::exception& e) {
    result.error = QString::fromStdString(e.what());
    console_message(QStringLiteral("anonymizing ") + file_path + QStringLiteral(": ") + result.error,
                    QStringLiteral("error"));
  }
  return result;
}

void anonymize_file(AppState& state, const QString& file_path, const QString& tag_value, long long fileNo,
                    const QString& output_directory, const QString& files_folder, int crop_x_start,
                    int crop_y_start, int crop_x_end, int crop_y_end) {
  // The batch converts one file at a time; its frames may use the other cores (one is left free).
  ConversionOptions options;
  options.threads = frame_threads();
  const AnonymizeResult result =
      anonymize_file(state.config, file_path, tag_value, fileNo, output_directory, files_folder, crop_x_start,
                     crop_y_start, crop_x_end, crop_y_end, options);
  if (result.written) state.output_directory2 = output_directory;
}

}  // namespace sonobrix
