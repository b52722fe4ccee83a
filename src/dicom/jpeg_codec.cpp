#include "dicom/jpeg_codec.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include "dicom/frames.h"

namespace sonobrix::dicom {
namespace {

// libjpeg reports fatal errors through a callback that must not return; we jump back out.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void on_error(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

void on_message(j_common_ptr, int) {}  // warnings (corrupt data hints) are not worth a log line

void init_errors(ErrorManager& err) {
  jpeg_std_error(&err.base);
  err.base.error_exit = on_error;
  err.base.emit_message = on_message;
  err.message[0] = '\0';
}

}  // namespace

bool jpeg_start(const std::uint8_t* p, std::size_t n) { return n >= 2 && p[0] == 0xFF && p[1] == 0xD8; }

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

void jpeg_decode8(const std::uint8_t* data, std::size_t size, JpegColour colour, int rows, int columns,
                  int components, std::uint8_t* out) {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  init_errors(err);
  cinfo.err = &err.base;
  jpeg_create_decompress(&cinfo);
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    throw DicomError(std::string("JPEG frame does not decode: ") + err.message);
  }
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  if (cinfo.data_precision != 8 || cinfo.num_components != components ||
      static_cast<int>(cinfo.image_width) != columns || static_cast<int>(cinfo.image_height) != rows) {
    jpeg_destroy_decompress(&cinfo);
    throw DicomError("JPEG frame does not match the image attributes (" + std::to_string(cinfo.image_width) +
                     "x" + std::to_string(cinfo.image_height) + ", " + std::to_string(cinfo.num_components) +
                     " components, " + std::to_string(cinfo.data_precision) + " bits)");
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
  const std::size_t stride = static_cast<std::size_t>(columns) * components;
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out + static_cast<std::size_t>(cinfo.output_scanline) * stride;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
}

void jpeg_frame8(const std::uint8_t* data, std::size_t size, const ImageAttributes& image,
                 std::uint8_t* out) {
  jpeg_decode8(data, size, image.photometric == "RGB" ? JpegColour::Rgb : JpegColour::Ycbcr, image.rows,
               image.columns, image.samples_per_pixel, out);
}

std::vector<std::uint8_t> jpeg_encode8(const std::uint8_t* pixels, int rows, int columns,
                                       std::size_t row_stride, int components, int quality) {
  if (rows <= 0 || columns <= 0) throw DicomError("cannot write an empty image as JPEG");
  if (components != 1 && components != 3) {
    throw DicomError("cannot write " + std::to_string(components) + " samples per pixel as JPEG");
  }
  jpeg_compress_struct cinfo;
  ErrorManager err;
  init_errors(err);
  cinfo.err = &err.base;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_create_compress(&cinfo);
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    throw DicomError(std::string("JPEG encoding failed: ") + err.message);
  }
  jpeg_mem_dest(&cinfo, &buffer, &size);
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
  jpeg_destroy_compress(&cinfo);
  std::vector<std::uint8_t> result(buffer, buffer + size);
  std::free(buffer);
  return result;
}

}  // namespace sonobrix::dicom
