#include "dicom/jpeg_codec.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
// after jpeglib.h
#include <jerror.h>

#include "dicom/frames.h"

namespace sonobrix::dicom {
namespace {

// libjpeg reports fatal errors through a callback that must not return; we jump back out.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  FrameWarnings* warnings = nullptr;  // where a decoder's warnings go; none for the others
  bool at_end = false;                // the data ended in this image's only scan
  bool in_scans = false;              // the header has been read: the decoder is in the scans
};

void on_error(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// libjpeg goes on after a warning. After these the data ended early or was corrupt, and libjpeg
// filled in the samples it could not read; the others change no sample.
bool damages_samples(int code) {
  switch (code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_MUST_RESYNC:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_BOGUS_PROGRESSION:
#if JPEG_LIB_VERSION >= 70 || defined(D_ARITH_CODING_SUPPORTED)
    case JWRN_ARITH_BAD_CODE:
#endif
      return true;
    default: return false;
  }
}

// Whether the stream's last marker is its end marker (EOI), after the zero bytes that pad a
// fragment to an even length.
bool ends_with_end_marker(const std::uint8_t* data, std::size_t size) {
  while (size > 0 && data[size - 1] == 0x00) --size;
  return size >= 2 && data[size - 2] == 0xFF && data[size - 1] == 0xD9;
}

// libjpeg skips bytes that the stream's structure does not account for, and warns of them before
// the marker it finds next. They are what is left of a segment read otherwise than it was written:
// a byte added to or changed in a header segment shifts the tables after it, and one in the
// entropy-coded data desynchronises the Huffman decoder, which decodes garbage up to the next
// restart marker and ends before it. Only bytes before the end marker once every row of the last
// scan has been read are taken for bytes an encoder left after its data: a decoder that lost step
// in the last restart interval (in the whole scan, without restart markers) looks just the same.
bool extraneous_bytes_damage(j_common_ptr cinfo, const ErrorManager& err) {
  const auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  const int marker = cinfo->err->msg_parm.i[1];
  return !err.in_scans || marker != 0xD9 || d->input_iMCU_row < d->total_iMCU_rows;
}

bool one_scan(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return false;
  const auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  return !d->progressive_mode && d->comps_in_scan == d->num_components;
}

// Keeps the first warning of each kind; trace messages (level 0 and up) are dropped.
void on_message(j_common_ptr cinfo, int level) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  if (level >= 0 || !err->warnings) return;
  const int code = cinfo->err->msg_code;
  const bool damage =
      damages_samples(code) || (code == JWRN_EXTRANEOUS_DATA && extraneous_bytes_damage(cinfo, *err));
  if (code == JWRN_JPEG_EOF && one_scan(cinfo)) {
    // A stream without its end marker: libjpeg reads ahead past the last entropy-coded byte, or
    // looks for the marker after the scan, and warns though every sample was there. Had the data
    // been cut short, the decoder would go on to warn of the marker it then hit.
    // The note waits for the end of the image: by then it may have become damage.
    err->at_end = true;
    return;
  }
  std::string& kept = damage ? err->warnings->damage : err->warnings->note;
  if (!kept.empty()) return;
  char text[JMSG_LENGTH_MAX];
  if (code == JWRN_HIT_MARKER && err->at_end) {
    cinfo->err->msg_code = JWRN_JPEG_EOF;  // the clearer reason: the data ended early
    (*cinfo->err->format_message)(cinfo, text);
    cinfo->err->msg_code = code;
  } else {
    (*cinfo->err->format_message)(cinfo, text);
  }
  kept = text;  // within the capacity reserved, so nothing is allocated inside libjpeg
}

void init_errors(ErrorManager& err) {
  jpeg_std_error(&err.base);
  err.base.error_exit = on_error;
  err.base.emit_message = on_message;
  err.message[0] = '\0';
}

// libjpeg takes the tables and buffers of each image (with optimised Huffman tables, a
// coefficient buffer of the whole image) from its image pool and frees them when the image is
// done; the system allocator may then return the pages, and the next frame faults them in again.
// This pool serves those requests from blocks kept with the codec object: once a frame of a size
// has been coded, the next allocates nothing. The permanent pool stays libjpeg's own.
class ImageMemory {
 public:
  // Takes over the image pool of a codec object just created.
  void install(j_common_ptr cinfo) {
    library_ = *cinfo->mem;
    cinfo->client_data = this;
    jpeg_memory_mgr& mem = *cinfo->mem;
    mem.alloc_small = alloc_small;
    mem.alloc_large = alloc_large;
    mem.alloc_sarray = alloc_sarray;
    mem.alloc_barray = alloc_barray;
    mem.request_virt_sarray = request_virt_sarray;
    mem.request_virt_barray = request_virt_barray;
    mem.realize_virt_arrays = realize_virt_arrays;
    mem.access_virt_sarray = access_virt_sarray;
    mem.access_virt_barray = access_virt_barray;
    mem.free_pool = free_pool;
  }

