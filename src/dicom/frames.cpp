#include "dicom/frames.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmf.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>

#include "dicom/codecs.h"
#include "dicom/dcmtk_codec.h"
#include "dicom/header.h"
#include "dicom/image_attributes.h"
#include "dicom/j2k_codec.h"
#include "dicom/jpeg_codec.h"
#include "dicom/native_codec.h"
#include "dicom/nesting.h"
#include "dicom/palette.h"
#include "dicom/rle_codec.h"
#include "dicom/walk.h"
#include "platform/opened_file.h"

namespace sonobrix::dicom {

namespace {

enum class Depth { Full, Outline, FramesInFile };

std::unique_ptr<DcmFileFormat> read_file(const std::filesystem::path& path, Depth depth) {
  register_codecs();
  if (!std::ifstream(path, std::ios::binary)) {
    const std::u8string name = path.u8string();  // never throws for names the locale cannot show
    throw DicomError("cannot open file " + std::string(name.begin(), name.end()));
  }
  // The read of the first bytes that tells a Part 10 file goes on through the element headers:
  // DCMTK reads nested sequences by recursion, and a file nested too deep would overflow the stack.
  const NestingCheck check = check_nesting(path, NestingScope::WholeFile);
  if (!check.part10) {
    throw DicomError(
        "File is missing DICOM File Meta Information header or the 'DICM' prefix is missing from the header");
  }
  if (!check.fault.empty()) throw DicomError("cannot read DICOM file: " + check.fault);
  auto file = std::make_unique<DcmFileFormat>();
  // The whole read takes every value now, so nothing is fetched from the file later. A value left
  // in the file is still checked to be there in full: a file cut short fails here.
  const std::uint32_t longest =
      depth == Depth::Full ? longest_value(path) : std::min<std::uint32_t>(4096, longest_value(path));
  OFCondition status =
      file->loadFile(OFFilename(path.c_str()), EXS_Unknown, EGL_noChange, longest, ERM_fileOnly);
  if (status.good() && depth == Depth::Full) status = file->loadAllDataIntoMemory();
  if (status.good() && depth == Depth::FramesInFile) {
    status = file->getMetaInfo()->loadAllDataIntoMemory();
    for_each_element(*file->getDataset(), [&](DcmElement& element) {
      if (status.good() && element.getTag() != DCM_PixelData) status = element.loadAllDataIntoMemory();
    });
  }
  if (status.bad()) throw DicomError(std::string("cannot read DICOM file: ") + status.text());
  return file;
}

}  // namespace

std::unique_ptr<DcmFileFormat> read_full(const std::filesystem::path& path) {
  return read_file(path, Depth::Full);
}

std::unique_ptr<DcmFileFormat> read_outline(const std::filesystem::path& path) {
  return read_file(path, Depth::Outline);
}

SourceFile::SourceFile(const std::filesystem::path& path) : path_(path) {
  std::string reason;
  file_ = platform::OpenedFile::open(path, reason);
  if (!file_) {
    const std::u8string name = path.u8string();
    throw DicomError("cannot open file " + std::string(name.begin(), name.end()) + ": " + reason);
  }
}

SourceFile::~SourceFile() = default;

void SourceFile::check() const {
  const std::optional<platform::FileStamp> now = platform::file_stamp(path_);
  if (!now) throw DicomError("the file was moved or removed while it was converted");
  if (!now->same_file(file_->stamp())) throw DicomError("the file was replaced while it was converted");
  if (*now != file_->stamp()) throw DicomError("the file was changed while it was converted");
}

void SourceFile::read(std::uint64_t offset, std::size_t length, std::uint8_t* to) const {
  if (!file_->read(offset, length, to)) throw DicomError("a pixel data fragment cannot be read");
}

std::unique_ptr<DcmFileFormat> read_with_frames_in_file(const SourceFile& source) {
  auto file = read_file(source.path(), Depth::FramesInFile);
  // The read went by the file's name: it must have read the file whose frames are read later.
  source.check();
  return file;
}

long frame_count(DcmItem& dataset) {
  DcmElement* element = nullptr;
  if (dataset.findAndGetElement(DCM_NumberOfFrames, element).bad() || !element) return 1;
  // The value is IS text whatever VR it was read with: an element whose VR bytes are damaged
  // arrives as UN, and its text would otherwise be shown as hex bytes.
  std::string text;
  Uint8* bytes = nullptr;
  if (!element->isaString() && element->getUint8Array(bytes).good() && bytes) {
    text.assign(reinterpret_cast<const char*>(bytes), element->getLength());
  } else {
    OFString value;
    element->getOFStringArray(value);
    text = value.c_str();
  }
  const std::size_t begin = text.find_first_not_of(std::string(" \0", 2));
  const std::size_t end = text.find_last_not_of(std::string(" \0", 2));
  if (begin == std::string::npos) return 1;
  std::size_t i = begin + (text[begin] == '+' ? 1 : 0);
  if (i > end) return 1;
  long long n = 0;
  for (; i <= end; ++i) {
    if (text[i] < '0' || text[i] > '9') return 1;
    n = n * 10 + (text[i] - '0');
    if (n > std::numeric_limits<std::int32_t>::max()) return 1;  // beyond the range of IS
  }
  return n > 0 ? static_cast<long>(n) : 1;
}

namespace {

enum class Kind { Native, Jpeg8, J2k, Rle, Dcmtk };

inline std::uint8_t clamp8(int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// YCbCr (full or partial range) to RGB for one pixel, fixed point.
inline void ybr_to_rgb(int y, int cb, int cr, bool partial, std::uint8_t* rgb) {
  cb -= 128;
  cr -= 128;
  if (partial) {
    const int yy = 76309 * (y - 16);  // 1.1644 << 16
    rgb[0] = clamp8((yy + 104597 * cr + 32768) >> 16);
    rgb[1] = clamp8((yy - 25675 * cb - 53279 * cr + 32768) >> 16);
    rgb[2] = clamp8((yy + 132201 * cb + 32768) >> 16);
  } else {
    const int yy = y << 16;
    rgb[0] = clamp8((yy + 91881 * cr + 32768) >> 16);
    rgb[1] = clamp8((yy - 22554 * cb - 46802 * cr + 32768) >> 16);
    rgb[2] = clamp8((yy + 116130 * cb + 32768) >> 16);
  }
}

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

struct FrameDecoder::Impl {
  DcmItem* ds = nullptr;
  Frame layout;
  long frames = 1;
  Kind kind = Kind::Native;
  bool jpeg_family = false;  // JPEG or JPEG-LS streams: their frame header is checked first
  ImageAttributes image;     // as stored
  bool palette = false;
  Lut red, green, blue;

  NativeFrames native;

  // Encapsulated data: each fragment after the offset table, and each frame's first fragment.
  std::vector<std::pair<const std::uint8_t*, std::size_t>> fragments;
  std::vector<DcmPixelItem*> fragment_items;  // where each fragment's bytes are held
  // The file the fragments left in it are read from (FramesInFile), and where each one's bytes
  // start in it (-1 for one held in memory).
  const SourceFile* source = nullptr;
  std::vector<std::int64_t> fragment_offsets;
  std::vector<std::size_t> frame_start;  // frames + 1 entries
  // Per frame, 1 once its compressed bytes were freed; each entry is written by one thread only.
  std::vector<std::uint8_t> released;
  DcmPixelData* pixel_data = nullptr;
  bool layout_only = false;
  mutable std::mutex dcmtk_mutex;

  // Copies `length` bytes of a fragment from `offset` on to `to`, from memory or from the file.
  // Threads may read different fragments at once: the source file is read at given offsets, and
  // DCMTK opens a stream of its own for each read.
  void read_fragment(std::size_t fragment, std::size_t offset, std::size_t length, std::uint8_t* to) const {
    if (length == 0) return;
    if (const std::uint8_t* bytes = fragments[fragment].first) {
      std::memcpy(to, bytes + offset, length);
    } else if (source && fragment_offsets[fragment] >= 0) {
      source->read(static_cast<std::uint64_t>(fragment_offsets[fragment]) + offset, length, to);
    } else if (fragment_items[fragment]
                   ->getPartialValue(to, static_cast<Uint32>(offset), static_cast<Uint32>(length))
                   .bad()) {
      throw DicomError("a pixel data fragment cannot be read");
    }
  }

  // The compressed bytes of one frame. They are copied into `joined` (which only grows, so that a
  // thread reuses its memory from frame to frame) when the frame has several fragments or its
  // fragment is still in the file.
  std::pair<const std::uint8_t*, std::size_t> stream_of(long index, std::vector<std::uint8_t>& joined) const {
    const std::size_t first = frame_start[static_cast<std::size_t>(index)];
    const std::size_t last = frame_start[static_cast<std::size_t>(index) + 1];
    if (last - first == 1 && (fragments[first].first || fragments[first].second == 0))
      return fragments[first];
    std::size_t size = 0;
    for (std::size_t i = first; i < last; ++i) size += fragments[i].second;
    if (joined.size() < size) joined.resize(size);
    std::size_t at = 0;
    for (std::size_t i = first; i < last; ++i) {
      read_fragment(i, 0, fragments[i].second, joined.data() + at);
      at += fragments[i].second;
    }
    return {joined.data(), size};
  }
  void locate_frames(const std::vector<std::uint32_t>& offsets,
                     bool (*starts_frame)(const std::uint8_t*, std::size_t));
  // Decodes frame `index` into `buf` in the source's sample layout after codec decoding;
  // `decoded` receives the photometric interpretation of the result and `planar_out` its layout.
  // `window` is the part wanted; `area` becomes the part `buf` holds (the whole frame, or for
  // codecs that can decode a region, the window).
  void decode_raw(long index, DecodeState& state, std::string& decoded, int& planar_out, const Window& window,
                  Window& area) const;
  JpegColour jpeg_colour() const { return image.photometric == "RGB" ? JpegColour::Rgb : JpegColour::Ycbcr; }
  // Brings the `window` of a whole frame as its codec gave it (`raw`) into `out`'s layout.
  void finish(const std::uint8_t* raw, const std::string& decoded, int raw_planar, const Window& area,
              const Window& window, Frame& out) const;
  // Gives `out` the decoded layout of `window` and room for its samples, reusing its buffer.
  void shape(const Window& window, Frame& out) const;
};

void FrameDecoder::Impl::locate_frames(const std::vector<std::uint32_t>& offsets,
                                       bool (*starts_frame)(const std::uint8_t*, std::size_t)) {
  const std::size_t n = fragments.size();
  const auto wanted = static_cast<std::size_t>(frames);
  if (n < wanted || n == 0) {
    throw DicomError("pixel data has fewer fragments than frames (" + std::to_string(n) + " fragments, " +
                     std::to_string(frames) + " frames)");
  }
  // A filled offset table has one entry per frame.
  if (!offsets.empty() && offsets.size() != wanted) {
    throw DicomError("Number of Frames (" + std::to_string(frames) +
                     ") does not match the basic offset table (" + std::to_string(offsets.size()) +
                     " frames)");
  }
  auto mismatch = [&](std::size_t held) {
    return DicomError("Number of Frames (" + std::to_string(frames) + ") does not match the pixel data (" +
                      std::to_string(held) + " frames)");
  };
  frame_start.clear();
  if (n == wanted) {
    for (std::size_t i = 0; i < n; ++i) frame_start.push_back(i);
  } else if (!offsets.empty()) {
    // Each offset counts bytes from the first fragment's item: map it to its fragment.
    std::size_t position = 0, fragment = 0;
    for (std::uint32_t offset : offsets) {
      while (fragment < n && position < offset) {
        position += 8 + fragments[fragment].second;
        ++fragment;
      }
      if (position != offset || fragment >= n)
        throw DicomError("the basic offset table does not match the fragments");
      frame_start.push_back(fragment);
    }
  } else if (starts_frame) {
    // Frames spread over several fragments: each frame's stream begins with its codec's marker.
    // The codecs' markers are in a stream's first bytes: only those are read.
    std::uint8_t head[16];
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t length = std::min(sizeof head, fragments[i].second);
      read_fragment(i, 0, length, head);
      if (starts_frame(head, length)) frame_start.push_back(i);
    }
    if (frame_start.empty() || frame_start.front() != 0) frame_start.insert(frame_start.begin(), 0);
  } else if (wanted == 1) {
    frame_start = {0};
  } else {
    throw mismatch(n);  // nothing groups these fragments into fewer frames
  }
  if (frame_start.size() != wanted) throw mismatch(frame_start.size());
  frame_start.push_back(n);
}

FrameDecoder::FrameDecoder(DcmItem& dataset, FrameAccess access, const SourceFile* source)
    : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  m.ds = &dataset;
  m.layout_only = access == FrameAccess::Layout;
  if (access == FrameAccess::FramesInFile) {
    if (!source) throw DicomError("frames left in the file need the opened file to be read from");
    m.source = source;
  }
  const bool fragments_in_file = access != FrameAccess::Decode;
  Uint16 rows = 0, columns = 0, spp = 0, ba = 0, bs = 0, pr = 0, planar = 0;
  OFString photometric;
  if (dataset.findAndGetUint16(DCM_Rows, rows).bad() ||
      dataset.findAndGetUint16(DCM_Columns, columns).bad() || rows == 0 || columns == 0) {
    throw DicomError("the image has no Rows or Columns");
  }
  if (dataset.findAndGetUint16(DCM_SamplesPerPixel, spp).bad()) spp = 1;
  if (dataset.findAndGetUint16(DCM_BitsAllocated, ba).bad())
    throw DicomError("the image has no Bits Allocated");
  if (dataset.findAndGetUint16(DCM_BitsStored, bs).bad()) bs = ba;
  dataset.findAndGetUint16(DCM_PixelRepresentation, pr);
  dataset.findAndGetUint16(DCM_PlanarConfiguration, planar);
  dataset.findAndGetOFStringArray(DCM_PhotometricInterpretation, photometric);
  ImageAttributes& image = m.image;
  image.rows = rows;
  image.columns = columns;
  image.samples_per_pixel = spp;
  image.bits_allocated = ba;
  image.bits_stored = bs == 0 ? ba : bs;
  image.pixel_representation = pr;
  image.planar = spp == 3 ? planar : 0;
  image.photometric = std::string(photometric.c_str());
  while (!image.photometric.empty() && image.photometric.back() == ' ') image.photometric.pop_back();
  if (image.photometric.empty()) image.photometric = spp == 3 ? "RGB" : "MONOCHROME2";
  m.frames = dicom::frame_count(dataset);
  if (ba != 8 && ba != 16) throw DicomError("unsupported Bits Allocated " + std::to_string(ba));
  if (spp != 1 && spp != 3) throw DicomError("unsupported Samples per Pixel " + std::to_string(spp));
  m.palette = image.photometric == "PALETTE COLOR";
  // Whatever a frame is given later (its codec's layout, the decoded frame, a cut of it) is no
  // larger than the decoded frame: refused here, nothing is allocated for it.
  const std::size_t frame_bytes =
      static_cast<std::size_t>(rows) * columns * (spp == 3 || m.palette ? 3 : 1) * (m.palette ? 1 : ba / 8);
  if (frame_bytes > kMaxFrameBytes) {
    throw DicomError("frame of " + std::to_string(columns) + "x" + std::to_string(rows) +
                     " pixels is too large: " + std::to_string((frame_bytes + (1 << 20) - 1) >> 20) +
                     " MiB decoded, more than the " + std::to_string(kMaxFrameBytes >> 20) +
                     " MiB a frame may take");
  }
  if (m.palette) {
    if (spp != 1) throw DicomError("PALETTE COLOR image with more than one sample per pixel");
    m.red = read_lut(dataset, DCM_RedPaletteColorLookupTableDescriptor, DCM_RedPaletteColorLookupTableData,
                     DCM_SegmentedRedPaletteColorLookupTableData, "red", pr != 0);
    m.green =
        read_lut(dataset, DCM_GreenPaletteColorLookupTableDescriptor, DCM_GreenPaletteColorLookupTableData,
                 DCM_SegmentedGreenPaletteColorLookupTableData, "green", pr != 0);
    m.blue = read_lut(dataset, DCM_BluePaletteColorLookupTableDescriptor, DCM_BluePaletteColorLookupTableData,
                      DCM_SegmentedBluePaletteColorLookupTableData, "blue", pr != 0);
  }

