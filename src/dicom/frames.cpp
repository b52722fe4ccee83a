#include "dicom/frames.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>

#include "dicom/codecs.h"
#include "dicom/header.h"
#include "dicom/j2k_codec.h"
#include "dicom/jpeg_codec.h"

namespace sonobrix::dicom {

std::unique_ptr<DcmFileFormat> read_full(const std::filesystem::path& path) {
  register_codecs();
  if (!std::ifstream(path, std::ios::binary)) {
    const std::u8string name = path.u8string();  // never throws for names the locale cannot show
    throw DicomError("cannot open file " + std::string(name.begin(), name.end()));
  }
  if (!has_part10_prefix(path)) {
    throw DicomError(
        "File is missing DICOM File Meta Information header or the 'DICM' prefix is missing from the header");
  }
  auto file = std::make_unique<DcmFileFormat>();
  // No length limit: every value is read now, so nothing is fetched from the file later.
  OFCondition status = file->loadFile(OFFilename(path.c_str()), EXS_Unknown, EGL_noChange,
                                      std::numeric_limits<Uint32>::max(), ERM_fileOnly);
  if (status.good()) status = file->loadAllDataIntoMemory();
  if (status.bad()) throw DicomError(std::string("cannot read DICOM file: ") + status.text());
  return file;
}

long frame_count(DcmItem& dataset) {
  OFString text;
  if (dataset.findAndGetOFString(DCM_NumberOfFrames, text).bad()) return 1;
  try {
    const long n = std::stol(std::string(text.c_str()));
    return n > 0 ? n : 1;
  } catch (const std::exception&) {
    return 1;
  }
}

namespace {

enum class Kind { Native, Jpeg8, J2k, Dcmtk };

// A colour lookup table reduced to 8-bit output values.
struct Lut {
  long first = 0;
  std::vector<std::uint8_t> values;
  std::uint8_t at(long index) const {
    long i = index - first;
    if (i < 0) i = 0;
    if (i >= static_cast<long>(values.size())) i = static_cast<long>(values.size()) - 1;
    return values[static_cast<std::size_t>(i)];
  }
};

std::vector<std::uint16_t> words_of(DcmItem& ds, const DcmTagKey& tag) {
  DcmElement* element = nullptr;
  if (ds.findAndGetElement(tag, element).bad() || !element) return {};
  Uint8* bytes = nullptr;
  if (element->getUint8Array(bytes).bad() || !bytes) {
    Uint16* w = nullptr;
    if (element->getUint16Array(w).bad() || !w) return {};
    return std::vector<std::uint16_t>(w, w + element->getLength() / 2);
  }
  // Values read as OW are in the machine's byte order; US/SS arrays too.
  std::vector<std::uint16_t> out(element->getLength() / 2);
  std::memcpy(out.data(), bytes, out.size() * 2);
  return out;
}

std::vector<std::uint8_t> bytes_of(DcmItem& ds, const DcmTagKey& tag) {
  DcmElement* element = nullptr;
  if (ds.findAndGetElement(tag, element).bad() || !element) return {};
  Uint8* bytes = nullptr;
  if (element->getUint8Array(bytes).bad() || !bytes) {
    const auto w = words_of(ds, tag);
    std::vector<std::uint8_t> out(w.size() * 2);
    std::memcpy(out.data(), w.data(), out.size());
    return out;
  }
  return std::vector<std::uint8_t>(bytes, bytes + element->getLength());
}

// Expands segmented palette data (discrete, linear and indirect segments) into plain entries.
void expand_segments(const std::vector<std::uint16_t>& w, std::size_t begin, std::size_t end,
                     std::vector<std::uint16_t>& out, int depth) {
  std::size_t i = begin;
  while (i + 1 < end) {
    const std::uint16_t op = w[i];
    const std::uint16_t length = w[i + 1];
    if (op == 0) {
      if (i + 2 + length > end) throw DicomError("segmented palette data is truncated");
      out.insert(out.end(), w.begin() + static_cast<long>(i + 2),
                 w.begin() + static_cast<long>(i + 2 + length));
      i += 2 + length;
    } else if (op == 1) {
      if (out.empty() || i + 2 >= end) throw DicomError("segmented palette data has a linear segment first");
      const double y0 = out.back();
      const double y1 = w[i + 2];
      for (std::uint16_t j = 1; j <= length; ++j) {
        out.push_back(static_cast<std::uint16_t>(y0 + (y1 - y0) * j / length + 0.5));
      }
      i += 3;
    } else if (op == 2) {
      if (depth > 0 || i + 3 >= end) throw DicomError("segmented palette data has a bad indirect segment");
      const std::size_t offset =
          static_cast<std::size_t>(w[i + 2]) | (static_cast<std::size_t>(w[i + 3]) << 16);
      // The offset counts bytes from the start of the data; walk `length` segments from there.
      std::size_t pos = offset / 2;
      for (std::uint16_t s = 0; s < length && pos + 1 < w.size(); ++s) {
        const std::uint16_t sop = w[pos];
        const std::size_t size = sop == 0 ? 2 + w[pos + 1] : sop == 1 ? 3 : 4;
        expand_segments(w, pos, std::min(w.size(), pos + size), out, depth + 1);
        pos += size;
      }
      i += 4;
    } else {
      throw DicomError("segmented palette data has an unknown segment type");
    }
  }
}

Lut read_lut(DcmItem& ds, const DcmTagKey& descriptor, const DcmTagKey& data, const DcmTagKey& segmented,
             const char* colour, bool signed_pixels) {
  Uint16 d[3] = {0, 0, 0};
  for (unsigned long i = 0; i < 3; ++i) {
    if (ds.findAndGetUint16(descriptor, d[i], i).bad()) {
      Sint16 s = 0;
      if (ds.findAndGetSint16(descriptor, s, i).bad()) {
        throw DicomError(std::string("the ") + colour + " palette descriptor is missing");
      }
      d[i] = static_cast<Uint16>(s);
    }
  }
  const std::size_t entries = d[0] == 0 ? 65536 : d[0];
  const int bits = d[2];
  Lut lut;
  lut.first = signed_pixels ? static_cast<std::int16_t>(d[1]) : d[1];
  if (ds.tagExists(segmented)) {
    std::vector<std::uint16_t> w;
    if (bits == 8) {
      // Eight-bit segmented data is stored one byte per value.
      for (std::uint8_t b : bytes_of(ds, segmented)) w.push_back(b);
    } else {
      w = words_of(ds, segmented);
    }
    std::vector<std::uint16_t> values;
    expand_segments(w, 0, w.size(), values, 0);
    for (std::uint16_t v : values) lut.values.push_back(bits == 8 ? static_cast<std::uint8_t>(v) : v >> 8);
  } else {
    const std::vector<std::uint8_t> raw = bytes_of(ds, data);
    if (bits == 8 && raw.size() < 2 * entries) {
      // Eight-bit entries packed two to a word.
      lut.values.assign(raw.begin(), raw.begin() + static_cast<long>(std::min(raw.size(), entries)));
    } else {
      std::vector<std::uint16_t> w(raw.size() / 2);
      std::memcpy(w.data(), raw.data(), w.size() * 2);
      w.resize(std::min(w.size(), entries));
      std::uint16_t top = 0;
      for (std::uint16_t v : w) top = std::max(top, v);
      // A table declared 8-bit but holding one entry per word keeps its values; true 16-bit
      // entries are brought down to 8 bits.
      const bool eight = bits == 8 || top < 256;
      for (std::uint16_t v : w) lut.values.push_back(eight ? static_cast<std::uint8_t>(v) : v >> 8);
    }
  }
  if (lut.values.empty()) throw DicomError(std::string("the ") + colour + " palette is empty");
  return lut;
}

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
  int rows = 0, columns = 0, spp = 1, bits_allocated = 8, planar = 0, pixel_representation = 0;
  std::string photometric;
  bool palette = false;
  Lut red, green, blue;