 private:
  // libjpeg-turbo's SIMD code needs rows aligned to 32 bytes and padded to 64.
  static constexpr std::size_t kAlign = 64;

  struct Block {
    std::unique_ptr<std::uint8_t[]> storage;
    std::uint8_t* start = nullptr;
    std::size_t size = 0;
  };
  // A whole-image array, kept in memory (libjpeg's own manager could page it to disk).
  struct VirtualArray {
    VirtualArray* next = nullptr;
    bool blocks = false;  // JBLOCK rows, else sample rows
    bool pre_zero = false;
    JDIMENSION width = 0, rows = 0;
    void** row_pointers = nullptr;
  };

  static ImageMemory& of(j_common_ptr cinfo) { return *static_cast<ImageMemory*>(cinfo->client_data); }
  static std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

  bool add_block(std::size_t size) {
    Block block;
    block.storage.reset(new (std::nothrow) std::uint8_t[size + kAlign]);
    if (!block.storage) return false;
    const auto address = reinterpret_cast<std::uintptr_t>(block.storage.get());
    block.start = block.storage.get() + (round_up(address, kAlign) - address);
    block.size = size;
    blocks_.push_back(std::move(block));
    return true;
  }

  void* allocate(j_common_ptr cinfo, std::size_t size) {
    size = round_up(std::max<std::size_t>(size, 1), kAlign);
    for (; current_ < blocks_.size(); ++current_, used_ = 0) {
      if (blocks_[current_].size - used_ >= size) break;
    }
    if (current_ == blocks_.size() && !add_block(std::max(size, std::max(total_, std::size_t{64} << 10)))) {
      ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    }
    std::uint8_t* p = blocks_[current_].start + used_;
    used_ += size;
    total_ += size;
    return p;
  }

  // The image is done: its memory is kept for the next, in one block once the sizes settle.
  void reset() {
    if (blocks_.size() > 1) {
      std::size_t size = 0;
      for (const Block& block : blocks_) size += block.size;
      blocks_.clear();
      add_block(size);
    }
    current_ = used_ = total_ = 0;
    arrays_ = nullptr;
  }

  // Rows of `row_bytes` bytes, contiguous; libjpeg's upsamplers write up to the padded width.
  void** rows(j_common_ptr cinfo, std::size_t row_bytes, JDIMENSION count) {
    auto** pointers = static_cast<void**>(allocate(cinfo, count * sizeof(void*)));
    auto* data = static_cast<std::uint8_t*>(allocate(cinfo, row_bytes * count));
    for (JDIMENSION i = 0; i < count; ++i) pointers[i] = data + i * row_bytes;
    return pointers;
  }
  static std::size_t sample_row_bytes(JDIMENSION width) { return round_up(width * sizeof(JSAMPLE), kAlign); }

