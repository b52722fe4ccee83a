/*
 * Opens a file read-only through Win32 or POSIX calls and takes its FileStamp from the open
 * handle, so the stamp describes the file actually read and not whatever the path names later.
 * file_stamp takes the same stamp from a path alone, so it can be set against an opened file's
 * stamp. Each read names its own offset (OVERLAPPED or pread) and loops until the whole length has
 * arrived, so threads reading at once share no file position. Each OpenedFile owns its handle or
 * descriptor and closes it when destroyed, including when open fails after the handle was
 * obtained.
 */
#include "platform/opened_file.h"

#include <algorithm>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace sonobrix::platform {
namespace {

#ifdef _WIN32

// Shared as a file read by name is (and deleting too): the program never stands in the way of
// whoever else uses the file; a change is told by the stamp.
HANDLE open_handle(const std::filesystem::path& path, DWORD access) {
  // OPEN_EXISTING makes a missing file fail the call instead of creating an empty one.
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Both calls are needed: the first gives the volume serial, file index and size, the second the
// write and change times; either failing yields an empty stamp.
std::optional<FileStamp> stamp_of(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandle(handle, &info) ||
      !GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
    return std::nullopt;
  }
  FileStamp stamp;
  stamp.device = info.dwVolumeSerialNumber;
  // The two 32-bit halves make one 64-bit value: high 1 and low 5 give 4294967301.
  stamp.file = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  stamp.size = static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
  stamp.written = basic.LastWriteTime.QuadPart;
  stamp.changed = basic.ChangeTime.QuadPart;
  return stamp;
}

std::string last_error_text() {
  return std::error_code(static_cast<int>(GetLastError()), std::system_category()).message();
}

#else

FileStamp stamp_of(const struct stat& st) {
  FileStamp stamp;
  stamp.device = static_cast<std::uint64_t>(st.st_dev);
  stamp.file = static_cast<std::uint64_t>(st.st_ino);
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  // Seconds and nanoseconds become one count: 2 s and 500 ns give 2000000500.
  stamp.written = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  stamp.changed = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return stamp;
}

#endif

}  // namespace

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
#ifdef _WIN32
  // Attribute access is enough for the information calls, and the handle is closed before the
  // stamp is returned.
  const HANDLE handle = open_handle(path, FILE_READ_ATTRIBUTES);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  const std::optional<FileStamp> stamp = stamp_of(handle);
  CloseHandle(handle);
  return stamp;
#else
  struct stat st;
  // stat follows symbolic links, so a link's stamp is that of its target.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return stamp_of(st);
#endif
}

std::unique_ptr<OpenedFile> OpenedFile::open(const std::filesystem::path& path, std::string& error) {
  // The constructor is private, so open is the only maker, and the unique_ptr closes whatever was
  // opened on every early return.
  std::unique_ptr<OpenedFile> file(new OpenedFile);
#ifdef _WIN32
  file->handle_ = open_handle(path, GENERIC_READ);
  if (file->handle_ == INVALID_HANDLE_VALUE) {
    // INVALID_HANDLE_VALUE is not null, and the destructor only skips a null handle, so it is
    // reset here.
    file->handle_ = nullptr;
    error = last_error_text();
    return nullptr;
  }
  const std::optional<FileStamp> stamp = stamp_of(file->handle_);
  if (!stamp) {
    // The error text is read before the return destroys `file`, whose CloseHandle could overwrite
    // the last error.
    error = last_error_text();
    return nullptr;
  }
  file->stamp_ = *stamp;
#else
  // O_CLOEXEC keeps the descriptor out of programs this process starts.
  file->fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  // When open fails, fstat is never called; errno comes from whichever call failed and is read
  // before the destructor closes the descriptor.
  if (file->fd_ < 0 || ::fstat(file->fd_, &st) != 0) {
    error = std::generic_category().message(errno);
    return nullptr;
  }
  file->stamp_ = stamp_of(st);
#endif
  return file;
}

OpenedFile::~OpenedFile() {
#ifdef _WIN32
  if (handle_) CloseHandle(handle_);
#else
  if (fd_ >= 0) ::close(fd_);
#endif
}

bool OpenedFile::read(std::uint64_t offset, std::size_t length, void* to) const {
  auto* out = static_cast<char*>(to);
  while (length > 0) {
#ifdef _WIN32
    // A read that names its offset leaves no position for another thread's read to depend on.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    // A single ReadFile takes a DWORD count, so each pass asks for at most 1 GiB: reading 3 GiB
    // takes three passes.
    const auto wanted = static_cast<DWORD>(std::min<std::size_t>(length, 1u << 30));
    // Zero bytes read means the end of the file came first; a shorter read simply continues at the
    // next pass.
    if (!ReadFile(handle_, out, wanted, &got, &at) || got == 0) return false;
#else
    const ssize_t got = ::pread(fd_, out, length, static_cast<off_t>(offset));
    // A read interrupted by a signal is retried with the same offset and length.
    if (got < 0 && errno == EINTR) continue;
    // Zero bytes means the end of the file came before `length` bytes were read.
    if (got <= 0) return false;
#endif
    out += got;
    offset += static_cast<std::uint64_t>(got);
    length -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace sonobrix::platform
