// Automatic crop detection on frames drawn by code: the declared region, its fall-back over the
// whole frame, colour order, wide samples, and the data set path with its frame choice.
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>

#include "dicom/codecs.h"
#include "preview/crop_detect.h"
#include "preview/shared_dataset.h"

namespace sonobrix::preview {
namespace {

struct Box {
  int x0, y0, x1, y1;  // x1, y1 excluded
  int value = 200;
};

dicom::Frame grey_frame(int columns, int rows, std::initializer_list<Box> boxes, int bits = 8) {
  dicom::Frame f;
  f.columns = columns;
  f.rows = rows;
  f.bits_allocated = f.bits_stored = bits;
  f.photometric = "MONOCHROME2";
  f.data.assign(static_cast<std::size_t>(columns) * rows * (bits / 8), 0);
  for (const Box& b : boxes) {
    for (int y = b.y0; y < b.y1; ++y) {
      for (int x = b.x0; x < b.x1; ++x) {
        const std::size_t i = static_cast<std::size_t>(y) * columns + x;
        if (bits == 8) {
          f.data[i] = static_cast<std::uint8_t>(b.value);
        } else {
          const auto v = static_cast<std::uint16_t>(b.value);
          std::memcpy(f.data.data() + 2 * i, &v, 2);
        }
      }
    }
  }
  return f;
}

TEST(CropDetect, LargestAreaInsideTheDeclaredRegionCarriesTheRegionsOffset) {
  // A large and a small area inside the region, and a larger one outside it that is not seen.
  const auto frame = grey_frame(120, 90, {{20, 15, 50, 40}, {60, 50, 65, 55}, {95, 0, 120, 90}});
  EXPECT_EQ(detect_in_region(frame, {10, 10, 90, 70}), (CropRect{20, 15, 50, 40}));
  // A region reaching beyond the frame is cut at its edge; the offsets stay those declared.
  EXPECT_EQ(detect_in_region(frame, {90, 5, 500, 500}), (CropRect{95, 5, 120, 90}));
}

TEST(CropDetect, RegionWithoutContourOrEmptyCutFails) {
  const auto frame = grey_frame(100, 80, {{10, 10, 20, 20, 1}, {60, 60, 70, 70}});
  EXPECT_FALSE(detect_in_region(frame, {0, 0, 50, 50}));   // only values of 1: nothing above the threshold
  EXPECT_FALSE(detect_in_region(frame, {50, 0, 50, 80}));  // Max X1 not greater than Min X0
  EXPECT_FALSE(detect_in_region(frame, {0, 70, 100, 60}));
  EXPECT_FALSE(detect_in_region(frame, {200, 0, 300, 80}));  // wholly outside the frame
}

TEST(CropDetect, ColourSamplesAreGreyedWithTheFirstSampleAsBlue) {
  dicom::Frame f;
  f.columns = 40;
  f.rows = 30;
  f.samples_per_pixel = 3;
  f.photometric = "RGB";
  f.data.assign(40 * 30 * 3, 0);
  auto paint = [&](int x0, int y0, int x1, int y1, int channel) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) f.data[(static_cast<std::size_t>(y) * 40 + x) * 3 + channel] = 10;
  };
  paint(2, 2, 20, 20, 0);   // 10 as blue weighs 1: not above the threshold
  paint(25, 5, 35, 12, 2);  // 10 as red weighs 3: found although smaller
  EXPECT_EQ(detect_in_region(f, {0, 0, 40, 30}), (CropRect{25, 5, 35, 12}));
}

TEST(CropDetect, WideSamplesAreThresholdedOnTheirOwnValues) {
  const auto frame = grey_frame(50, 40, {{5, 6, 30, 20, 300}}, 16);
  EXPECT_EQ(detect_in_region(frame, {0, 0, 50, 40}), (CropRect{5, 6, 30, 20}));
  EXPECT_EQ(detect_in_whole_frame(frame, 50, 40), (CropRect{5, 6, 30, 20}));
}