  static void* alloc_small(j_common_ptr cinfo, int pool, std::size_t size) {
    ImageMemory& m = of(cinfo);
    return pool == JPOOL_IMAGE ? m.allocate(cinfo, size) : m.library_.alloc_small(cinfo, pool, size);
  }
  static void* alloc_large(j_common_ptr cinfo, int pool, std::size_t size) {
    ImageMemory& m = of(cinfo);
    return pool == JPOOL_IMAGE ? m.allocate(cinfo, size) : m.library_.alloc_large(cinfo, pool, size);
  }
  static JSAMPARRAY alloc_sarray(j_common_ptr cinfo, int pool, JDIMENSION width, JDIMENSION count) {
    ImageMemory& m = of(cinfo);
    if (pool != JPOOL_IMAGE) return m.library_.alloc_sarray(cinfo, pool, width, count);
    return reinterpret_cast<JSAMPARRAY>(m.rows(cinfo, sample_row_bytes(width), count));
  }
  static JBLOCKARRAY alloc_barray(j_common_ptr cinfo, int pool, JDIMENSION width, JDIMENSION count) {
    ImageMemory& m = of(cinfo);
    if (pool != JPOOL_IMAGE) return m.library_.alloc_barray(cinfo, pool, width, count);
    return reinterpret_cast<JBLOCKARRAY>(m.rows(cinfo, width * sizeof(JBLOCK), count));
  }

  static VirtualArray* request(j_common_ptr cinfo, int pool, bool blocks, boolean pre_zero, JDIMENSION width,
                               JDIMENSION count) {
    if (pool != JPOOL_IMAGE) ERREXIT1(cinfo, JERR_BAD_POOL_ID, pool);
    ImageMemory& m = of(cinfo);
    auto* array = new (m.allocate(cinfo, sizeof(VirtualArray))) VirtualArray;
    array->blocks = blocks;
    array->pre_zero = pre_zero;
    array->width = width;
    array->rows = count;
    array->next = m.arrays_;
    m.arrays_ = array;
    return array;
  }
  static jvirt_sarray_ptr request_virt_sarray(j_common_ptr cinfo, int pool, boolean pre_zero,
                                              JDIMENSION width, JDIMENSION count, JDIMENSION) {
    return reinterpret_cast<jvirt_sarray_ptr>(request(cinfo, pool, false, pre_zero, width, count));
  }
  static jvirt_barray_ptr request_virt_barray(j_common_ptr cinfo, int pool, boolean pre_zero,
                                              JDIMENSION width, JDIMENSION count, JDIMENSION) {
    return reinterpret_cast<jvirt_barray_ptr>(request(cinfo, pool, true, pre_zero, width, count));
  }
  static void realize_virt_arrays(j_common_ptr cinfo) {
    ImageMemory& m = of(cinfo);
    for (VirtualArray* a = m.arrays_; a; a = a->next) {
      if (a->row_pointers) continue;
      const std::size_t row_bytes = a->blocks ? a->width * sizeof(JBLOCK) : sample_row_bytes(a->width);
      a->row_pointers = m.rows(cinfo, row_bytes, a->rows);
      if (a->pre_zero && a->rows > 0) std::memset(a->row_pointers[0], 0, row_bytes * a->rows);
    }
  }
  static void** access(j_common_ptr cinfo, VirtualArray* a, bool blocks, JDIMENSION start, JDIMENSION count) {
    if (!a->row_pointers || a->blocks != blocks || start + count > a->rows) {
      ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
    }
    return a->row_pointers + start;
  }
  static JSAMPARRAY access_virt_sarray(j_common_ptr cinfo, jvirt_sarray_ptr array, JDIMENSION start,
                                       JDIMENSION count, boolean) {
    return reinterpret_cast<JSAMPARRAY>(
        access(cinfo, reinterpret_cast<VirtualArray*>(array), false, start, count));
  }
  static JBLOCKARRAY access_virt_barray(j_common_ptr cinfo, jvirt_barray_ptr array, JDIMENSION start,
                                        JDIMENSION count, boolean) {
    return reinterpret_cast<JBLOCKARRAY>(
        access(cinfo, reinterpret_cast<VirtualArray*>(array), true, start, count));
  }
  static void free_pool(j_common_ptr cinfo, int pool) {
    ImageMemory& m = of(cinfo);
    if (pool == JPOOL_IMAGE) m.reset();
    m.library_.free_pool(cinfo, pool);
  }

