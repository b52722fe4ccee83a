#include "dicom/dcmtk_log.h"

#include <dcmtk/oflog/appender.h>
#include <dcmtk/oflog/logger.h>
#include <dcmtk/oflog/oflog.h>
#include <dcmtk/oflog/spi/logevent.h>

namespace sonobrix::dicom {
namespace {

class SinkAppender : public dcmtk::log4cplus::Appender {
 public:
  explicit SinkAppender(std::function<void(LibraryLogLevel, const std::string&)> sink) : sink_(std::move(sink)) {}
  ~SinkAppender() override { destructorImpl(); }
  void close() override {}

 protected:
  void append(const dcmtk::log4cplus::spi::InternalLoggingEvent& event) override {
    const std::string message(event.getMessage().c_str());
    // Every header read stops at the pixel data on purpose; DCMTK warns about it each time.
    if (message.find("encountered, skipping rest of dataset") != std::string::npos) return;
    const dcmtk::log4cplus::LogLevel level = event.getLogLevel();
    LibraryLogLevel mapped = LibraryLogLevel::Debug;
    if (level >= dcmtk::log4cplus::ERROR_LOG_LEVEL) mapped = LibraryLogLevel::Error;
    else if (level >= dcmtk::log4cplus::WARN_LOG_LEVEL) mapped = LibraryLogLevel::Warning;
    else if (level >= dcmtk::log4cplus::INFO_LOG_LEVEL) mapped = LibraryLogLevel::Info;
    sink_(mapped, message);
  }

 private:
  std::function<void(LibraryLogLevel, const std::string&)> sink_;
};

}  // namespace

void route_dcmtk_log(std::function<void(LibraryLogLevel, const std::string&)> sink) {
  dcmtk::log4cplus::Logger root = dcmtk::log4cplus::Logger::getRoot();
  root.removeAllAppenders();
  // DCMTK's informational records (one per header read, for instance) would flood the day's log.
  root.setLogLevel(dcmtk::log4cplus::WARN_LOG_LEVEL);
  root.addAppender(dcmtk::log4cplus::SharedAppenderPtr(new SinkAppender(std::move(sink))));
}

}  // namespace sonobrix::dicom
