// Full read of a DICOM file and decoding of its frames one at a time into 8-bit-or-wider samples.
// Widget-free; every function may be called from any thread, each on its own data set.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "dicom/jpeg_codec.h"

class DcmFileFormat;
class DcmItem;

namespace sonobrix::platform {
class OpenedFile;
}

namespace sonobrix::dicom {

// The one error type of the DICOM layer: what() is a readable text for the console line.
class DicomError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads a Part 10 file in full (every value in memory, nothing left to read lazily), so that
// several threads may read the result. Throws DicomError for a file that cannot be opened, is not
// DICOM (no "DICM" at offset 128) or cannot be parsed.
std::unique_ptr<DcmFileFormat> read_full(const std::filesystem::path& path);

// Reads a Part 10 file with the checks and errors of read_full, but values longer than 4 KB stay
// in the file: their lengths are known, their bytes are read when first asked for. For checking
// a file's structure (a FrameDecoder made with FrameAccess::Layout) without holding its pixel
// data; one thread only.
std::unique_ptr<DcmFileFormat> read_outline(const std::filesystem::path& path);

// A source file held open while its frames are read from it: they are read from the file that was
// opened, whatever its name comes to name meanwhile, and check() tells whether the name still
// names that file, unchanged. Any thread may read and check at once.
class SourceFile {
 public:
  // Opens `path`; throws DicomError when it cannot be opened.
  explicit SourceFile(const std::filesystem::path& path);
  ~SourceFile();
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Throws DicomError when the path names no file any more ("the file was moved or removed while
  // it was converted"), names another file ("... was replaced ...") or the file's size, write or
  // change time differ from when it was opened ("... was changed ..."). An overwrite that keeps
  // the size is told by the times, as finely as the file system keeps them.
  void check() const;
  // Reads `length` bytes from `offset` on of the file opened; throws DicomError when it holds fewer.
  void read(std::uint64_t offset, std::size_t length, std::uint8_t* to) const;

 private:
  std::filesystem::path path_;
  std::unique_ptr<platform::OpenedFile> file_;
};

// Reads the Part 10 file `source` names with the checks and errors of read_full and every value in
// memory but the pixel data's: values of it longer than 4 KB (a compressed frame's fragment,
// uncompressed frames) stay in the file, which must not change while the result is used
// (SourceFile::check tells whether it did). For decoding each frame once (a FrameDecoder made with
// FrameAccess::FramesInFile and `source`): a frame's bytes are then read from `source` into the
// decoding thread's own memory, which serves every frame, instead of memory of their own. Throws
// DicomError as check() does when the file read is not the one `source` opened.
std::unique_ptr<DcmFileFormat> read_with_frames_in_file(const SourceFile& source);

// Number of Frames (0028,0008) as IS text, whatever VR the element was read with; 1 when it is
// missing, empty, 0 or not a whole number IS can hold. FrameDecoder checks it against the pixel data.
long frame_count(DcmItem& dataset);

// One decoded frame. Samples of a pixel stand together (interleaved), rows top to bottom.
//   grey: samples_per_pixel 1, photometric "MONOCHROME1" or "MONOCHROME2";
//   colour: samples_per_pixel 3, photometric "RGB" (YBR inputs are converted, a palette is
//   applied: PALETTE COLOR frames come out as 8-bit RGB).
// Samples are 8 bits (bits_allocated 8, one byte each) or 16 bits (bits_allocated 16, one
// uint16_t each in the machine's byte order). `pixel_representation` 1 means the stored values
// are two's complement signed.
struct Frame {
  int rows = 0;
  int columns = 0;
  int samples_per_pixel = 1;
  int bits_allocated = 8;
  int bits_stored = 8;
  int pixel_representation = 0;
  std::string photometric;
  std::vector<std::uint8_t> data;  // rows * columns * samples_per_pixel * bits_allocated / 8 bytes

