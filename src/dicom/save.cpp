/*
 * Writes a DICOM file with DCMTK onto a C stdio stream, which on Windows is opened from the wide
 * path. save_file opens the file and hands a FileConsumer to an output stream. DcmFileFormat then
 * writes through that stream in file format, with explicit lengths and no group lengths, before
 * the file is flushed and closed. The result is empty on success, otherwise a readable reason.
 */
#include "dicom/save.h"

#include <dcmtk/dcmdata/dcerror.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcostrma.h>
#include <dcmtk/dcmdata/dcwcache.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace sonobrix::dicom {
namespace {

std::string reason(int error) { return std::generic_category().message(error); }

// A consumer on a C stream that keeps errno of a failed write as its status.
class FileConsumer : public DcmConsumer {
 public:
  explicit FileConsumer(std::FILE* file) : file_(file) {}
  OFBool good() const override { return status_.good(); }
  OFCondition status() const override { return status_; }
  OFBool isFlushed() const override { return OFTrue; }
  offile_off_t avail() const override { return 2147483647L; }  // no limit but the disk's
  // Once a write has failed, later calls write nothing, so the status keeps the errno of the first
  // failure.
  offile_off_t write(const void* buffer, offile_off_t length) override {
    if (!status_.good() || length <= 0) return 0;
    const std::size_t done = std::fwrite(buffer, 1, static_cast<std::size_t>(length), file_);
    if (done < static_cast<std::size_t>(length)) fail(errno);
    return static_cast<offile_off_t>(done);
  }
  void flush() override {}
  void fail(int error) { status_ = makeOFCondition(OFM_dcmdata, 19, OF_error, reason(error).c_str()); }

 private:
  std::FILE* file_;
  OFCondition status_ = EC_Normal;
};

class FileStream : public DcmOutputStream {
 public:
  explicit FileStream(DcmConsumer* consumer) : DcmOutputStream(consumer) {}
};

}  // namespace

std::string save_file(DcmFileFormat& file, const std::filesystem::path& path, E_TransferSyntax xfer) {
#ifdef _WIN32
  std::FILE* out = _wfopen(path.c_str(), L"wb");
#else
  std::FILE* out = std::fopen(path.c_str(), "wb");
#endif
  if (!out) return reason(errno);
  FileConsumer consumer(out);
  OFCondition status = EC_Normal;
  {
    FileStream stream(&consumer);
    DcmWriteCache cache;
    file.transferInit();
    status = file.write(stream, xfer, EET_ExplicitLength, &cache, EGL_withoutGL, EPD_noChange, 0, 0, 0,
                        EWM_fileformat);
    file.transferEnd();
    // The stream may still hold bytes. Flushing passes them to the consumer, whose failure then
    // shows in stream.status() even when write returned good.
    stream.flush();
    if (status.good()) status = stream.status();
  }
  // The C stream's buffer reaches the disk here, so a full disk may show only now.
  int error = std::fflush(out) == 0 ? 0 : errno;
  if (std::fclose(out) != 0 && error == 0) error = errno;
  // DCMTK's status comes before the stdio error: a failed consumer write already carries errno's
  // message in it.
  if (status.bad()) return status.text();
  if (error) return reason(error);
  return {};
}

}  // namespace sonobrix::dicom
