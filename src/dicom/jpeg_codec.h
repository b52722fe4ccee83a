// Baseline JPEG through libjpeg-turbo: decoding of 8-bit DICOM JPEG frames and encoding of cut frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dicom/image_attributes.h"

namespace sonobrix::dicom {

// Colour handling of a three-component stream on decoding.
enum class JpegColour {
  Ycbcr,  // the stream holds YCbCr (DICOM YBR_*): converted to RGB
  Rgb,    // labelled RGB: samples taken as they are, unless the stream's JFIF or Adobe marker says YCbCr
};

// Result of peeking at a stream's header.
struct JpegInfo {
  int rows = 0;
  int columns = 0;
  int components = 0;
  int precision = 0;
  bool lossless = false;
};

// True when the bytes start with a JPEG SOI marker.
bool jpeg_start(const std::uint8_t* data, std::size_t size);

// Reads the header only; false when the bytes are not a JPEG stream libjpeg can parse.
bool jpeg_read_info(const std::uint8_t* data, std::size_t size, JpegInfo& info);

// Decodes an 8-bit stream into `out` (rows * columns * components bytes, interleaved).
// Throws DicomError when the stream does not decode or does not have the expected size.
void jpeg_decode8(const std::uint8_t* data, std::size_t size, JpegColour colour, int rows, int columns,
                  int components, std::uint8_t* out);

// Decodes one 8-bit frame of the image into `out` (rows * columns * samples bytes, grey or RGB):
// a stream labelled RGB is taken as RGB, any other three-component stream as YCbCr.
void jpeg_frame8(const std::uint8_t* data, std::size_t size, const ImageAttributes& image, std::uint8_t* out);

// Encodes 8-bit samples as one baseline JFIF stream: quality (clamped by libjpeg to 1..100) with
// the standard tables scaled as for baseline, optimised Huffman tables, one component for grey,
// and for colour (RGB input, 3 samples) YCbCr with chroma halved horizontally only (4:2:2).
// `pixels` points at the first sample of the top-left pixel; rows are `row_stride` bytes apart.
// Throws DicomError for an empty image or a component count other than 1 or 3.
std::vector<std::uint8_t> jpeg_encode8(const std::uint8_t* pixels, int rows, int columns,
                                       std::size_t row_stride, int components, int quality);

}  // namespace sonobrix::dicom
