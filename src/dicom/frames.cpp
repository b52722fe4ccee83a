#include "dicom/frames.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <fstream>

namespace sonobrix::dicom {

std::unique_ptr<DcmFileFormat> read_full(const std::filesystem::path& path) {
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw DicomError("cannot open file " + path.string());
    char head[132] = {};
    in.read(head, sizeof head);
    if (in.gcount() < 132 || std::string(head + 128, 4) != "DICM") {
      throw DicomError("File is missing DICOM File Meta Information header or the 'DICM' prefix is missing");
    }
  }
  auto file = std::make_unique<DcmFileFormat>();
  OFCondition status = file->loadFile(OFFilename(path.c_str()), EXS_Unknown, EGL_noChange, DCM_MaxReadLength,
                                      ERM_fileOnly);
  if (status.good()) status = file->loadAllDataIntoMemory();
  if (status.bad()) throw DicomError(std::string("cannot read DICOM file: ") + status.text());
  return file;
}

long frame_count(DcmItem& dataset) {
  Sint32 n = 0;
  if (dataset.findAndGetSint32(DCM_NumberOfFrames, n).good() && n > 0) return n;
  return 1;
}

struct FrameDecoder::Impl {
  Frame layout;
  long frames = 1;
};

FrameDecoder::FrameDecoder(DcmItem& dataset) : impl_(std::make_unique<Impl>()) {
  throw DicomError("frame decoding is not implemented yet");
}
FrameDecoder::~FrameDecoder() = default;
long FrameDecoder::frame_count() const { return impl_->frames; }
const Frame& FrameDecoder::layout() const { return impl_->layout; }
bool FrameDecoder::thread_safe() const { return false; }
Frame FrameDecoder::decode(long index) const {
  Frame f;
  decode(index, f);
  return f;
}
void FrameDecoder::decode(long, Frame&) const { throw DicomError("frame decoding is not implemented yet"); }

Frame decode_frame(DcmItem& dataset, long index) { return FrameDecoder(dataset).decode(index); }

}  // namespace sonobrix::dicom
