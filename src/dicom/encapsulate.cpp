/*
 * Builds encapsulated pixel data: the constructor makes one empty item per frame, set() copies a
 * frame's stream into its item with even length, and finish() derives the basic offset table from
 * the items' lengths and moves table and items into a new sequence. The items belong to the
 * encapsulator until finish(); the destructor deletes those still held.
 */
#include "dicom/encapsulate.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>

#include <cstring>
#include <limits>

#include "dicom/frames.h"

namespace sonobrix::dicom {
namespace {

void put_le32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

// The items are made here, on one thread; set() only fills their values.
Encapsulator::Encapsulator(std::size_t frames) {
  items_.reserve(frames);
  for (std::size_t i = 0; i < frames; ++i) items_.push_back(new DcmPixelItem(DcmTag(DCM_Item, EVR_OB)));
}

Encapsulator::~Encapsulator() {
  for (DcmPixelItem* item : items_) delete item;
}

void Encapsulator::set(std::size_t index, const std::uint8_t* stream, std::size_t size) {
  const std::size_t even = size + size % 2;
  if (even > std::numeric_limits<std::uint32_t>::max() - 8) {
    throw DicomError("the encoded frames are too large for a basic offset table");
  }
  Uint8* bytes = nullptr;
  if (items_.at(index)->createUint8Array(static_cast<Uint32>(even), bytes).bad() || (even && !bytes)) {
    throw DicomError("a frame cannot be stored");
  }
  if (size) std::memcpy(bytes, stream, size);
  if (even != size) bytes[size] = 0;
}

std::unique_ptr<DcmPixelSequence> Encapsulator::finish() {
  std::vector<std::uint8_t> table_bytes;
  std::uint64_t offset = 0;
  for (DcmPixelItem* item : items_) {
    if (offset > std::numeric_limits<std::uint32_t>::max()) {
      throw DicomError("the encoded frames are too large for a basic offset table");
    }
    put_le32(table_bytes, static_cast<std::uint32_t>(offset));
    // Each offset counts the 8-byte item header plus the value, so frames of 100 and 50 bytes give
    // offsets 0 and 108.
    offset += 8 + item->getLength();
  }
  auto sequence = std::make_unique<DcmPixelSequence>(DcmTag(DCM_PixelData, EVR_OB));
  auto table = new DcmPixelItem(DcmTag(DCM_Item, EVR_OB));
  // With no frames, the table item stays empty.
  if (!table_bytes.empty()) table->putUint8Array(table_bytes.data(), static_cast<Uint32>(table_bytes.size()));
  sequence->insert(table);
  for (DcmPixelItem* item : items_) sequence->insert(item);
  // The sequence now owns the items, so the destructor deletes none of them.
  items_.clear();
  return sequence;
}

}  // namespace sonobrix::dicom