  // Uncompressed data.
  const std::uint8_t* native = nullptr;
  std::size_t native_frame_bytes = 0;
  bool packed_422 = false;

  // Encapsulated data: each fragment after the offset table, and each frame's first fragment.
  std::vector<std::pair<const std::uint8_t*, std::size_t>> fragments;
  std::vector<std::size_t> frame_start;  // frames + 1 entries
  DcmPixelData* pixel_data = nullptr;
  mutable std::mutex dcmtk_mutex;

  // The compressed bytes of one frame; fragments are joined into `joined` only when there are several.
  std::pair<const std::uint8_t*, std::size_t> stream_of(long index, std::vector<std::uint8_t>& joined) const {
    const std::size_t first = frame_start[static_cast<std::size_t>(index)];
    const std::size_t last = frame_start[static_cast<std::size_t>(index) + 1];
    if (last - first == 1) return fragments[first];
    for (std::size_t i = first; i < last; ++i) {
      joined.insert(joined.end(), fragments[i].first, fragments[i].first + fragments[i].second);
    }
    return {joined.data(), joined.size()};
  }
  void locate_frames(const std::vector<std::uint32_t>& offsets,
                     bool (*starts_frame)(const std::uint8_t*, std::size_t));
  // Decodes frame `index` into `buf` in the source's sample layout after codec decoding;
  // `decoded` receives the photometric interpretation of the result and `planar_out` its layout.
  void decode_raw(long index, std::vector<std::uint8_t>& buf, std::string& decoded, int& planar_out) const;
  void finish(const std::vector<std::uint8_t>& raw, const std::string& decoded, int raw_planar,
              Frame& out) const;
  // Gives `out` the decoded frames' layout and room for their samples, reusing its buffer.
  void shape(Frame& out) const;
  // Decodes an 8-bit JPEG frame with libjpeg: rows * columns * spp bytes at `out`.
  void decode_jpeg8(long index, std::uint8_t* out) const;
};

namespace {

bool jpeg_start(const std::uint8_t* p, std::size_t n) { return n >= 2 && p[0] == 0xFF && p[1] == 0xD8; }
bool j2k_start(const std::uint8_t* p, std::size_t n) {
  static const std::uint8_t jp2[] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50};
  return (n >= 4 && p[0] == 0xFF && p[1] == 0x4F && p[2] == 0xFF && p[3] == 0x51) ||
         (n >= sizeof jp2 && std::memcmp(p, jp2, sizeof jp2) == 0);
}

}  // namespace

