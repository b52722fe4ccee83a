#include "dicom/header.h"

#include "dicom/frames.h"
#include "dicom/nesting.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>

namespace sonobrix::dicom {

HeaderRead::HeaderRead() = default;
HeaderRead::HeaderRead(HeaderRead&&) noexcept = default;
HeaderRead& HeaderRead::operator=(HeaderRead&&) noexcept = default;
HeaderRead::~HeaderRead() = default;

namespace {

constexpr std::size_t kPreambleSize = 128;
constexpr std::size_t kPrefixEnd = kPreambleSize + 4;

OFFilename to_offilename(const std::filesystem::path& path) {
#ifdef _WIN32
  return OFFilename(path.wstring().c_str());
#else
  return OFFilename(path.c_str());
#endif
}

// The path as UTF-8 text for error messages (path::string() may throw on Windows).
std::string display(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

enum class Prefix { Present, Absent, Unreadable };

Prefix read_prefix(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Prefix::Unreadable;
  std::array<char, kPrefixEnd> head{};
  in.read(head.data(), head.size());
  if (in.bad()) return Prefix::Unreadable;
  return static_cast<std::size_t>(in.gcount()) == kPrefixEnd &&
                 std::memcmp(head.data() + kPreambleSize, "DICM", 4) == 0
             ? Prefix::Present
             : Prefix::Absent;
}

HeaderRead failure(HeaderStatus status, std::string error) {
  HeaderRead result;
  result.status = status;
  result.error = std::move(error);
  return result;
}

}  // namespace

bool has_part10_prefix(const std::filesystem::path& path) { return read_prefix(path) == Prefix::Present; }

long get_nr_frames(DcmItem& dataset) { return frame_count(dataset); }

std::uint32_t longest_value(const std::filesystem::path& path) {
  std::error_code code;
  const std::uintmax_t size = std::filesystem::file_size(path, code);
  return code ? UINT32_MAX : static_cast<std::uint32_t>(std::min<std::uintmax_t>(size, UINT32_MAX));
}

HeaderRead read_header(const std::filesystem::path& path) {
  std::error_code code;
  const std::filesystem::file_status type = std::filesystem::status(path, code);
  if (!std::filesystem::exists(type)) {
    return failure(HeaderStatus::Error, "No such file or directory: '" + display(path) + "'");
  }
  // Opening a pipe or a device could block or never end.
  if (!std::filesystem::is_regular_file(type)) {
    return failure(HeaderStatus::Error, "Not a file: '" + display(path) + "'");
  }
  // The read of the first bytes that tells a Part 10 file goes on through the element headers:
  // DCMTK reads nested sequences by recursion, and a file nested too deep would overflow the stack.
  const NestingCheck check = check_nesting(path, NestingScope::UntilPixelData);
  if (!check.opened) {
    return failure(HeaderStatus::Error, "Cannot open file: '" + display(path) + "'");
  }
  if (!check.part10) {
    return failure(HeaderStatus::NotDicom,
                   "File is missing DICOM File Meta Information header or the 'DICM' prefix is missing "
                   "from the header");
  }
  if (!check.fault.empty()) {
    return failure(HeaderStatus::Error,
                   "Cannot read DICOM data set of '" + display(path) + "': " + check.fault);
  }

  auto file = std::make_unique<DcmFileFormat>();
  // Every value before the pixel data is read at once: the data set is complete when this
  // returns, so no later access goes back to the file.
  const OFCondition status = file->loadFileUntilTag(to_offilename(path), EXS_Unknown, EGL_noChange,
                                                    longest_value(path), ERM_fileOnly, DCM_PixelData);
  if (status.bad()) {
    return failure(HeaderStatus::Error,
                   "Cannot read DICOM data set of '" + display(path) + "': " + status.text());
  }

  HeaderRead result;
  result.status = HeaderStatus::Ok;
  result.file = std::move(file);
  result.nr_frames = get_nr_frames(*result.file->getDataset());
  return result;
}

}  // namespace sonobrix::dicom
