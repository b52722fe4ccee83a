#include "preview/shared_dataset.h"

#include <dcmtk/dcmdata/dcfilefo.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "core/logging.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace sonobrix::preview {
namespace {

// A preview reads its whole file (tens of MB for a clip) into fresh heap memory, and glibc hands
// freed heap back to the system at once, so every preview would pay for faulting the pages in
// again. Keeping freed memory for the next preview avoids that; glibc-specific tuning.
#if defined(__GLIBC__)
void keep_freed_memory_for_reuse() {
  static std::once_flag once;
  std::call_once(once, [] {
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
  });
}
#endif

}  // namespace

std::unique_ptr<DcmFileFormat> read_for_preview(const std::filesystem::path& path) {
#if defined(__GLIBC__)
  keep_freed_memory_for_reuse();
#endif
  return dicom::read_full(path);
}

SharedDataset::SharedDataset(std::unique_ptr<DcmFileFormat> file, QString source)
    : file_(std::move(file)), source_(std::move(source)) {}

SharedDataset::~SharedDataset() = default;

std::unique_lock<std::mutex> SharedDataset::lock() const {
  waiting_.fetch_add(1);
  std::unique_lock held(mutex_);
  waiting_.fetch_sub(1);
  taken_.fetch_add(1);
  return held;
}

void SharedDataset::with_file(const std::function<void(DcmFileFormat&)>& read) const {
  const auto held = lock();
  read(*file_);
}

void SharedDataset::with_dataset(const std::function<void(DcmItem&)>& read) const {
  const auto held = lock();
  read(*file_->getDataset());
}

void SharedDataset::read_in_turns(const std::function<bool(DcmFileFormat&)>& turn) const {
  for (;;) {
    int waiters = 0;
    unsigned long taken = 0;
    {
      std::lock_guard held(mutex_);
      if (turn(*file_)) return;
      waiters = waiting_.load();
      taken = taken_.load();
    }
    // A mutex does not queue its waiters: taken again at once, it could keep them out for the
    // whole read. So the threads waiting when a turn ends have the lock before the next turn
    // asks for it (one who comes later may go first too, but is not waited for).
    while (taken_.load() - taken < static_cast<unsigned long>(waiters)) std::this_thread::yield();
  }
}

dicom::Frame SharedDataset::decode_frame(long index) const {
  dicom::Frame frame;
  decode_frame(index, frame);
  return frame;
}

const dicom::FrameDecoder& SharedDataset::decoder() const {
  if (!decoder_) decoder_ = std::make_unique<dicom::FrameDecoder>(*file_->getDataset());
  return *decoder_;
}

long SharedDataset::frame_count() const {
  const auto held = lock();
  return decoder().frame_count();
}

void SharedDataset::decode_frame(long index, dicom::Frame& out) const {
  const auto held = lock();
  decode_locked(index, out);
}

bool SharedDataset::try_decode_frame(long index, dicom::Frame& out) const {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  decode_locked(index, out);
  return true;
}

void SharedDataset::decode_locked(long index, dicom::Frame& out) const {
  const dicom::FrameDecoder& frames = decoder();
  if (index < 0 || index >= frames.frame_count()) {
    throw dicom::DicomError("frame index " + std::to_string(index) + " is out of range for " +
                            std::to_string(frames.frame_count()) + " frame(s)");
  }
  const dicom::Frame& layout = frames.layout();
  frames.decode(index, dicom::Window{0, 0, layout.columns, layout.rows}, out, decode_state_);
  const dicom::FrameWarnings& warnings = decode_state_.warnings;
  if ((warnings.damage.empty() && warnings.note.empty()) || !reported_.insert(index).second) return;
  const QString frame =
      QStringLiteral("preview of ") + source_ + QStringLiteral(": frame ") + QString::number(index + 1);
  if (!warnings.damage.empty()) {
    console_message(frame + QStringLiteral(" is damaged: ") + QString::fromStdString(warnings.damage) +
                        QStringLiteral("; it is shown as far as it decodes"),
                    QStringLiteral("error"));
  }
  if (!warnings.note.empty()) {
    console_message(
        frame + QStringLiteral(" decoded with a warning: ") + QString::fromStdString(warnings.note),
        QStringLiteral("debug"));
  }
}

void frame_to_8bit(const dicom::Frame& frame, Image8& image) {
  if (frame.samples_per_pixel != 1 && frame.samples_per_pixel != 3) {
    throw dicom::DicomError("unsupported samples per pixel: " + std::to_string(frame.samples_per_pixel));
  }
  if (frame.rows <= 0 || frame.columns <= 0) throw dicom::DicomError("the frame has no pixels");
  image.width = frame.columns;
  image.height = frame.rows;
  image.channels = frame.samples_per_pixel;
  const std::size_t count = static_cast<std::size_t>(frame.rows) * frame.columns * frame.samples_per_pixel;
  if (frame.data.size() < count * frame.bytes_per_sample())
    throw dicom::DicomError("the decoded frame is truncated");
  image.data.resize(count);
  if (frame.bits_allocated == 8) {
    std::copy_n(frame.data.data(), count, image.data.data());
  } else if (frame.bits_allocated == 16) {
    // Signed or not, the low eight bits of a two's complement sample are the same.
    samples_to_8bit(reinterpret_cast<const std::uint16_t*>(frame.data.data()), count, image.data.data());
  } else {
    throw dicom::DicomError("unsupported bits allocated: " + std::to_string(frame.bits_allocated));
  }
}

void take_8bit(dicom::Frame& frame, Image8& out) {
  const std::size_t count = static_cast<std::size_t>(frame.rows) * frame.columns * frame.samples_per_pixel;
  if (frame.bits_allocated != 8 || frame.rows <= 0 || frame.columns <= 0 || frame.data.size() != count ||
      (frame.samples_per_pixel != 1 && frame.samples_per_pixel != 3)) {
    frame_to_8bit(frame, out);
    return;
  }
  out.width = frame.columns;
  out.height = frame.rows;
  out.channels = frame.samples_per_pixel;
  out.data.swap(frame.data);
}

}  // namespace sonobrix::preview