void FrameDecoder::Impl::locate_frames(const std::vector<std::uint32_t>& offsets,
                                       bool (*starts_frame)(const std::uint8_t*, std::size_t)) {
  const std::size_t n = fragments.size();
  frame_start.clear();
  if (frames == 1) {
    frame_start = {0, n};
  } else if (n == static_cast<std::size_t>(frames)) {
    for (std::size_t i = 0; i <= n; ++i) frame_start.push_back(i);
  } else if (offsets.size() == static_cast<std::size_t>(frames)) {
    // Map each offset (bytes from the first fragment's item) to its fragment.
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
    frame_start.push_back(n);
  } else if (starts_frame) {
    for (std::size_t i = 0; i < n; ++i) {
      if (starts_frame(fragments[i].first, fragments[i].second)) frame_start.push_back(i);
    }
    if (frame_start.empty() || frame_start.front() != 0) frame_start.insert(frame_start.begin(), 0);
    if (frame_start.size() > static_cast<std::size_t>(frames))
      frame_start.resize(static_cast<std::size_t>(frames));
    frame_start.push_back(n);
  } else {
    for (std::size_t i = 0; i < std::min<std::size_t>(n, static_cast<std::size_t>(frames)); ++i) {
      frame_start.push_back(i);
    }
    frame_start.push_back(n);
  }
  if (n == 0 || frame_start.size() < static_cast<std::size_t>(frames) + 1) {
    throw DicomError("pixel data has fewer fragments than frames (" + std::to_string(n) + " fragments, " +
                     std::to_string(frames) + " frames)");
  }
}

