// Automatic crop detection: the bounding rectangle of the largest area of non-black samples in one
// frame, first inside the region the file declares, then over the whole frame. Widget-free; any
// thread may call it.
#pragma once

#include <functional>
#include <optional>

#include "core/settings.h"
#include "dicom/frames.h"

class DcmItem;

namespace sonobrix::preview {

class SharedDataset;

// The first item of the Sequence of Ultrasound Regions (0018,6011): Region Location Min X0, Min
// Y0, Max X1, Max Y1. std::nullopt when the sequence, its first item or one of the four values is
// missing.
struct DeclaredRegion {
  long x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
std::optional<DeclaredRegion> declared_region(DcmItem& dataset);

// First attempt: the frame cut to `region` (bounds beyond the frame stop at its edge), binarised
// (samples above 1 count), the largest contour's bounding box, shifted by the region's offset.
// std::nullopt when the cut is empty or holds no contour.
std::optional<CropRect> detect_in_region(const dicom::Frame& frame, const DeclaredRegion& region);

// Fall-back: of the three largest contours of the whole frame, the one whose centroid lies nearest
// the frame's centre gives the rectangle; (0, 0, columnsNo, rowsNo) when there is none.
CropRect detect_in_whole_frame(const dicom::Frame& frame, int columnsNo, int rowsNo);

// The frame a detection looks at: uniformly random for a clip (a fresh draw every call), else 0.
long pick_frame_index(long num_frames);

// The detection over frames handed out by `decode` (which throws when a frame cannot be had).
// A failure of the first attempt runs the fall-back; a failure of the fall-back is thrown
// (dicom::DicomError or std::exception).
using FrameSource = std::function<dicom::Frame(long index)>;
CropRect detect_crop_area(const FrameSource& decode, const std::optional<DeclaredRegion>& region,
                          long num_frames, int columnsNo, int rowsNo);

// `detect_crop_area` for the previewed data set.
CropRect detect_crop_area(const SharedDataset& ds, long num_frames, int columnsNo, int rowsNo);

}  // namespace sonobrix::preview
