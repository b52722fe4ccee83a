// A file held open for reading at given offsets, and the stamp that tells whether a path still
// names that file, unchanged: the system's own calls on Windows (Win32) and elsewhere (POSIX).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace sonobrix::platform {

// What identifies a file and tells a change of it: the file system's identity (device and inode;
// on Windows the volume serial number and file index), the size, and the times of the last write
// and of the last change (nanoseconds where the file system keeps them, 100 ns on Windows). A
// write changes the times even when it keeps the size; a change of the times alone (restoring
// the write time after an overwrite) still changes the change time.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  std::uint64_t size = 0;
  std::int64_t written = 0;
  std::int64_t changed = 0;

  bool same_file(const FileStamp& other) const { return device == other.device && file == other.file; }
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the file `path` names now; empty when it names none or cannot be looked at.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

// A file opened for reading. Others may still write, rename or remove it, as with any file the
// program reads; the opened file stays the one read. read() may be called from several threads
// at once: each read names its offset, none moves a shared position.
class OpenedFile {
 public:
  // Opens `path`; nullptr with the system's reason in `error` when it cannot be opened.
  static std::unique_ptr<OpenedFile> open(const std::filesystem::path& path, std::string& error);
  ~OpenedFile();
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;

  // The file's stamp when it was opened.
  const FileStamp& stamp() const { return stamp_; }

  // Reads `length` bytes from `offset` on into `to`; false when the file holds fewer or the read
  // fails.
  bool read(std::uint64_t offset, std::size_t length, void* to) const;

 private:
  OpenedFile() = default;

#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
  FileStamp stamp_;
};

}  // namespace sonobrix::platform
