#include "dicom/dcmtk_codec.h"

#include <dcmtk/dcmdata/dcpixel.h>

#include "dicom/frames.h"

namespace sonobrix::dicom {

void dcmtk_frame(DcmPixelData& pixel_data, DcmItem& dataset, long index, std::size_t first_fragment,
                 std::vector<std::uint8_t>& buf, std::string& decoded) {
  Uint32 size = 0;
  if (pixel_data.getUncompressedFrameSize(&dataset, size).bad() || size == 0) {
    throw DicomError("the frame size cannot be computed");
  }
  buf.resize(size + (size & 1));
  Uint32 start = static_cast<Uint32>(first_fragment + 1);  // DCMTK counts the offset table as item 0
  OFString model;
  OFCondition status =
      pixel_data.getUncompressedFrame(&dataset, static_cast<Uint32>(index), start, buf.data(),
                                      static_cast<Uint32>(buf.size()), model, nullptr);
  if (status.bad())
    throw DicomError(std::string("frame ") + std::to_string(index + 1) +
                     " does not decode: " + status.text());
  buf.resize(size);
  if (!model.empty()) decoded = std::string(model.c_str());
}

}  // namespace sonobrix::dicom
