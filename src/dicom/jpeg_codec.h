// Baseline JPEG through libjpeg-turbo: decoding of 8-bit DICOM JPEG frames and encoding of cut frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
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

// Compares the stream's frame header (SOFn, or SOF55 of JPEG-LS) with the attributes before any
// decoder allocates from it: rows, columns, components, and a precision no wider than Bits
// Allocated. Throws DicomError on a mismatch or when the stream has no frame header.
void jpeg_check_header(const std::uint8_t* data, std::size_t size, const ImageAttributes& image);

// Reads the header only; false when the bytes are not a JPEG stream libjpeg can parse.
bool jpeg_read_info(const std::uint8_t* data, std::size_t size, JpegInfo& info);

// A rectangle of a frame: columns x0 to x1 and rows y0 to y1, each end excluded.
struct Window {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  int rows() const { return y1 - y0; }
  int columns() const { return x1 - x0; }
};

// What a codec reported of a frame besides its samples.
struct FrameWarnings {
  // Why some samples are not the stream's: its data ends early or is corrupt, and the codec filled
  // in what it could not read (libjpeg's premature end, hit marker, resync, bytes left over before
  // a marker inside the image's data). Empty when whole.
  std::string damage;
  // The first warning that changes no sample (bytes after the last scan's data, say), for a debug
  // line.
  std::string note;

  void clear() {
    damage.clear();
    note.clear();
  }
};

// A libjpeg-turbo decoder kept for many frames: its object and the memory of its images are
// reused, so a frame of a size seen before allocates nothing. One thread at a time.
class JpegDecoder {
 public:
  JpegDecoder();
  ~JpegDecoder();
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;

  // Decodes the `window` of an 8-bit stream of `rows` x `columns` x `components` into `out`
  // (interleaved samples, rows `out_stride` bytes apart). Only the samples the window needs are
  // decoded; they are those a decode of the whole frame gives. The rows below the window are read
  // on (without their samples) to the end of the restart interval the window ends in, and to the
  // end of a stream without an end marker, so that warnings() covers the data of every row kept
  // and a stream cut short.
  // Throws DicomError when the stream does not decode or does not have the expected size.
  void decode(const std::uint8_t* data, std::size_t size, JpegColour colour, int rows, int columns,
              int components, const Window& window, std::uint8_t* out, std::size_t out_stride);
  // What libjpeg warned of in the last decode().
  const FrameWarnings& warnings() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Decodes a whole 8-bit stream into `out` (rows * columns * components bytes, interleaved).
void jpeg_decode8(const std::uint8_t* data, std::size_t size, JpegColour colour, int rows, int columns,
                  int components, std::uint8_t* out);

// A libjpeg-turbo encoder kept for many frames, like JpegDecoder; the encoded stream is written
// into a buffer that grows as needed and is kept for the next frame.
class JpegEncoder {
 public:
  JpegEncoder();
  ~JpegEncoder();
  JpegEncoder(const JpegEncoder&) = delete;
  JpegEncoder& operator=(const JpegEncoder&) = delete;

  // Encodes 8-bit samples as one baseline JFIF stream: quality (clamped by libjpeg to 1..100)
  // with the standard tables scaled as for baseline, optimised Huffman tables, one component for
  // grey, and for colour (RGB input, 3 samples) YCbCr with chroma halved horizontally only (4:2:2).
  // `pixels` points at the first sample of the top-left pixel; rows are `row_stride` bytes apart.
  // The result stays valid until the next call. Throws DicomError for an empty image or a
  // component count other than 1 or 3.
  std::span<const std::uint8_t> encode(const std::uint8_t* pixels, int rows, int columns,
                                       std::size_t row_stride, int components, int quality);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// One stream with a fresh encoder: the same bytes as JpegEncoder::encode.
std::vector<std::uint8_t> jpeg_encode8(const std::uint8_t* pixels, int rows, int columns,
                                       std::size_t row_stride, int components, int quality);

}  // namespace sonobrix::dicom