  // The output layout.
  Frame& out = m.layout;
  out.rows = rows;
  out.columns = columns;
  out.samples_per_pixel = (spp == 3 || m.palette) ? 3 : 1;
  out.bits_allocated = m.palette ? 8 : ba;
  out.bits_stored = m.palette ? 8 : (bs == 0 ? ba : bs);
  out.pixel_representation = m.palette ? 0 : pr;
  out.photometric = out.samples_per_pixel == 3
                        ? "RGB"
                        : (image.photometric == "MONOCHROME1" ? "MONOCHROME1" : "MONOCHROME2");
  if (out.samples_per_pixel == 3 && out.bits_allocated != 8 && image.photometric != "RGB") {
    throw DicomError("colour images with more than 8 bits per sample are only supported as RGB");
  }

  DcmElement* element = nullptr;
  if (dataset.findAndGetElement(DCM_PixelData, element).bad() || !element) {
    throw DicomError("the data set has no pixel data");
  }
  m.pixel_data = dynamic_cast<DcmPixelData*>(element);
  if (!m.pixel_data) throw DicomError("the pixel data element cannot be read");
  E_TransferSyntax xfer = EXS_Unknown;
  const DcmRepresentationParameter* param = nullptr;
  m.pixel_data->getOriginalRepresentationKey(xfer, param);
  const DcmXfer x(xfer);