TEST(CropDetect, FallBackTakesOfTheThreeLargestTheOneNearestTheCentre) {
  struct Case {
    const char* what;
    dicom::Frame frame;
    CropRect expected;
  };
  const Case cases[] = {
      {"no contour: the whole frame", grey_frame(80, 60, {}), {0, 0, 80, 60}},
      {"lines only (m00 0): the whole frame",
       grey_frame(80, 60, {{10, 5, 11, 50}, {30, 20, 70, 21}}),
       {0, 0, 80, 60}},
      {"one contour", grey_frame(80, 60, {{2, 3, 12, 13}}), {2, 3, 12, 13}},
      // A small area at the very centre ranks fourth and is left out.
      {"fourth largest is ignored",
       grey_frame(200, 100, {{0, 0, 40, 40}, {150, 0, 200, 45}, {60, 60, 90, 100}, {98, 48, 103, 53}}),
       {60, 60, 90, 100}},
      // Both centroids lie 50 from the centre (100, 50): the larger stays chosen.
      {"equal distance: the larger",
       grey_frame(200, 100, {{30, 30, 71, 71}, {140, 40, 161, 61}}),
       {30, 30, 71, 71}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(detect_in_whole_frame(c.frame, c.frame.columns, c.frame.rows), c.expected);
  }
}

TEST(CropDetect, FallBackRunsWhenTheFirstAttemptFailsAndFailsOnlyWithIt) {
  const auto frame = grey_frame(100, 80, {{40, 30, 60, 50}});
  std::vector<long> asked;
  auto source = [&](long index) {
    asked.push_back(index);
    return frame;
  };
  // No declared region, an empty region, a region without contour: all end in the fall-back.
  for (const std::optional<DeclaredRegion>& region :
       {std::optional<DeclaredRegion>{}, std::optional<DeclaredRegion>{{50, 0, 50, 80}},
        std::optional<DeclaredRegion>{{0, 0, 30, 20}}}) {
    EXPECT_EQ(detect_crop_area(source, region, 1, 100, 80), (CropRect{40, 30, 60, 50}));
  }
  EXPECT_EQ(asked, (std::vector<long>{0, 0, 0, 0, 0}));  // single frame: always frame 0

  // A frame that cannot be decoded fails the first attempt quietly and the fall-back loudly.
  int calls = 0;
  auto broken = [&](long) -> dicom::Frame {
    ++calls;
    throw dicom::DicomError("no pixel data");
  };
  EXPECT_THROW(detect_crop_area(broken, DeclaredRegion{0, 0, 10, 10}, 1, 10, 10), dicom::DicomError);
  EXPECT_EQ(calls, 2);
}

TEST(CropDetect, ClipsDrawTheirFrameAtRandomWithinTheClip) {
  std::set<long> seen;
  for (int i = 0; i < 400; ++i) {
    const long index = pick_frame_index(4);
    ASSERT_GE(index, 0);
    ASSERT_LE(index, 3);
    seen.insert(index);
  }
  EXPECT_EQ(seen.size(), 4u);
  EXPECT_EQ(pick_frame_index(1), 0);
}

// A grey clip in memory whose frame f has a bright box shifted by f, with or without a region.
std::unique_ptr<DcmFileFormat> make_clip(int frames, bool with_region, bool with_pixels = true) {
  auto file = std::make_unique<DcmFileFormat>();
  DcmDataset* ds = file->getDataset();
  const int rows = 60, columns = 80;
  ds->putAndInsertUint16(DCM_Rows, rows);
  ds->putAndInsertUint16(DCM_Columns, columns);
  ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
  ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
  ds->putAndInsertUint16(DCM_BitsAllocated, 8);
  ds->putAndInsertUint16(DCM_BitsStored, 8);
  ds->putAndInsertUint16(DCM_HighBit, 7);
  ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
  ds->putAndInsertString(DCM_NumberOfFrames, std::to_string(frames).c_str());
  if (with_pixels) {
    std::vector<Uint8> px(static_cast<std::size_t>(frames) * rows * columns, 0);
    for (int f = 0; f < frames; ++f)
      for (int y = 10; y < 30; ++y)
        for (int x = 10 + f; x < 40 + f; ++x)
          px[(static_cast<std::size_t>(f) * rows + y) * columns + x] = 150;
    ds->putAndInsertUint8Array(DCM_PixelData, px.data(), static_cast<unsigned long>(px.size()));
  }
  if (with_region) {
    DcmItem* item = nullptr;
    ds->findOrCreateSequenceItem(DCM_SequenceOfUltrasoundRegions, item, -2);
    item->putAndInsertUint32(DCM_RegionLocationMinX0, 5);
    item->putAndInsertUint32(DCM_RegionLocationMinY0, 12);
    item->putAndInsertUint32(DCM_RegionLocationMaxX1, 75);
    item->putAndInsertUint32(DCM_RegionLocationMaxY1, 55);
  }
  return file;
}

TEST(CropDetect, PreviewedDataSetUsesItsRegionAndARandomFrame) {
  dicom::register_codecs();
  {
    SharedDataset ds(make_clip(3, true));
    std::optional<DeclaredRegion> region;
    ds.with_dataset([&](DcmItem& item) { region = declared_region(item); });
    ASSERT_TRUE(region);
    EXPECT_EQ(region->x1, 75);
    std::set<int> starts;
    for (int i = 0; i < 60; ++i) {
      const CropRect r = detect_crop_area(ds, 3, 80, 60);
      EXPECT_EQ(r.y0, 12);  // cut by the region's top
      EXPECT_EQ(r.y1, 30);
      EXPECT_EQ(r.x1 - r.x0, 30);
      starts.insert(r.x0);
    }
    EXPECT_EQ(starts, (std::set<int>{10, 11, 12}));  // every frame of the clip was drawn
  }
  {
    SharedDataset ds(make_clip(1, false));
    EXPECT_EQ(detect_crop_area(ds, 1, 80, 60), (CropRect{10, 10, 40, 30}));
  }
  {
    SharedDataset ds(make_clip(1, true, false));
    EXPECT_THROW(detect_crop_area(ds, 1, 80, 60), std::exception);
  }
}

TEST(CropDetect, DeclaredRegionNeedsItsFirstItemAndAllFourValues) {
  auto file = make_clip(1, true);
  DcmDataset* ds = file->getDataset();
  DcmItem* item = nullptr;
  ASSERT_TRUE(ds->findAndGetSequenceItem(DCM_SequenceOfUltrasoundRegions, item, 0).good());
  delete item->remove(DCM_RegionLocationMaxY1);
  EXPECT_FALSE(declared_region(*ds));
  DcmDataset empty;
  EXPECT_FALSE(declared_region(empty));
}

}  // namespace
}  // namespace sonobrix::preview