  jpeg_memory_mgr library_{};
  std::vector<Block> blocks_;
  std::size_t current_ = 0;  // the block being filled
  std::size_t used_ = 0;     // bytes of it handed out
  std::size_t total_ = 0;    // bytes handed out for the present image
  VirtualArray* arrays_ = nullptr;
};

// The encoded stream goes into a buffer that only grows.
struct Destination {
  jpeg_destination_mgr base{};
  std::vector<std::uint8_t> buffer;

  Destination() {
    base.init_destination = [](j_compress_ptr cinfo) {
      Destination& d = of(cinfo);
      d.base.next_output_byte = d.buffer.data();
      d.base.free_in_buffer = d.buffer.size();
    };
    base.empty_output_buffer = [](j_compress_ptr cinfo) -> boolean {
      Destination& d = of(cinfo);
      const std::size_t used = d.buffer.size();
      bool grown = true;
      try {
        d.buffer.resize(used * 2);
      } catch (const std::bad_alloc&) {
        grown = false;
      }
      if (!grown) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 1);
      d.base.next_output_byte = d.buffer.data() + used;
      d.base.free_in_buffer = d.buffer.size() - used;
      return TRUE;
    };
    base.term_destination = [](j_compress_ptr) {};
  }
  static Destination& of(j_compress_ptr cinfo) { return *reinterpret_cast<Destination*>(cinfo->dest); }
  std::size_t written() const { return buffer.size() - base.free_in_buffer; }
};

// A desynchronised Huffman decoder shows only when libjpeg reads the restart marker that ends the
// interval, at the start of the next one: bytes are left before it. Decodes on below the rows read
// (entropy-coded data only where libjpeg can skip) until it has read the marker after the last
// MCU decoded, so that the warnings cover every interval a row read lies in. Nothing to do for
// a stream without restart markers or of several scans (read whole by jpeg_start_decompress).
// False when that marker lies in the last iMCU row: the caller then reads the rest through.
bool read_to_restart_marker(jpeg_decompress_struct& cinfo, JSAMPROW scratch) {
  if (cinfo.restart_interval == 0 || jpeg_has_multiple_scans(&cinfo)) return true;
  // MCUs of an iMCU row: one row of MCUs, or of blocks in a scan of one component.
  const std::uint64_t mcu_rows = cinfo.comps_in_scan == 1 ? cinfo.cur_comp_info[0]->v_samp_factor : 1;
  const std::uint64_t per_row = std::uint64_t{cinfo.MCUs_per_row} * mcu_rows;
  const std::uint64_t decoded = per_row * cinfo.input_iMCU_row;
  const std::uint64_t interval = cinfo.restart_interval;
  // The first MCU after the marker, and the iMCU rows up to the one holding it.
  const std::uint64_t next = (decoded + interval - 1) / interval * interval;
  const std::uint64_t needed = next / per_row + 1;
  if (cinfo.input_iMCU_row >= needed) return true;
  if (needed >= cinfo.total_iMCU_rows) return false;
  const auto lines = static_cast<JDIMENSION>(cinfo.max_v_samp_factor * cinfo.min_DCT_scaled_size);
  const auto target = static_cast<JDIMENSION>(needed * lines);  // above the last iMCU row
  if (target > cinfo.output_scanline) jpeg_skip_scanlines(&cinfo, target - cinfo.output_scanline);
  while (cinfo.input_iMCU_row < needed && cinfo.output_scanline + 1 < cinfo.output_height) {
    jpeg_read_scanlines(&cinfo, &scratch, 1);
  }
  return cinfo.input_iMCU_row >= needed;
}

}  // namespace