FrameDecoder::FrameDecoder(DcmItem& dataset) : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  m.ds = &dataset;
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
  m.rows = rows;
  m.columns = columns;
  m.spp = spp;
  m.bits_allocated = ba;
  m.pixel_representation = pr;
  m.planar = spp == 3 ? planar : 0;
  m.photometric = std::string(photometric.c_str());
  while (!m.photometric.empty() && m.photometric.back() == ' ') m.photometric.pop_back();
  if (m.photometric.empty()) m.photometric = spp == 3 ? "RGB" : "MONOCHROME2";
  m.frames = dicom::frame_count(dataset);
  if (ba != 8 && ba != 16) throw DicomError("unsupported Bits Allocated " + std::to_string(ba));
  if (spp != 1 && spp != 3) throw DicomError("unsupported Samples per Pixel " + std::to_string(spp));
  m.palette = m.photometric == "PALETTE COLOR";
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
  out.photometric =
      out.samples_per_pixel == 3 ? "RGB" : (m.photometric == "MONOCHROME1" ? "MONOCHROME1" : "MONOCHROME2");
  if (out.samples_per_pixel == 3 && out.bits_allocated != 8 && m.photometric != "RGB") {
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
    m.packed_422 = spp == 3 && (m.photometric == "YBR_FULL_422" || m.photometric == "YBR_PARTIAL_422");
    if (m.packed_422 && columns % 2 != 0) throw DicomError("YBR 4:2:2 image with an odd number of columns");
    const std::size_t samples = static_cast<std::size_t>(rows) * columns * (m.packed_422 ? 2 : spp);
    m.native_frame_bytes = samples * (ba / 8);
    Uint8* bytes = nullptr;
    // Bring the value into the machine's byte order now, so that later reads change nothing.
    if (m.pixel_data->getUint8Array(bytes).bad() || !bytes) throw DicomError("the pixel data cannot be read");
    const std::size_t have = m.pixel_data->getLength();
    if (have < m.native_frame_bytes * static_cast<std::size_t>(m.frames)) {
      throw DicomError("pixel data is truncated (" + std::to_string(have) + " bytes for " +
                       std::to_string(m.frames) + " frames of " + std::to_string(m.native_frame_bytes) +
                       " bytes)");
    }
    if (ba == 16 && (reinterpret_cast<std::uintptr_t>(bytes) % 2) != 0) {
      throw DicomError("the pixel data is not aligned");
    }
    m.native = bytes;
    return;
  }

  DcmPixelSequence* seq = nullptr;
  if (m.pixel_data->getEncapsulatedRepresentation(xfer, param, seq).bad() || !seq) {
    throw DicomError("the compressed pixel data cannot be read");
  }
  std::vector<std::uint32_t> offsets;
  for (unsigned long i = 0; i < seq->card(); ++i) {
    DcmPixelItem* item = nullptr;
    if (seq->getItem(item, i).bad() || !item) throw DicomError("a pixel data fragment cannot be read");
    Uint8* bytes = nullptr;
    const std::size_t length = item->getLength();
    if (length > 0 && (item->getUint8Array(bytes).bad() || !bytes)) {
      throw DicomError("a pixel data fragment cannot be read");
    }
    if (i == 0) {
      for (std::size_t k = 0; k + 4 <= length; k += 4) {
        offsets.push_back(static_cast<std::uint32_t>(bytes[k]) |
                          (static_cast<std::uint32_t>(bytes[k + 1]) << 8) |
                          (static_cast<std::uint32_t>(bytes[k + 2]) << 16) |
                          (static_cast<std::uint32_t>(bytes[k + 3]) << 24));
      }
    } else {
      m.fragments.emplace_back(bytes, length);
    }
  }

  const bool jpeg8 = (xfer == EXS_JPEGProcess1 || xfer == EXS_JPEGProcess2_4) && ba == 8;
  const bool j2k = xfer == EXS_JPEG2000LosslessOnly || xfer == EXS_JPEG2000 ||
                   xfer == EXS_JPEG2000MulticomponentLosslessOnly || xfer == EXS_JPEG2000Multicomponent;
  const bool jpeg_family = xfer == EXS_JPEGProcess1 || xfer == EXS_JPEGProcess2_4 ||
                           xfer == EXS_JPEGProcess14 || xfer == EXS_JPEGProcess14SV1 ||
                           xfer == EXS_JPEGLSLossless || xfer == EXS_JPEGLSLossy;
  m.locate_frames(offsets, j2k ? j2k_start : jpeg_family ? jpeg_start : nullptr);
  if (jpeg8) {
    // Extended-process streams may still hold 12-bit data: those go to DCMTK.
    JpegInfo info;
    std::vector<std::uint8_t> joined;
    const auto [p, size] = m.stream_of(0, joined);
    m.kind = jpeg_read_info(p, size, info) && info.precision == 8 ? Kind::Jpeg8 : Kind::Dcmtk;
  } else if (j2k) {
    m.kind = Kind::J2k;
  } else {
    register_codecs();
    m.kind = Kind::Dcmtk;
  }
}