  std::size_t bytes_per_sample() const { return static_cast<std::size_t>(bits_allocated / 8); }
  std::size_t row_bytes() const {
    return static_cast<std::size_t>(columns) * samples_per_pixel * bytes_per_sample();
  }
  const std::uint8_t* pixel(int row, int column) const {
    return data.data() + static_cast<std::size_t>(row) * row_bytes() +
           static_cast<std::size_t>(column) * samples_per_pixel * bytes_per_sample();
  }
};

// The most memory a decoded frame may take: rows x columns x samples x bytes per sample of the
// Frame decode() gives (a palette's frame as 8-bit RGB), and no codec's own layout of a frame is
// larger. A frame that declares more is refused when its FrameDecoder is made, before anything is
// allocated for it: a few bytes of a damaged file may declare 65535 x 65535 frames. 256 MiB holds
// an 8192 x 8192 colour frame of 8-bit samples, or a 16-bit grey one of 11,585 x 11,585.
inline constexpr std::size_t kMaxFrameBytes = std::size_t{256} << 20;

// What a thread keeps from frame to frame, and file to file, for decoding: one thread at a time.
struct DecodeState {
  JpegDecoder jpeg;
  std::vector<std::uint8_t> joined;  // a frame of several fragments, or read from the file
  std::vector<std::uint8_t> raw;     // a frame as its codec gives it
  // What the codec reported of the frame last decoded with this state: a JPEG frame whose data
  // ends early or is corrupt still decodes (libjpeg-turbo or DCMTK fill in what they cannot read),
  // with `damage` saying why; so does a JPEG 2000 frame that lacks tiles or tile-parts (OpenJPEG
  // decodes what is there), and an RLE frame whose runs decode to more than the frame.
  // JPEG-LS, JPEG 2000 and RLE data that ends early does not decode.
  FrameWarnings warnings;
};

// What a FrameDecoder is made for. Decode: decoding a data set whose values are all in memory.
// Layout: the frame count, the layout and the checks of the pixel data against Number of Frames
// only, taken from the values' lengths; a fragment's bytes are read only where the frame table
// depends on them (the first bytes of each fragment when frames spread over fragments without an
// offset table, and the first frame of JPEG streams), and decode() is refused. FramesInFile: the
// checks of Layout, and decode() reads a compressed frame's fragments from the file into the
// DecodeState's memory (uncompressed frames are read into the data set as with Decode); for a
// data set from read_with_frames_in_file, with the SourceFile it was
// read from, which decode() checks before it reads (see SourceFile::check).
enum class FrameAccess { Decode, Layout, FramesInFile };

// Decodes the frames of one data set read in full (or with its frames in the file: FramesInFile).
// Construction reads the image attributes and locates each frame's compressed bytes once; decode() may then
// be called for any frame, in any order. decode() is safe to call from several threads at once for 8-bit
// JPEG, JPEG 2000, RLE and uncompressed data (`thread_safe()`); other codecs go through DCMTK and must be
// called from one thread at a time. The data set must outlive the decoder and must not change meanwhile; the
// constructor may bring the pixel data into the machine's byte order, so construct the decoders of
// one data set one at a time.
// Throws DicomError (no pixel data, unsupported layout, frames larger than kMaxFrameBytes, a frame
// that does not decode, a Number of Frames the pixel data does not hold: truncated pixel data,
// fewer or more fragments, offset table entries or frame values than frames).
class FrameDecoder {
 public:
  explicit FrameDecoder(DcmItem& dataset, FrameAccess access = FrameAccess::Decode,
                        const SourceFile* source = nullptr);
  ~FrameDecoder();
  FrameDecoder(const FrameDecoder&) = delete;
  FrameDecoder& operator=(const FrameDecoder&) = delete;

  long frame_count() const;
  // Rows, columns, samples, bits and photometric of the decoded frames (data left empty).
  const Frame& layout() const;
  bool thread_safe() const;
  // Frees the compressed bytes of frame `index` in the data set, for a caller that is done with
  // them (the conversion, which replaces the pixel data): the memory serves what is made next,
  // and input and output are not both held whole. The frame cannot be decoded again. May be
  // called from the thread that decoded the frame while others decode other frames. Does nothing
  // for uncompressed data.
  void release(long index) const;

  Frame decode(long index) const;
  // The same, reusing `out`'s buffer.
  void decode(long index, Frame& out) const;
  // The `window` of frame `index` (out's rows and columns become the window's), reusing `state`.
  // Only what the codec needs for the window is decoded: JPEG decodes the window's iMCU rows and
  // columns, JPEG 2000 the code-blocks the window needs (OpenJPEG's decode area) and native data
  // copies the window's samples; the others decode the whole frame. The samples are those of the
  // whole frame's decoding. state.warnings tells of the whole frame's data, JPEG's rows below the
  // window included.
  void decode(long index, const Window& window, Frame& out, DecodeState& state) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One frame of a data set: convenience for callers that need a single frame (the preview).
Frame decode_frame(DcmItem& dataset, long index);

}  // namespace sonobrix::dicom