bool jpeg_start(const std::uint8_t* p, std::size_t n) { return n >= 2 && p[0] == 0xFF && p[1] == 0xD8; }

void jpeg_check_header(const std::uint8_t* data, std::size_t size, const ImageAttributes& image) {
  std::size_t offset = 2;  // after SOI
  while (offset + 4 <= size) {
    if (data[offset] != 0xFF) break;
    const unsigned marker = data[offset + 1];
    if (marker == 0xFF) {  // fill byte
      ++offset;
      continue;
    }
    const bool sof =
        (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) ||
        marker == 0xF7;
    if (sof) {
      if (offset + 10 > size) break;
      const std::uint8_t* h = data + offset + 4;
      const int precision = h[0], rows = h[1] << 8 | h[2], columns = h[3] << 8 | h[4], components = h[5];
      if (rows != image.rows || columns != image.columns || components != image.samples_per_pixel ||
          precision > image.bits_allocated) {
        throw DicomError("JPEG frame does not match the image attributes (" + std::to_string(columns) + "x" +
                         std::to_string(rows) + ", " + std::to_string(components) + " components, " +
                         std::to_string(precision) + " bits)");
      }
      return;
    }
    if (marker == 0xDA) break;  // scan data before any frame header
    if (marker == 0x01) throw DicomError("JPEG frame does not decode: its header holds a TEM marker (FF01)");
    if (marker >= 0xD0 && marker <= 0xD8) {
      offset += 2;
    } else {
      offset += 2 + (static_cast<std::size_t>(data[offset + 2]) << 8 | data[offset + 3]);
    }
  }
  throw DicomError("JPEG frame does not decode: it has no frame header");
}

bool jpeg_read_info(const std::uint8_t* data, std::size_t size, JpegInfo& info) {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  init_errors(err);
  cinfo.err = &err.base;
  jpeg_create_decompress(&cinfo);
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  info.rows = static_cast<int>(cinfo.image_height);
  info.columns = static_cast<int>(cinfo.image_width);
  info.components = cinfo.num_components;
  info.precision = cinfo.data_precision;
  info.lossless = false;
  jpeg_destroy_decompress(&cinfo);
  return true;
}

struct JpegDecoder::State {
  jpeg_decompress_struct cinfo{};
  ErrorManager err;
  ImageMemory memory;
  std::vector<std::uint8_t> row;  // a decoded row that is not all kept
  FrameWarnings warnings;

  State() {
    init_errors(err);
    warnings.damage.reserve(JMSG_LENGTH_MAX);
    warnings.note.reserve(JMSG_LENGTH_MAX);
    err.warnings = &warnings;
    cinfo.err = &err.base;
    jpeg_create_decompress(&cinfo);
    memory.install(reinterpret_cast<j_common_ptr>(&cinfo));
  }
  ~State() { jpeg_destroy_decompress(&cinfo); }
};

JpegDecoder::JpegDecoder() : state_(std::make_unique<State>()) {}
JpegDecoder::~JpegDecoder() = default;
const FrameWarnings& JpegDecoder::warnings() const { return state_->warnings; }

