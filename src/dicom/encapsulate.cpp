#include "dicom/encapsulate.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>

#include <limits>

#include "dicom/frames.h"

namespace sonobrix::dicom {
namespace {

void put_le32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

Encapsulator::Encapsulator() = default;

Encapsulator::~Encapsulator() {
  for (DcmPixelItem* item : items_) delete item;
}

void Encapsulator::add(std::vector<std::uint8_t> stream) {
  if (stream.size() % 2 != 0) stream.push_back(0);
  if (next_offset_ > std::numeric_limits<std::uint32_t>::max() ||
      stream.size() > std::numeric_limits<std::uint32_t>::max() - 8) {
    throw DicomError("the encoded frames are too large for a basic offset table");
  }
  auto item = std::make_unique<DcmPixelItem>(DcmTag(DCM_Item, EVR_OB));
  if (item->putUint8Array(stream.data(), static_cast<Uint32>(stream.size())).bad()) {
    throw DicomError("a frame cannot be stored");
  }
  offsets_.push_back(static_cast<std::uint32_t>(next_offset_));
  next_offset_ += 8 + stream.size();
  items_.push_back(item.release());
}

std::unique_ptr<DcmPixelSequence> Encapsulator::finish() {
  auto sequence = std::make_unique<DcmPixelSequence>(DcmTag(DCM_PixelData, EVR_OB));
  auto table = new DcmPixelItem(DcmTag(DCM_Item, EVR_OB));
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t offset : offsets_) put_le32(bytes, offset);
  if (!bytes.empty()) table->putUint8Array(bytes.data(), static_cast<Uint32>(bytes.size()));
  sequence->insert(table);
  for (DcmPixelItem* item : items_) sequence->insert(item);
  items_.clear();
  offsets_.clear();
  next_offset_ = 0;
  return sequence;
}

}  // namespace sonobrix::dicom