  if (!x.isEncapsulated()) {
    m.kind = Kind::Native;
    m.native = native_frames(*m.pixel_data, image, m.frames, !m.layout_only);
    return;
  }

  DcmPixelSequence* seq = nullptr;
  if (m.pixel_data->getEncapsulatedRepresentation(xfer, param, seq).bad() || !seq) {
    throw DicomError("the compressed pixel data cannot be read");
  }
  std::vector<std::uint32_t> offsets;
  std::size_t i = 0;
  for_each_fragment(*seq, [&](DcmPixelItem& item) {
    Uint8* bytes = nullptr;
    const std::size_t length = item.getLength();
    if (length > 0 && (i == 0 || !fragments_in_file) && (item.getUint8Array(bytes).bad() || !bytes)) {
      throw DicomError("a pixel data fragment cannot be read");
    }
    if (i++ == 0) {
      for (std::size_t k = 0; k + 4 <= length; k += 4) {
        offsets.push_back(static_cast<std::uint32_t>(bytes[k]) |
                          (static_cast<std::uint32_t>(bytes[k + 1]) << 8) |
                          (static_cast<std::uint32_t>(bytes[k + 2]) << 16) |
                          (static_cast<std::uint32_t>(bytes[k + 3]) << 24));
      }
    } else {
      m.fragments.emplace_back(bytes, length);
      m.fragment_items.push_back(&item);
      // Where a value left in the file starts in it, when DCMTK read it from a plain file.
      const DcmInputStreamFactory* stream = item.getInputStream();
      m.fragment_offsets.push_back(
          !bytes && stream && stream->ident() == DFT_DcmInputFileStreamFactory
              ? static_cast<std::int64_t>(static_cast<const DcmInputFileStreamFactory*>(stream)->getOffset())
              : -1);
    }
  });