void JpegDecoder::decode(const std::uint8_t* data, std::size_t size, JpegColour colour, int rows, int columns,
                         int components, const Window& window, std::uint8_t* out, std::size_t out_stride) {
  State& s = *state_;
  jpeg_decompress_struct& cinfo = s.cinfo;
  s.err.message[0] = '\0';
  s.err.at_end = false;
  s.err.in_scans = false;
  s.warnings.clear();
  if (setjmp(s.err.jump)) {
    jpeg_abort_decompress(&cinfo);
    throw DicomError(std::string("JPEG frame does not decode: ") + s.err.message);
  }
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  s.err.in_scans = true;
  if (cinfo.data_precision != 8 || cinfo.num_components != components ||
      static_cast<int>(cinfo.image_width) != columns || static_cast<int>(cinfo.image_height) != rows) {
    const std::string found = std::to_string(cinfo.image_width) + "x" + std::to_string(cinfo.image_height) +
                              ", " + std::to_string(cinfo.num_components) + " components, " +
                              std::to_string(cinfo.data_precision) + " bits";
    jpeg_abort_decompress(&cinfo);
    throw DicomError("JPEG frame does not match the image attributes (" + found + ")");
  }
  if (window.x0 < 0 || window.y0 < 0 || window.x1 > columns || window.y1 > rows || window.columns() <= 0 ||
      window.rows() <= 0) {
    jpeg_abort_decompress(&cinfo);
    throw DicomError("the part of the JPEG frame to decode lies outside the frame");
  }
  if (components == 3) {
    // libjpeg guesses the colour space from markers and component ids; DICOM's photometric
    // interpretation decides first.
    // A stream labelled RGB is taken as RGB unless its own markers say YCbCr (JFIF, or an Adobe
    // marker with the YCbCr transform), as devices that mislabel YCbCr streams write them.
    const bool marked_ycbcr = cinfo.saw_JFIF_marker || (cinfo.saw_Adobe_marker && cinfo.Adobe_transform == 1);
    cinfo.jpeg_color_space = colour == JpegColour::Rgb && !marked_ycbcr ? JCS_RGB : JCS_YCbCr;
    cinfo.out_color_space = JCS_RGB;
  } else {
    cinfo.out_color_space = JCS_GRAYSCALE;
  }
  cinfo.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&cinfo);

  // libjpeg-turbo decodes whole iMCU columns from a boundary at or left of the start it is given,
  // and smooths subsampled chroma at the edges of what it decodes as at the image's edges. One
  // iMCU more on each side keeps the kept samples those of a decode of the whole frame.
  const int h_margin = cinfo.max_h_samp_factor > 1 ? cinfo.max_h_samp_factor * DCTSIZE : 0;
  const int v_margin = cinfo.max_v_samp_factor > 1 ? cinfo.max_v_samp_factor * DCTSIZE : 0;
  JDIMENSION left = 0, width = cinfo.output_width;
  if (window.x0 > 0 || window.x1 < columns) {
    left = static_cast<JDIMENSION>(std::max(0, window.x0 - h_margin));
    width = static_cast<JDIMENSION>(std::min(columns, window.x1 + h_margin)) - left;
    jpeg_crop_scanline(&cinfo, &left, &width);
  }
  const auto top = static_cast<JDIMENSION>(std::max(0, window.y0 - v_margin));
  if (top > 0) jpeg_skip_scanlines(&cinfo, top);

  const std::size_t offset = (static_cast<std::size_t>(window.x0) - left) * components;
  const std::size_t kept = static_cast<std::size_t>(window.columns()) * components;
  const bool direct = offset == 0 && width == static_cast<JDIMENSION>(window.columns());
  // Rows not kept whole (the margin rows above the window, the last row) go to a scratch row.
  if (s.row.size() < static_cast<std::size_t>(width) * components) {
    s.row.resize(static_cast<std::size_t>(width) * components);
  }
  while (cinfo.output_scanline < static_cast<JDIMENSION>(window.y1)) {
    const int y = static_cast<int>(cinfo.output_scanline);
    std::uint8_t* target =
        y >= window.y0 ? out + static_cast<std::size_t>(y - window.y0) * out_stride : nullptr;
    JSAMPROW row = direct && target ? target : s.row.data();
    jpeg_read_scanlines(&cinfo, &row, 1);
    if (target && row != target) std::memcpy(target, row + offset, kept);
  }
  // Below the window: a stream that ends in its end marker has data for every row, and rows that
  // are not kept need not be decoded, once the restart interval of the window's last row is closed.
  // One that does not may have been cut short: its rows are read through (libjpeg skips them
  // decoding their entropy-coded data only) for the warnings of data that ends early there. A skip
  // to the very end would read nothing, so the last row is decoded.
  if (cinfo.output_scanline < cinfo.output_height && ends_with_end_marker(data, size) &&
      read_to_restart_marker(cinfo, s.row.data())) {
    jpeg_abort_decompress(&cinfo);
    return;
  }
  if (cinfo.output_scanline + 1 < cinfo.output_height) {
    jpeg_skip_scanlines(&cinfo, cinfo.output_height - 1 - cinfo.output_scanline);
  }
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = s.row.data();
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  if (s.err.at_end && s.warnings.damage.empty() && s.warnings.note.empty()) {
    char text[JMSG_LENGTH_MAX];
    cinfo.err->msg_code = JWRN_JPEG_EOF;
    (*cinfo.err->format_message)(reinterpret_cast<j_common_ptr>(&cinfo), text);
    s.warnings.note = text;
  }
}