FrameDecoder::~FrameDecoder() = default;
long FrameDecoder::frame_count() const { return impl_->frames; }
const Frame& FrameDecoder::layout() const { return impl_->layout; }
bool FrameDecoder::thread_safe() const { return impl_->kind != Kind::Dcmtk; }

void FrameDecoder::Impl::decode_raw(long index, std::vector<std::uint8_t>& buf, std::string& decoded,
                                    int& planar_out) const {
  decoded = photometric;
  planar_out = planar;
  if (kind == Kind::Native) {
    const std::uint8_t* p = native + native_frame_bytes * static_cast<std::size_t>(index);
    buf.assign(p, p + native_frame_bytes);
    return;
  }
  const std::size_t first = frame_start[static_cast<std::size_t>(index)];
  if (kind == Kind::Jpeg8) {
    buf.resize(static_cast<std::size_t>(rows) * columns * spp);
    decode_jpeg8(index, buf.data());
    if (spp == 3) decoded = "RGB";
    planar_out = 0;
    return;
  }
  if (kind == Kind::J2k) {
    std::vector<std::uint8_t> joined;
    const auto [p, size] = stream_of(index, joined);
    J2kImage image = j2k_decode(p, size);
    if (image.rows != rows || image.columns != columns || image.components != spp) {
      throw DicomError("JPEG 2000 frame does not match the image attributes");
    }
    planar_out = 0;
    if (spp == 3 && (photometric == "YBR_RCT" || photometric == "YBR_ICT")) decoded = "RGB";
    const bool wide = bits_allocated == 16;
    if (!wide && image.precision > 8) throw DicomError("JPEG 2000 frame holds more bits than Bits Allocated");
    if (wide && image.precision <= 8) {
      buf.resize(image.data.size() * 2);
      auto* w = reinterpret_cast<std::uint16_t*>(buf.data());
      for (std::size_t i = 0; i < image.data.size(); ++i) {
        w[i] = image.is_signed ? static_cast<std::uint16_t>(static_cast<std::int8_t>(image.data[i]))
                               : image.data[i];
      }
    } else {
      buf = std::move(image.data);
    }
    return;
  }
  // Everything else through DCMTK's registered decoders, one call at a time.
  std::lock_guard<std::mutex> lock(dcmtk_mutex);
  Uint32 size = 0;
  if (pixel_data->getUncompressedFrameSize(ds, size).bad() || size == 0) {
    throw DicomError("the frame size cannot be computed");
  }
  buf.resize(size + (size & 1));
  Uint32 start = static_cast<Uint32>(first + 1);  // DCMTK counts the offset table as item 0
  OFString model;
  OFCondition status = pixel_data->getUncompressedFrame(ds, static_cast<Uint32>(index), start, buf.data(),
                                                        static_cast<Uint32>(buf.size()), model, nullptr);
  if (status.bad())
    throw DicomError(std::string("frame ") + std::to_string(index + 1) +
                     " does not decode: " + status.text());
  buf.resize(size);
  if (!model.empty()) decoded = std::string(model.c_str());
}