  const bool jpeg8 = (xfer == EXS_JPEGProcess1 || xfer == EXS_JPEGProcess2_4) && ba == 8;
  const bool j2k = xfer == EXS_JPEG2000LosslessOnly || xfer == EXS_JPEG2000 ||
                   xfer == EXS_JPEG2000MulticomponentLosslessOnly || xfer == EXS_JPEG2000Multicomponent;
  const bool jpeg_family = m.jpeg_family = xfer == EXS_JPEGProcess1 || xfer == EXS_JPEGProcess2_4 ||
                                           xfer == EXS_JPEGProcess14 || xfer == EXS_JPEGProcess14SV1 ||
                                           xfer == EXS_JPEGLSLossless || xfer == EXS_JPEGLSLossy;
  m.locate_frames(offsets, j2k ? j2k_start : jpeg_family ? jpeg_start : nullptr);
  m.released.assign(static_cast<std::size_t>(m.frames), 0);
  if (jpeg8) {
    // Extended-process streams may still hold 12-bit data: those go to DCMTK.
    JpegInfo info;
    std::vector<std::uint8_t> joined;
    const auto [p, size] = m.stream_of(0, joined);
    m.kind = jpeg_read_info(p, size, info) && info.precision == 8 ? Kind::Jpeg8 : Kind::Dcmtk;
  } else if (j2k) {
    m.kind = Kind::J2k;
  } else if (xfer == EXS_RLELossless) {
    m.kind = Kind::Rle;
  } else {
    register_codecs();
    m.kind = Kind::Dcmtk;
  }
}

FrameDecoder::~FrameDecoder() = default;
long FrameDecoder::frame_count() const { return impl_->frames; }
const Frame& FrameDecoder::layout() const { return impl_->layout; }
bool FrameDecoder::thread_safe() const { return impl_->kind != Kind::Dcmtk; }

void FrameDecoder::release(long index) const {
  Impl& m = *impl_;
  // Native frames share one value.
  if (m.kind == Kind::Native || index < 0 || index >= m.frames) return;
  const auto frame = static_cast<std::size_t>(index);
  m.released[frame] = 1;
  for (std::size_t i = m.frame_start[frame]; i < m.frame_start[frame + 1]; ++i) {
    m.fragment_items[i]->putUint8Array(nullptr, 0);
    m.fragments[i] = {nullptr, 0};
  }
}

void FrameDecoder::Impl::decode_raw(long index, DecodeState& state, std::string& decoded, int& planar_out,
                                    const Window& window, Window& area) const {
  std::vector<std::uint8_t>& buf = state.raw;
  decoded = image.photometric;
  planar_out = image.planar;
  area = Window{0, 0, image.columns, image.rows};
  switch (kind) {
    case Kind::Native:  // read where it is stored
      return;
    case Kind::Jpeg8: {
      const auto [p, size] = stream_of(index, state.joined);
      buf.resize(static_cast<std::size_t>(image.rows) * image.columns * image.samples_per_pixel);
      state.jpeg.decode(p, size, jpeg_colour(), image.rows, image.columns, image.samples_per_pixel,
                        Window{0, 0, image.columns, image.rows}, buf.data(),
                        static_cast<std::size_t>(image.columns) * image.samples_per_pixel);
      state.warnings = state.jpeg.warnings();
      if (image.samples_per_pixel == 3) decoded = "RGB";
      planar_out = 0;
      return;
    }
    case Kind::J2k: {
      const auto [p, size] = stream_of(index, state.joined);
      area = j2k_frame(p, size, image, window, buf, decoded, state.warnings);
      planar_out = 0;
      return;
    }
    case Kind::Rle: {
      const auto [p, size] = stream_of(index, state.joined);
      rle_frame(p, size, image, buf, state.warnings);
      planar_out = 0;
      return;
    }
    case Kind::Dcmtk: {
      // The frame's fragments are joined straight into the memory DCMTK decodes them from.
      const std::size_t first = frame_start[static_cast<std::size_t>(index)];
      const std::size_t last = frame_start[static_cast<std::size_t>(index) + 1];
      std::size_t size = 0;
      for (std::size_t i = first; i < last; ++i) size += fragments[i].second;
      const auto write_stream = [&](std::uint8_t* to) {
        std::size_t at = 0;
        for (std::size_t i = first; i < last; ++i) {
          read_fragment(i, 0, fragments[i].second, to + at);
          at += fragments[i].second;
        }
        if (jpeg_family) jpeg_check_header(to, size, image);
      };
      std::lock_guard<std::mutex> lock(dcmtk_mutex);
      dcmtk_frame(*pixel_data, *ds, index, size, write_stream, buf, decoded, state.warnings);
      return;
    }
  }
}

void FrameDecoder::Impl::finish(const std::uint8_t* raw, const std::string& decoded, int raw_planar,
                                const Window& area, const Window& window, Frame& out) const {
  const std::size_t pixels = static_cast<std::size_t>(area.rows()) * area.columns();
  const std::size_t bps = layout.bytes_per_sample();
  const int rows = window.rows(), columns = window.columns();
  shape(window, out);
  std::uint8_t* dst = out.data.data();
  // Index of the window's pixel (y, x) in what the codec gave.
  auto at = [&](int y, int x) {
    return (static_cast<std::size_t>(window.y0 - area.y0) + y) * area.columns() +
           static_cast<std::size_t>(window.x0 - area.x0) + x;
  };

  if (palette) {
    const auto* w = reinterpret_cast<const std::uint16_t*>(raw);
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < columns; ++x, dst += 3) {
        const std::size_t i = at(y, x);
        const long v = image.bits_allocated == 8
                           ? (image.pixel_representation ? static_cast<std::int8_t>(raw[i]) : raw[i])
                           : (image.pixel_representation ? static_cast<std::int16_t>(w[i]) : w[i]);
        dst[0] = red.at(v);
        dst[1] = green.at(v);
        dst[2] = blue.at(v);
      }
    }
    return;
  }
  if (image.samples_per_pixel == 1) {
    for (int y = 0; y < rows; ++y)
      std::memcpy(dst + y * out.row_bytes(), raw + at(y, 0) * bps, out.row_bytes());
    return;
  }
  const bool packed = native.packed_422 && kind == Kind::Native;
  if (packed) {
    // Y1 Y2 Cb Cr for every two pixels of a row.
    const bool partial = decoded == "YBR_PARTIAL_422";
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < columns; ++x, dst += 3) {
        const std::size_t i = at(y, x);
        const std::uint8_t* s = raw + i / 2 * 4;
        ybr_to_rgb(s[i % 2], s[2], s[3], partial, dst);
      }
    }
    return;
  }
  if (raw_planar == 1) {
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < columns; ++x) {
        const std::size_t i = at(y, x);
        for (int c = 0; c < 3; ++c) {
          std::memcpy(dst + ((static_cast<std::size_t>(y) * columns + x) * 3 + c) * bps,
                      raw + (c * pixels + i) * bps, bps);
        }
      }
    }
  } else {
    for (int y = 0; y < rows; ++y)
      std::memcpy(dst + y * out.row_bytes(), raw + at(y, 0) * 3 * bps, out.row_bytes());
  }
  if (starts_with(decoded, "YBR_")) {
    if (decoded != "YBR_FULL" && decoded != "YBR_FULL_422" && decoded != "YBR_PARTIAL_422" &&
        decoded != "YBR_PARTIAL_420") {
      throw DicomError("unsupported photometric interpretation " + decoded);
    }
    const bool partial = starts_with(decoded, "YBR_PARTIAL");
    const std::size_t count = static_cast<std::size_t>(rows) * columns;
    for (std::size_t i = 0; i < count; ++i, dst += 3) ybr_to_rgb(dst[0], dst[1], dst[2], partial, dst);
  } else if (decoded != "RGB") {
    throw DicomError("unsupported photometric interpretation " + decoded);
  }
}