void jpeg_decode8(const std::uint8_t* data, std::size_t size, JpegColour colour, int rows, int columns,
                  int components, std::uint8_t* out) {
  JpegDecoder().decode(data, size, colour, rows, columns, components, Window{0, 0, columns, rows}, out,
                       static_cast<std::size_t>(columns) * components);
}

struct JpegEncoder::State {
  jpeg_compress_struct cinfo{};
  ErrorManager err;
  ImageMemory memory;
  Destination destination;

  State() {
    init_errors(err);
    cinfo.err = &err.base;
    jpeg_create_compress(&cinfo);
    memory.install(reinterpret_cast<j_common_ptr>(&cinfo));
    cinfo.dest = &destination.base;
  }
  ~State() { jpeg_destroy_compress(&cinfo); }
};

JpegEncoder::JpegEncoder() : state_(std::make_unique<State>()) {}
JpegEncoder::~JpegEncoder() = default;

std::span<const std::uint8_t> JpegEncoder::encode(const std::uint8_t* pixels, int rows, int columns,
                                                  std::size_t row_stride, int components, int quality) {
  if (rows <= 0 || columns <= 0) throw DicomError("cannot write an empty image as JPEG");
  if (components != 1 && components != 3) {
    throw DicomError("cannot write " + std::to_string(components) + " samples per pixel as JPEG");
  }
  State& s = *state_;
  jpeg_compress_struct& cinfo = s.cinfo;
  std::vector<std::uint8_t>& buffer = s.destination.buffer;
  const std::size_t estimate = static_cast<std::size_t>(rows) * columns * components / 4 + 4096;
  if (buffer.size() < estimate) buffer.resize(estimate);
  s.err.message[0] = '\0';
  if (setjmp(s.err.jump)) {
    jpeg_abort_compress(&cinfo);
    throw DicomError(std::string("JPEG encoding failed: ") + s.err.message);
  }
  cinfo.image_width = static_cast<JDIMENSION>(columns);
  cinfo.image_height = static_cast<JDIMENSION>(rows);
  cinfo.input_components = components;
  cinfo.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  cinfo.optimize_coding = TRUE;
  cinfo.write_JFIF_header = TRUE;
  if (components == 3) {
    cinfo.comp_info[0].h_samp_factor = 2;
    cinfo.comp_info[0].v_samp_factor = 1;
    cinfo.comp_info[1].h_samp_factor = 1;
    cinfo.comp_info[1].v_samp_factor = 1;
    cinfo.comp_info[2].h_samp_factor = 1;
    cinfo.comp_info[2].v_samp_factor = 1;
  }
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(pixels + static_cast<std::size_t>(cinfo.next_scanline) * row_stride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  return {buffer.data(), s.destination.written()};
}

std::vector<std::uint8_t> jpeg_encode8(const std::uint8_t* pixels, int rows, int columns,
                                       std::size_t row_stride, int components, int quality) {
  JpegEncoder encoder;
  const auto stream = encoder.encode(pixels, rows, columns, row_stride, components, quality);
  return {stream.begin(), stream.end()};
}

}  // namespace sonobrix::dicom
