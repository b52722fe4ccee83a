// Encapsulated pixel data built frame by frame: a basic offset table item, then one item per
// frame holding that frame's whole stream, each stream of odd length padded with one zero byte.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class DcmPixelSequence;
class DcmPixelItem;

namespace sonobrix::dicom {

class Encapsulator {
 public:
  // Room for `frames` streams.
  explicit Encapsulator(std::size_t frames);
  ~Encapsulator();
  Encapsulator(const Encapsulator&) = delete;
  Encapsulator& operator=(const Encapsulator&) = delete;

  // Copies frame `index`'s stream. Frames may be set in any order and from several threads at
  // once, each index from one thread.
  void set(std::size_t index, const std::uint8_t* stream, std::size_t size);
  std::size_t frames() const { return items_.size(); }

  // The finished sequence, offset table first; the encapsulator is empty afterwards. Throws
  // DicomError when an offset of the table would not fit in 32 bits.
  std::unique_ptr<DcmPixelSequence> finish();

 private:
  std::vector<DcmPixelItem*> items_;  // owned until finish()
};

}  // namespace sonobrix::dicom
