// The data set shown in the preview, shared by the preview worker, the attribute listing and the
// drawings on the UI thread. DCMTK may convert values in place while they are read (byte order),
// so every access goes through one lock. Widget-free; any thread may call it.
#pragma once

#include <QString>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "dicom/frames.h"
#include "preview/frame_render.h"

class DcmFileFormat;
class DcmItem;

namespace sonobrix::preview {

class SharedDataset {
 public:
  // `source` names the file in console lines.
  explicit SharedDataset(std::unique_ptr<DcmFileFormat> file, QString source = {});
  ~SharedDataset();
  SharedDataset(const SharedDataset&) = delete;
  SharedDataset& operator=(const SharedDataset&) = delete;

  // Runs `read` with the file (meta information and data set) while holding the lock. `read` must
  // not keep pointers into the file after it returns, nor call back into this object.
  void with_file(const std::function<void(DcmFileFormat&)>& read) const;
  void with_dataset(const std::function<void(DcmItem&)>& read) const;
  // For a long read done in short turns: runs `turn` with the file under the lock, again and again,
  // until it returns true. Between two turns the lock is free, and every thread that was waiting
  // for it at the end of a turn has it first, so that nobody waits longer than about one turn.
  // Nothing changes the file's structure while it is shared, so pointers into it stay good from
  // turn to turn (values are read under the lock only).
  void read_in_turns(const std::function<bool(DcmFileFormat&)>& turn) const;

  // The frames the pixel data holds, which Number of Frames must match. Throws dicom::DicomError
  // when there is no pixel data, the count does not match it, or the image cannot be decoded.
  long frame_count() const;

  // Decodes frame `index` as the DICOM layer returns it (8- or 16-bit samples, RGB for colour).
  // Throws dicom::DicomError when there is no pixel data, the index lies outside the file, or the
  // frame does not decode. A frame whose data ends early or is corrupt comes as its codec filled
  // it in, and the console says it is damaged (once for each frame).
  dicom::Frame decode_frame(long index) const;
  // The same into `out`, reusing its buffer (a slider run then allocates nothing per frame).
  void decode_frame(long index, dicom::Frame& out) const;
  // The same, but only when no other thread is using the data set at this moment: returns false
  // at once, decoding nothing, when one is.
  bool try_decode_frame(long index, dicom::Frame& out) const;

 private:
  mutable std::mutex mutex_;
  mutable std::atomic<int> waiting_{0};          // threads blocked on mutex_ in lock()
  mutable std::atomic<unsigned long> taken_{0};  // times lock() has had mutex_
  std::unique_ptr<DcmFileFormat> file_;
  // Built on the first decode: it locates every frame's bytes once, so later frames cost only
  // their own decoding.
  mutable std::unique_ptr<dicom::FrameDecoder> decoder_;
  mutable dicom::DecodeState decode_state_;  // kept from frame to frame
  QString source_;
  mutable std::set<long> reported_;  // frames whose warnings are on the console

  // Takes the lock, counted in waiting_ while blocked on it.
  std::unique_lock<std::mutex> lock() const;
  // With the lock held.
  const dicom::FrameDecoder& decoder() const;
  void decode_locked(long index, dicom::Frame& out) const;
};

// dicom::read_full for the preview: the same result and errors, but the memory the read fills is
// made ready first (see the implementation), so that a clip shows quickly.
std::unique_ptr<DcmFileFormat> read_for_preview(const std::filesystem::path& path);

// The samples of a decoded frame as an 8-bit image in `out` (reusing its buffer): each sample keeps
// its low eight bits.
void frame_to_8bit(const dicom::Frame& frame, Image8& out);
// The same, taking 8-bit samples over without a copy: `frame` is left holding `out`'s old buffer,
// ready for the next decode.
void take_8bit(dicom::Frame& frame, Image8& out);

}  // namespace sonobrix::preview
