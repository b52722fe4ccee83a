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
  Encapsulator();
  ~Encapsulator();
  Encapsulator(const Encapsulator&) = delete;
  Encapsulator& operator=(const Encapsulator&) = delete;

  // Appends the next frame's stream (consumed). Throws DicomError when an offset of the table
  // would not fit in 32 bits.
  void add(std::vector<std::uint8_t> stream);
  std::size_t frames() const { return offsets_.size(); }

  // The finished sequence, offset table first; the encapsulator is empty afterwards.
  std::unique_ptr<DcmPixelSequence> finish();

 private:
  std::vector<DcmPixelItem*> items_;  // owned until finish()
  std::vector<std::uint32_t> offsets_;
  std::uint64_t next_offset_ = 0;
};

}  // namespace sonobrix::dicom
