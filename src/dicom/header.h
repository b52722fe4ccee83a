// The header read that admits a file to the work lists: the Part 10 check, then the data set up
// to (not including) the pixel data. Widget-free; callable from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

class DcmFileFormat;
class DcmItem;

namespace sonobrix::dicom {

enum class HeaderStatus {
  Ok,
  NotDicom,  // shorter than 132 bytes, or no "DICM" after the 128-byte preamble
  Error,     // cannot be opened, truncated or malformed data set
};

struct HeaderRead {
  HeaderStatus status = HeaderStatus::Error;
  std::string error;                    // readable text when status is not Ok
  std::unique_ptr<DcmFileFormat> file;  // the data set read, when status is Ok
  long nr_frames = 1;                   // get_nr_frames of the data set, when status is Ok

  HeaderRead();
  HeaderRead(HeaderRead&&) noexcept;
  HeaderRead& operator=(HeaderRead&&) noexcept;
  ~HeaderRead();
  bool ok() const { return status == HeaderStatus::Ok; }
};

// True when the file has at least 132 bytes and "DICM" at offset 128. Reads 132 bytes at most.
bool has_part10_prefix(const std::filesystem::path& path);

// The longest value a file can hold: its size (at most 2^32 - 1). As DCMTK's maximum read length
// it makes a value length beyond the file's end an error before anything is allocated for it.
std::uint32_t longest_value(const std::filesystem::path& path);

// Reads the file's meta information and data set, stopping before the top-level pixel data, so
// that no frame is read or decoded whatever the file's size. Never throws.
HeaderRead read_header(const std::filesystem::path& path);

// Number of Frames (0028,0008); 1 when missing, empty or 0 (and, as for the frame decoder, when
// it is not a positive whole number).
long get_nr_frames(DcmItem& dataset);

}  // namespace sonobrix::dicom
