#include "dicom/dcmtk_codec.h"

#include <dcmtk/dcmdata/dccodec.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/oflog/appender.h>
#include <dcmtk/oflog/logger.h>
#include <dcmtk/oflog/spi/logevent.h>

#include <functional>
#include <limits>
#include <mutex>

#include "dicom/frames.h"
#include "platform/per_thread.h"

namespace sonobrix::dicom {
namespace {

// DCMTK's JPEG decoder hands the IJG library's warnings to its logger and goes on. An appender on
// that logger passes the warnings a thread logs to the list that thread collects them in while it
// decodes a frame; they reach the program's log as before.
std::vector<std::string>*& collected() {
  return platform::per_thread([]() -> std::vector<std::string>* { return nullptr; });
}

class WarningCollector : public dcmtk::log4cplus::Appender {
 public:
  ~WarningCollector() override { destructorImpl(); }
  void close() override {}

 protected:
  void append(const dcmtk::log4cplus::spi::InternalLoggingEvent& event) override {
    std::vector<std::string>* messages = collected();
    if (messages && event.getLogLevel() >= dcmtk::log4cplus::WARN_LOG_LEVEL)
      messages->emplace_back(event.getMessage().c_str());
  }
};

// Collects the JPEG warnings the calling thread logs while it lives.
class JpegWarnings {
 public:
  JpegWarnings() {
    static std::once_flag once;
    std::call_once(once, [] {
      dcmtk::log4cplus::Logger logger = dcmtk::log4cplus::Logger::getInstance("dcmtk.dcmjpeg");
      logger.addAppender(dcmtk::log4cplus::SharedAppenderPtr(new WarningCollector));
      // A warning DCMTK does not log is not seen.
      if (!logger.isEnabledFor(dcmtk::log4cplus::WARN_LOG_LEVEL))
        logger.setLogLevel(dcmtk::log4cplus::WARN_LOG_LEVEL);
    });
    collected() = &messages;
  }
  ~JpegWarnings() { collected() = nullptr; }
  JpegWarnings(const JpegWarnings&) = delete;
  JpegWarnings& operator=(const JpegWarnings&) = delete;

  std::vector<std::string> messages;
};

// The IJG library's warnings (its texts) after which it filled in samples it could not read: the
// data ended early or was corrupt. Its other warnings, and DCMTK's own, change no sample.
bool damages_samples(const std::string& warning) {
  static const char* const kDamage[] = {
      "Premature end of JPEG file",
      "Corrupt JPEG data: premature end of data segment",
      "Corrupt JPEG data: found marker",
      "Corrupt JPEG data: bad Huffman code",
      "Corrupt JPEG data: bad arithmetic code",
      "Inconsistent progression sequence",
  };
  for (const char* damage : kDamage) {
    if (warning.rfind(damage, 0) == 0) return true;
  }
  return false;
}

// DCMTK's JPEG decoder first walks the markers of a frame's first fragment to learn the sample
// precision, and that walk stands still for ever on a TEM marker (FF01). The same walk: false when
// it would meet one.
bool precision_walk_ends(const Uint8* data, std::size_t size) {
  std::size_t offset = 0;
  while (offset + 4 < size) {
    const unsigned marker = static_cast<unsigned>(data[offset]) << 8 | data[offset + 1];
    if (marker == 0xFF01) return false;
    if (marker >= 0xFFC0 && marker <= 0xFFCF && marker != 0xFFC4 && marker != 0xFFC8 && marker != 0xFFCC)
      return true;  // a start of frame
    if ((marker >= 0xFFD0 && marker <= 0xFFD9) || (marker > 0xFF02 && marker <= 0xFFBF)) {
      offset += 2;
    } else if (marker == 0xFFFF) {
      offset += 1;
    } else if (marker >= 0xFFC4) {
      offset += (static_cast<std::size_t>(data[offset + 2]) << 8 | data[offset + 3]) + 2;
    } else {
      return true;  // no marker: the walk gives up
    }
  }
  return true;
}

}  // namespace

void dcmtk_frame(DcmPixelData& pixel_data, DcmItem& dataset, long index, std::size_t length,
                 const std::function<void(std::uint8_t*)>& write_stream, std::vector<std::uint8_t>& buf,
                 std::string& decoded, FrameWarnings& warnings) {
  Uint32 size = 0;
  if (pixel_data.getUncompressedFrameSize(&dataset, size).bad() || size == 0) {
    throw DicomError("the frame size cannot be computed");
  }
  buf.resize(size + (size & 1));
  E_TransferSyntax xfer = EXS_Unknown;
  const DcmRepresentationParameter* param = nullptr;
  pixel_data.getOriginalRepresentationKey(xfer, param);
  // DCMTK's decoders reach a frame's fragments by their position in the pixel sequence, and each
  // such step walks the list from one of its ends; its JPEG-LS decoder also adds up the lengths of
  // every fragment before the frame. In a sequence of thousands of frames every frame would cost
  // time in their number. So the decoder is given a sequence of this frame alone: an empty offset
  // table and the frame's stream as one fragment, decoded as the first frame.
  if (length >= std::numeric_limits<Uint32>::max())
    throw DicomError("the frame's compressed data is too long");
  DcmPixelSequence sequence(DcmTag(DCM_PixelData, EVR_OB));
  sequence.insert(new DcmPixelItem(DcmTag(DCM_Item, EVR_OB)));
  auto* fragment = new DcmPixelItem(DcmTag(DCM_Item, EVR_OB));
  sequence.insert(fragment);
  Uint8* stream = nullptr;
  if (length > 0) {
    if (fragment->createUint8Array(static_cast<Uint32>(length), stream).bad() || !stream) {
      throw DicomError("frame " + std::to_string(index + 1) + " cannot be handed to the decoder");
    }
    write_stream(stream);
  }
  if (xfer != EXS_JPEGLSLossless && xfer != EXS_JPEGLSLossy && stream &&
      !precision_walk_ends(stream, length)) {
    throw DicomError("frame " + std::to_string(index + 1) +
                     " does not decode: its JPEG header holds a TEM marker (FF01)");
  }
  Uint32 start = 1;
  OFString model;
  JpegWarnings logged;
  OFCondition status = DcmCodecList::decodeFrame(DcmXfer(xfer), param, &sequence, &dataset, 0, start,
                                                 buf.data(), static_cast<Uint32>(buf.size()), model);
  if (status.bad())
    throw DicomError(std::string("frame ") + std::to_string(index + 1) +
                     " does not decode: " + status.text());
  buf.resize(size);
  if (!model.empty()) decoded = std::string(model.c_str());
  for (const std::string& warning : logged.messages) {
    std::string& kept = damages_samples(warning) ? warnings.damage : warnings.note;
    if (kept.empty()) kept = warning;
  }
}

}  // namespace sonobrix::dicom