void FrameDecoder::Impl::finish(const std::vector<std::uint8_t>& raw, const std::string& decoded,
                                int raw_planar, Frame& out) const {
  const std::size_t pixels = static_cast<std::size_t>(rows) * columns;
  shape(out);
  std::uint8_t* dst = out.data.data();

  if (palette) {
    if (bits_allocated == 8) {
      for (std::size_t i = 0; i < pixels; ++i, dst += 3) {
        const long v = pixel_representation ? static_cast<std::int8_t>(raw[i]) : raw[i];
        dst[0] = red.at(v);
        dst[1] = green.at(v);
        dst[2] = blue.at(v);
      }
    } else {
      const auto* w = reinterpret_cast<const std::uint16_t*>(raw.data());
      for (std::size_t i = 0; i < pixels; ++i, dst += 3) {
        const long v = pixel_representation ? static_cast<std::int16_t>(w[i]) : w[i];
        dst[0] = red.at(v);
        dst[1] = green.at(v);
        dst[2] = blue.at(v);
      }
    }
    return;
  }
  if (spp == 1) {
    std::memcpy(dst, raw.data(), out.data.size());
    return;
  }
  const bool packed = packed_422 && kind == Kind::Native;
  if (packed) {
    // Y1 Y2 Cb Cr for every two pixels of a row.
    const bool partial = decoded == "YBR_PARTIAL_422";
    const std::uint8_t* s = raw.data();
    for (std::size_t i = 0; i < pixels; i += 2, s += 4, dst += 6) {
      ybr_to_rgb(s[0], s[2], s[3], partial, dst);
      ybr_to_rgb(s[1], s[2], s[3], partial, dst + 3);
    }
    return;
  }
  const std::size_t bps = layout.bytes_per_sample();
  if (raw_planar == 1) {
    for (std::size_t i = 0; i < pixels; ++i) {
      for (int c = 0; c < 3; ++c) {
        std::memcpy(dst + (i * 3 + c) * bps, raw.data() + (c * pixels + i) * bps, bps);
      }
    }
  } else {
    std::memcpy(dst, raw.data(), out.data.size());
  }
  if (starts_with(decoded, "YBR_")) {
    if (decoded != "YBR_FULL" && decoded != "YBR_FULL_422" && decoded != "YBR_PARTIAL_422" &&
        decoded != "YBR_PARTIAL_420") {
      throw DicomError("unsupported photometric interpretation " + decoded);
    }
    const bool partial = starts_with(decoded, "YBR_PARTIAL");
    for (std::size_t i = 0; i < pixels; ++i, dst += 3) ybr_to_rgb(dst[0], dst[1], dst[2], partial, dst);
  } else if (decoded != "RGB") {
    throw DicomError("unsupported photometric interpretation " + decoded);
  }
}

void FrameDecoder::Impl::shape(Frame& out) const {
  out.rows = layout.rows;
  out.columns = layout.columns;
  out.samples_per_pixel = layout.samples_per_pixel;
  out.bits_allocated = layout.bits_allocated;
  out.bits_stored = layout.bits_stored;
  out.pixel_representation = layout.pixel_representation;
  out.photometric = layout.photometric;
  out.data.resize(static_cast<std::size_t>(layout.rows) * layout.row_bytes());
}

void FrameDecoder::Impl::decode_jpeg8(long index, std::uint8_t* out) const {
  std::vector<std::uint8_t> joined;
  const auto [p, size] = stream_of(index, joined);
  jpeg_decode8(p, size, photometric == "RGB" ? JpegColour::Rgb : JpegColour::Ycbcr, rows, columns, spp, out);
}

Frame FrameDecoder::decode(long index) const {
  Frame f;
  decode(index, f);
  return f;
}

void FrameDecoder::decode(long index, Frame& out) const {
  if (index < 0 || index >= impl_->frames) {
    throw DicomError("frame " + std::to_string(index + 1) + " does not exist (" +
                     std::to_string(impl_->frames) + " frames)");
  }
  const Impl& m = *impl_;
  if (m.kind == Kind::Jpeg8 && !m.palette) {
    // libjpeg writes grey or RGB as the frame needs it: no intermediate buffer.
    m.shape(out);
    m.decode_jpeg8(index, out.data.data());
    return;
  }
  thread_local std::vector<std::uint8_t> raw;
  std::string decoded;
  int planar = 0;
  impl_->decode_raw(index, raw, decoded, planar);
  impl_->finish(raw, decoded, planar, out);
}

Frame decode_frame(DcmItem& dataset, long index) { return FrameDecoder(dataset).decode(index); }

}  // namespace sonobrix::dicom
