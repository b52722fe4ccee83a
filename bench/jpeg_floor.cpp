/*
 * Times one pass over a JPEG baseline clip: the DICOM file is loaded, each frame's fragment is
 * read into a reused buffer, decoded with libjpeg, cut to the rectangle x0..x1, y0..y1 and encoded
 * again, and every stream is appended to one output file. The decoder, encoder, Destination and
 * pixel buffers are made once and serve every frame. Destination's buffer only grows, so a later
 * frame starts with the size an earlier one needed.
 */
#include "jpeg_floor.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

namespace {

// The encoded stream goes into a buffer kept for the next frame.
struct Destination {
  jpeg_destination_mgr base{};
  std::vector<unsigned char> buffer = std::vector<unsigned char>(1 << 20);
  Destination() {
    base.init_destination = [](j_compress_ptr c) {
      // c->dest points at `base`, and the callbacks cast it back to the whole Destination, which
      // rests on `base` being the first member.
      auto* d = reinterpret_cast<Destination*>(c->dest);
      d->base.next_output_byte = d->buffer.data();
      d->base.free_in_buffer = d->buffer.size();
    };
    // Called when the buffer is full: the size doubles (1 MiB becomes 2 MiB), resize keeps the
    // bytes already written, and writing resumes at the old end with `used` bytes free.
    base.empty_output_buffer = [](j_compress_ptr c) -> boolean {
      auto* d = reinterpret_cast<Destination*>(c->dest);
      const std::size_t used = d->buffer.size();
      d->buffer.resize(used * 2);
      d->base.next_output_byte = d->buffer.data() + used;
      d->base.free_in_buffer = used;
      return TRUE;
    };
    base.term_destination = [](j_compress_ptr) {};
  }
};

[[noreturn]] void fail(const char* what, const char* path) {
  std::fprintf(stderr, "%s %s\n", what, path);
  std::exit(1);
}

}  // namespace

FloorResult jpeg_floor(const char* input, const char* output, int x0, int y0, int x1, int y1, int quality,
                       bool cut_decode) {
  const auto start = std::chrono::steady_clock::now();
  DcmFileFormat file;
  if (file.loadFile(input).bad()) fail("cannot read", input);
  DcmDataset& ds = *file.getDataset();
  Uint16 rows = 0, columns = 0, samples = 0;
  ds.findAndGetUint16(DCM_Rows, rows);
  ds.findAndGetUint16(DCM_Columns, columns);
  ds.findAndGetUint16(DCM_SamplesPerPixel, samples);
  DcmElement* element = nullptr;
  ds.findAndGetElement(DCM_PixelData, element);
  DcmPixelSequence* sequence = nullptr;
  auto* pixel_data = dynamic_cast<DcmPixelData*>(element);
  // A file without pixel data or without a JPEG baseline representation gives an empty result
  // (zero frames, zero seconds), and no output file is opened.
  if (!pixel_data || pixel_data->getEncapsulatedRepresentation(EXS_JPEGProcess1, nullptr, sequence).bad()) {
    return {};
  }
  // Only the right and bottom edges are clamped to the image; x0 and y0 are used as given.
  x1 = std::min<int>(x1, columns);
  y1 = std::min<int>(y1, rows);
  std::FILE* out = std::fopen(output, "wb");
  if (!out) fail("cannot write", output);

  jpeg_error_mgr decode_errors, encode_errors;
  jpeg_decompress_struct d;
  d.err = jpeg_std_error(&decode_errors);
  jpeg_create_decompress(&d);
  jpeg_compress_struct c;
  c.err = jpeg_std_error(&encode_errors);
  jpeg_create_compress(&c);
  Destination destination;
  c.dest = &destination.base;
  const int cut_rows = y1 - y0, cut_columns = x1 - x0;
  std::vector<unsigned char> frame(static_cast<std::size_t>(rows) * columns * samples);
  std::vector<unsigned char> row(static_cast<std::size_t>(columns) * samples);
  std::vector<Uint8> compressed;

  FloorResult result;
  // Item 0 of the pixel sequence is the offset table, so frames are items 1 to card() - 1.
  result.frames = sequence->card() - 1;  // one fragment per frame, as in the clips this measures
  for (unsigned long i = 1; i <= result.frames; ++i) {
    DcmPixelItem* item = nullptr;
    sequence->getItem(item, i);
    // Each frame's bytes are read from the file into one buffer that serves every frame.
    if (compressed.size() < item->getLength()) compressed.resize(item->getLength());
    if (item->getPartialValue(compressed.data(), 0, item->getLength()).bad())
      fail("cannot read a frame of", input);
    jpeg_mem_src(&d, compressed.data(), item->getLength());
    jpeg_read_header(&d, TRUE);
    d.out_color_space = samples == 3 ? JCS_RGB : JCS_GRAYSCALE;
    d.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&d);
    // The cut's pixels end up at `cut` with rows `stride` bytes apart.
    std::size_t stride = static_cast<std::size_t>(columns) * samples;
    // For a whole decode rows are `columns * samples` apart: with 640 columns of RGB the stride is
    // 1920, and x0 = 10, y0 = 5 gives an offset of 5 * 1920 + 30.
    unsigned char* cut = frame.data() + y0 * stride + static_cast<std::size_t>(x0) * samples;
    if (cut_decode) {
      JDIMENSION left = static_cast<JDIMENSION>(x0), width = static_cast<JDIMENSION>(cut_columns);
      // libjpeg may widen the crop to iMCU boundaries, moving `left` down and enlarging `width`.
      // With x0 = 10 and 16-pixel iMCUs, left becomes 0, and the cut then starts (10 - 0) *
      // samples bytes into each row.
      jpeg_crop_scanline(&d, &left, &width);
      if (y0 > 0) jpeg_skip_scanlines(&d, static_cast<JDIMENSION>(y0));
      stride = static_cast<std::size_t>(width) * samples;
      for (int y = 0; y < cut_rows; ++y) {
        JSAMPROW r = frame.data() + y * stride;
        jpeg_read_scanlines(&d, &r, 1);
      }
      cut = frame.data() + (static_cast<std::size_t>(x0) - left) * samples;
      // Rows below the cut are never read, so the decode is aborted rather than finished, which
      // leaves `d` ready for the next frame's header.
      jpeg_abort_decompress(&d);
    } else {
      while (d.output_scanline < d.output_height) {
        JSAMPROW r = frame.data() + d.output_scanline * stride;
        jpeg_read_scanlines(&d, &r, 1);
      }
      jpeg_finish_decompress(&d);
    }

    c.image_width = static_cast<JDIMENSION>(cut_columns);
    c.image_height = static_cast<JDIMENSION>(cut_rows);
    c.input_components = samples;
    c.in_color_space = samples == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    c.optimize_coding = TRUE;
    // jpeg_set_defaults samples luma 2 x 2. A vertical factor of 1 makes it 2 x 1.
    if (samples == 3) c.comp_info[0].v_samp_factor = 1;  // 4:2:2
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
      JSAMPROW r = cut + c.next_scanline * stride;
      jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    // The stream's length is what the destination handed out minus what is still free.
    const std::size_t size = destination.buffer.size() - destination.base.free_in_buffer;
    std::fwrite(destination.buffer.data(), 1, size, out);
    result.encoded_bytes += size;
  }
  jpeg_destroy_compress(&c);
  jpeg_destroy_decompress(&d);
  if (std::fclose(out) != 0) fail("cannot write", output);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return result;
}