void FrameDecoder::Impl::shape(const Window& window, Frame& out) const {
  out.rows = window.rows();
  out.columns = window.columns();
  out.samples_per_pixel = layout.samples_per_pixel;
  out.bits_allocated = layout.bits_allocated;
  out.bits_stored = layout.bits_stored;
  out.pixel_representation = layout.pixel_representation;
  out.photometric = layout.photometric;
  out.data.resize(static_cast<std::size_t>(out.rows) * out.row_bytes());
}

Frame FrameDecoder::decode(long index) const {
  Frame f;
  decode(index, f);
  return f;
}

void FrameDecoder::decode(long index, Frame& out) const {
  DecodeState state;
  decode(index, Window{0, 0, impl_->image.columns, impl_->image.rows}, out, state);
}

void FrameDecoder::decode(long index, const Window& window, Frame& out, DecodeState& state) const {
  const Impl& m = *impl_;
  if (index < 0 || index >= m.frames) {
    throw DicomError("frame " + std::to_string(index + 1) + " does not exist (" + std::to_string(m.frames) +
                     " frames)");
  }
  if (window.x0 < 0 || window.y0 < 0 || window.x1 > m.image.columns || window.y1 > m.image.rows ||
      window.columns() <= 0 || window.rows() <= 0) {
    throw DicomError("the part of the frame to decode lies outside the frame");
  }
  if (m.layout_only) throw DicomError("the frames were read for their layout only");
  state.warnings.clear();
  if (!m.released.empty() && m.released[static_cast<std::size_t>(index)]) {
    throw DicomError("frame " + std::to_string(index + 1) + " was already converted and freed");
  }
  if (m.source) m.source->check();
  if (m.kind == Kind::Jpeg8 && !m.palette) {
    // libjpeg writes grey or RGB as the frame needs it: no intermediate buffer.
    m.shape(window, out);
    const auto [p, size] = m.stream_of(index, state.joined);
    state.jpeg.decode(p, size, m.jpeg_colour(), m.image.rows, m.image.columns, m.image.samples_per_pixel,
                      window, out.data.data(), out.row_bytes());
    state.warnings = state.jpeg.warnings();
    return;
  }
  std::string decoded;
  int planar = 0;
  Window area;
  m.decode_raw(index, state, decoded, planar, window, area);
  const std::uint8_t* raw = m.kind == Kind::Native ? native_frame(m.native, index) : state.raw.data();
  m.finish(raw, decoded, planar, area, window, out);
}

Frame decode_frame(DcmItem& dataset, long index) { return FrameDecoder(dataset).decode(index); }

}  // namespace sonobrix::dicom
