// A fault like a full disk that needs no privileges: while a FileSizeLimit lives, this process
// cannot make a file larger than the limit. The write that reaches it is cut short and the next
// one fails with EFBIG ("File too large"), as a disk that fills up mid-write behaves.
#pragma once

#ifndef _WIN32
#include <sys/resource.h>

#include <csignal>

namespace sonobrix::test_support {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    handler_ = std::signal(SIGXFSZ, SIG_IGN);  // the write fails instead of the process
    rlimit lower = saved_;
    lower.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lower);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*handler_)(int) = SIG_DFL;
};

}  // namespace sonobrix::test_support
#endif
