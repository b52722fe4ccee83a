/*
 * Finds a crop rectangle in one frame of a file. frame_mat wraps the decoded samples as an OpenCV
 * matrix without copying, binarise turns them into an 8-bit black and white mask, and findContours
 * traces the white areas. declared_region reads the first item of the Sequence of Ultrasound
 * Regions. detect_in_region searches only that cut and shifts its box back to frame coordinates,
 * while detect_in_whole_frame keeps the large contour nearest the centre. detect_crop_area tries
 * the region first and then the whole frame, drawing a new frame index for each attempt, so the
 * two attempts may look at different frames of a clip.
 */
#include "preview/crop_detect.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "platform/per_thread.h"
#include "preview/shared_dataset.h"

namespace sonobrix::preview {
namespace {

using Contours = std::vector<std::vector<cv::Point>>;

// A view of the frame's samples (no copy); the frame must outlive it.
cv::Mat frame_mat(const dicom::Frame& frame) {
  // Checked first because a negative row count cast to size_t below would wrap to a huge value.
  if (frame.rows <= 0 || frame.columns <= 0) throw dicom::DicomError("the frame has no pixels");
  const std::size_t needed = frame.row_bytes() * static_cast<std::size_t>(frame.rows);
  // The matrix reads rows times row_bytes() bytes from the buffer, so a shorter buffer would be
  // read past its end.
  if (frame.data.size() < needed) throw dicom::DicomError("the frame is truncated");
  // Pixel Representation 1 means signed samples; any other value is taken as unsigned.
  const bool is_signed = frame.pixel_representation == 1;
  int depth = 0;
  if (frame.bits_allocated == 8) {
    depth = is_signed ? CV_8S : CV_8U;
  } else if (frame.bits_allocated == 16) {
    depth = is_signed ? CV_16S : CV_16U;
  } else {
    throw dicom::DicomError("unsupported sample size");
  }
  // The step is row_bytes(), so any padding at the end of a row is skipped.
  return cv::Mat(frame.rows, frame.columns, CV_MAKETYPE(depth, frame.samples_per_pixel),
                 const_cast<std::uint8_t*>(frame.data.data()), frame.row_bytes());
}

// Grey (colour samples taken in their decoded order, the first counting as blue), then two levels:
// every sample above 1 becomes 255, every other 0. The contour search needs 8-bit input, so a wider
// result is narrowed afterwards; 0 and 255 survive that unchanged.
cv::Mat binarise(const cv::Mat& samples) {
  if (samples.empty()) throw dicom::DicomError("the cut is empty");
  cv::Mat source = samples;
  // cv::threshold does not take 8-bit signed input, so such samples are widened to 16-bit signed
  // and keep their negative values.
  if (source.depth() == CV_8S) source.convertTo(source, CV_MAKETYPE(CV_16S, source.channels()));
  cv::Mat grey;
  if (source.channels() == 3) {
    cv::cvtColor(source, grey, cv::COLOR_BGR2GRAY);
  } else if (source.channels() == 1) {
    grey = source;
  } else {
    throw dicom::DicomError("unsupported samples per pixel");
  }
  cv::Mat binary;
  // With threshold 1, a sample of exactly 1 stays black and 2 becomes 255; negative signed samples
  // become 0.
  cv::threshold(grey, binary, 1, 255, cv::THRESH_BINARY);
  if (binary.depth() != CV_8U) binary.convertTo(binary, CV_8U);
  return binary;
}

Contours find_contours(const cv::Mat& binary) {
  Contours contours;
  // RETR_TREE returns nested contours as well as outer ones, so the edge of a hole inside a bright
  // area also competes on area.
  cv::findContours(binary, contours, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE);
  return contours;
}

// Turns (x, y, width, height) into corner form with exclusive right and bottom edges: x=10 and
// width=5 with dx=100 give x0=110 and x1=115.
CropRect to_crop(const cv::Rect& r, long dx = 0, long dy = 0) {
  return CropRect{static_cast<int>(dx + r.x), static_cast<int>(dy + r.y),
                  static_cast<int>(dx + r.x + r.width), static_cast<int>(dy + r.y + r.height)};
}

// Tries an unsigned 32-bit reading, then a signed 32-bit one, then an unsigned 16-bit one; the
// first that succeeds gives the value, and an absent element gives nullopt.
std::optional<long> region_value(DcmItem& item, const DcmTagKey& key) {
  Uint32 value = 0;
  if (item.findAndGetUint32(key, value).good()) return value;
  // Some writers use US or a signed type for these; take the number whatever its type.
  Sint32 signed_value = 0;
  if (item.findAndGetSint32(key, signed_value).good()) return signed_value;
  Uint16 short_value = 0;
  if (item.findAndGetUint16(key, short_value).good()) return short_value;
  return std::nullopt;
}

}  // namespace

std::optional<DeclaredRegion> declared_region(DcmItem& dataset) {
  DcmItem* first = nullptr;
  // Only item 0 is read; any further regions in the sequence are ignored.
  if (dataset.findAndGetSequenceItem(DCM_SequenceOfUltrasoundRegions, first, 0).bad() || !first)
    return std::nullopt;
  const auto x0 = region_value(*first, DCM_RegionLocationMinX0);
  const auto y0 = region_value(*first, DCM_RegionLocationMinY0);
  const auto x1 = region_value(*first, DCM_RegionLocationMaxX1);
  const auto y1 = region_value(*first, DCM_RegionLocationMaxY1);
  // A region with only some of its four bounds counts as no region, so detect_crop_area goes
  // straight to the whole-frame search.
  if (!x0 || !y0 || !x1 || !y1) return std::nullopt;
  return DeclaredRegion{*x0, *y0, *x1, *y1};
}

std::optional<CropRect> detect_in_region(const dicom::Frame& frame, const DeclaredRegion& region) {
  const cv::Mat whole = frame_mat(frame);
  // As with array slicing: a bound beyond the frame stops at its edge; a reversed one cuts nothing.
  const long x0 = std::clamp<long>(region.x0, 0, whole.cols), x1 = std::clamp<long>(region.x1, 0, whole.cols);
  const long y0 = std::clamp<long>(region.y0, 0, whole.rows), y1 = std::clamp<long>(region.y1, 0, whole.rows);
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  const cv::Mat cut = whole(cv::Range(static_cast<int>(y0), static_cast<int>(y1)),
                            cv::Range(static_cast<int>(x0), static_cast<int>(x1)));
  const Contours contours = find_contours(binarise(cut));
  // No white area in the cut gives nullopt, which sends detect_crop_area to the fall-back.
  if (contours.empty()) return std::nullopt;
  std::size_t largest = 0;
  double largest_area = cv::contourArea(contours[0]);
  for (std::size_t i = 1; i < contours.size(); ++i) {
    const double area = cv::contourArea(contours[i]);
    if (area > largest_area) {  // among equal areas the first found stays
      largest_area = area;
      largest = i;
    }
  }
  // The box is in cut coordinates: a box at (5, 7) in a region starting at (100, 50) gives x0 =
  // 105 and y0 = 57.
  return to_crop(cv::boundingRect(contours[largest]), region.x0, region.y0);
}

CropRect detect_in_whole_frame(const dicom::Frame& frame, int columnsNo, int rowsNo) {
  const CropRect whole_frame{0, 0, columnsNo, rowsNo};
  const cv::Mat samples = frame_mat(frame);
  const Contours contours = find_contours(binarise(samples));
  // An all-black frame gives the whole frame (0, 0, columnsNo, rowsNo).
  if (contours.empty()) return whole_frame;

  std::vector<double> areas(contours.size());
  for (std::size_t i = 0; i < contours.size(); ++i) areas[i] = cv::contourArea(contours[i]);
  std::vector<std::size_t> ranked(contours.size());
  std::iota(ranked.begin(), ranked.end(), 0);
  // stable_sort keeps contours of equal area in findContours order before the list is cut to the
  // three largest.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [&](std::size_t a, std::size_t b) { return areas[a] > areas[b]; });
  if (ranked.size() > 3) ranked.resize(3);

  const double centre_x = samples.cols / 2.0, centre_y = samples.rows / 2.0;
  double nearest = std::numeric_limits<double>::infinity();
  std::optional<std::size_t> chosen;
  for (std::size_t index : ranked) {
    const cv::Moments m = cv::moments(contours[index]);
    // A contour whose area moment is zero, such as a single point or a straight line, has no
    // centroid and is skipped.
    if (m.m00 == 0) continue;
    // The centroid is truncated to whole pixels before the distance is taken.
    const double cx = std::trunc(m.m10 / m.m00), cy = std::trunc(m.m01 / m.m00);
    // In a 640 by 480 frame the centre is (320, 240), and a centroid of (300.7, 250.2) becomes
    // (300, 250), at a distance of about 22.4.
    const double distance = std::hypot(cx - centre_x, cy - centre_y);
    // The comparison is strict, so on equal distances the larger contour, which comes earlier in
    // ranked, wins.
    if (distance < nearest) {
      nearest = distance;
      chosen = index;
    }
  }
  // When all three candidates had no centroid, the whole frame is returned.
  if (!chosen) return whole_frame;
  return to_crop(cv::boundingRect(contours[*chosen]));
}

long pick_frame_index(long num_frames) {
  // A single frame, or a zero or negative count, uses index 0 without touching the generator.
  if (num_frames <= 1) return 0;
  std::mt19937& generator = platform::per_thread([] { return std::mt19937{std::random_device{}()}; });
  // The draw is uniform over 0 to num_frames - 1 inclusive, which is 0 to 9 for ten frames.
  return std::uniform_int_distribution<long>(0, num_frames - 1)(generator);
}

CropRect detect_crop_area(const FrameSource& decode, const std::optional<DeclaredRegion>& region,
                          long num_frames, int columnsNo, int rowsNo) {
  if (region) {
    try {
      // Errors thrown by decode and by detect_in_region are both caught below, and a nullopt
      // result also falls through to the whole-frame search.
      if (auto found = detect_in_region(decode(pick_frame_index(num_frames)), *region)) return *found;
    } catch (const std::exception&) {
      // Any failure of the first attempt leaves the whole frame to search.
    }
  }
  // A second index is drawn here, and any exception from this attempt reaches the caller.
  return detect_in_whole_frame(decode(pick_frame_index(num_frames)), columnsNo, rowsNo);
}

CropRect detect_crop_area(const SharedDataset& ds, long num_frames, int columnsNo, int rowsNo) {
  std::optional<DeclaredRegion> region;
  // Only the region is read under with_dataset; frames are decoded afterwards through
  // decode_frame.
  ds.with_dataset([&](DcmItem& dataset) { region = declared_region(dataset); });
  return detect_crop_area([&ds](long index) { return ds.decode_frame(index); }, region, num_frames, columnsNo,
                          rowsNo);
}

}  // namespace sonobrix::preview
