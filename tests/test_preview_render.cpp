// Widget-free frame drawing: 8-bit conversion, crop overlay, cross, fit sizes and slider ticks.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "preview/frame_render.h"

namespace sonobrix::preview {
namespace {

// Single-channel image whose w*h bytes all hold value; casting to size_t makes the multiplication
// happen in size_t rather than int.
Image8 grey(int w, int h, std::uint8_t value = 0) {
  return Image8{w, h, 1, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h, value)};
}

// Reads three consecutive bytes, so it is only meaningful on 3-channel images, such as those left
// by draw_crop_overlay.
Rgb at(const Image8& image, int x, int y) {
  const std::uint8_t* p = image.pixel(x, y);
  return {p[0], p[1], p[2]};
}

// Pixels that stay untouched in a grey(…) image of 0 read as this after conversion to RGB.
const Rgb black{0, 0, 0};

// Only the low byte survives: 256 gives 0 and 511 gives 255. Negative values wrap as two's
// complement, so -1 gives 255 and -2 gives 254, and 300 gives 300 - 256 = 44.
TEST(PreviewRender, SamplesKeepTheirLowEightBits) {
  const std::vector<std::uint16_t> u16 = {0, 255, 256, 511, 65535};
  std::vector<std::uint8_t> out(u16.size());
  samples_to_8bit(u16.data(), u16.size(), out.data());
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0, 255, 0, 255, 255}));

  const std::vector<std::int16_t> s16 = {-1, -256, 300, 127};
  out.resize(s16.size());
  samples_to_8bit(s16.data(), s16.size(), out.data());
  EXPECT_EQ(out, (std::vector<std::uint8_t>{255, 0, 44, 127}));

  const std::vector<std::int32_t> s32 = {70000, -2};
  out.resize(s32.size());
  samples_to_8bit(s32.data(), s32.size(), out.data());
  // 70000 - 273 * 256 = 112.
  EXPECT_EQ(out, (std::vector<std::uint8_t>{70000 % 256, 254}));
}

// The cases show a 351x271 box with aspect kept and truncation. A width-limited image uses Bicubic
// (1280x720 gives 351/1280*720 = 197.4, so 197), a height-limited one uses Lanczos (720x576 gives
// 271/576*720 = 338.75, so 338), and one that already fits uses None.
TEST(PreviewRender, FitSizesOfTheDisplayLimits) {
  struct Case {
    int w, h;
    FitSize expected;
  };
  // The boundary rows show that one pixel over a limit is enough to resample: 352x271 gives
  // 351/352*271 = 270.2, so 270, and 351x272 gives 271/272*351 = 349.7, so 349.
  const Case cases[] = {
      {640, 480, {351, 263, Filter::Bicubic}},  {800, 600, {351, 263, Filter::Bicubic}},
      {1024, 768, {351, 263, Filter::Bicubic}}, {1280, 720, {351, 197, Filter::Bicubic}},
      {720, 576, {338, 271, Filter::Lanczos}},  {300, 400, {203, 271, Filter::Lanczos}},
      {352, 271, {351, 270, Filter::Bicubic}},  {351, 271, {351, 271, Filter::None}},
      {200, 100, {200, 100, Filter::None}},     {768, 1024, {203, 271, Filter::Lanczos}},
      {351, 272, {349, 271, Filter::Lanczos}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fit_size(c.w, c.h), c.expected) << c.w << "x" << c.h;
  }
  // A zero side has no aspect ratio, so fit_size rejects it with an exception rather than
  // returning a size.
  EXPECT_THROW(fit_size(0, 10), std::invalid_argument);
}

TEST(PreviewRender, FitForDisplayResamplesOnceAndKeepsChannels) {
  FitBuffers scratch;
  Image8 rgb = to_rgb(grey(1024, 768, 200));
  // The result is a reference, either into scratch or to the input itself, so it is valid only
  // while both live.
  const Image8& shown = fit_for_display(rgb, scratch);
  EXPECT_EQ(shown.width, 351);
  EXPECT_EQ(shown.height, 263);
  EXPECT_EQ(shown.channels, 3);
  // A flat image stays flat through the filter (weights are normalised).
  EXPECT_EQ(at(shown, 0, 0), (Rgb{200, 200, 200}));
  EXPECT_EQ(at(shown, 350, 262), (Rgb{200, 200, 200}));

  // Single-channel input stays single-channel; 300x400 is height-limited, so 271/400*300 = 203.25
  // gives 203.
  Image8 tall = grey(300, 400, 77);
  const Image8& small = fit_for_display(tall, scratch);
  EXPECT_EQ(small.width, 203);
  EXPECT_EQ(small.height, 271);
  EXPECT_EQ(small.channels, 1);
  EXPECT_EQ(small.data[0], 77);

  Image8 fits = grey(200, 100, 5);
  EXPECT_EQ(&fit_for_display(fits, scratch), &fits);  // shown pixel for pixel, not copied

  // Buffers left by other sizes and channel counts give the pixels fresh ones give.
  Image8 pattern = to_rgb(grey(720, 576));
  // A varied pattern makes any stale byte from an earlier, differently sized use of scratch change
  // the output.
  for (std::size_t i = 0; i < pattern.data.size(); ++i)
    pattern.data[i] = static_cast<std::uint8_t>(i * 7 % 251);
  FitBuffers fresh;
  // By this point scratch has held a 351x263 RGB result and a 203x271 grey one.
  EXPECT_EQ(fit_for_display(pattern, scratch).data, fit_for_display(pattern, fresh).data);
}

// Leading zeros, surrounding blanks and a sign are accepted; blanks inside, decimals, letters and
// a lone sign are not.
TEST(PreviewRender, CropValuesConvertLikeWholeNumbers) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  };
  const Case cases[] = {{"120", 120},
                        {"0120", 120},
                        {" 7 ", 7},
                        {"-3", -3},
                        {"+4", 4},
                        {"", std::nullopt},
                        {"  ", std::nullopt},
                        {"1.5", std::nullopt},
                        {"ab", std::nullopt},
                        {"1 2", std::nullopt},
                        {"-", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(parse_crop_value(c.text), c.value) << '"' << c.text << '"';
  // An overlong number still yields a large value instead of failing.
  EXPECT_GT(*parse_crop_value("99999999999999999999999"), 1'000'000);
}

TEST(PreviewRender, OutlineColourFollowsTheAppliedFlag) {
  // Only 1 counts as applied; 0, 2 and -1 all give red.
  for (int applied : {1, 0, 2, -1}) {
    Image8 image = grey(100, 80);
    ASSERT_TRUE(draw_crop_overlay(image, "10", "10", "50", "40", applied));
    EXPECT_EQ(at(image, 10, 10), applied == 1 ? outline_green : outline_red) << applied;
  }
}

// The rectangle is inclusive: each edge is five pixels thick and grows inward from x0=10, x1=50,
// y0=20 and y1=60.
TEST(PreviewRender, OutlineIsFivePixelsInwardAndIncludesTheEndCorner) {
  Image8 image = grey(100, 80);
  ASSERT_TRUE(draw_crop_overlay(image, "10", "20", "50", "60", 1));
  // Drawing turns the grey input into three channels.
  EXPECT_EQ(image.channels, 3);
  // Left edge: columns 10..14 drawn, 9 and 15 not.
  EXPECT_EQ(at(image, 9, 40), black);
  EXPECT_EQ(at(image, 10, 40), outline_green);
  EXPECT_EQ(at(image, 14, 40), outline_green);
  EXPECT_EQ(at(image, 15, 40), black);
  // Right and bottom edges include column x1 and row y1, drawn inward.
  EXPECT_EQ(at(image, 50, 40), outline_green);
  EXPECT_EQ(at(image, 46, 40), outline_green);
  EXPECT_EQ(at(image, 45, 40), black);
  EXPECT_EQ(at(image, 51, 40), black);
  EXPECT_EQ(at(image, 30, 60), outline_green);
  EXPECT_EQ(at(image, 30, 56), outline_green);
  EXPECT_EQ(at(image, 30, 55), black);
  EXPECT_EQ(at(image, 30, 61), black);
  EXPECT_EQ(at(image, 30, 40), black);  // inside stays clear
}

TEST(PreviewRender, DegenerateAndClippedRectanglesDraw) {
  Image8 line = grey(100, 80);
  // With x0 == x1 the result is a one-pixel-wide vertical line, since column 31 stays clear.
  EXPECT_TRUE(draw_crop_overlay(line, "30", "10", "30", "50", 0));
  EXPECT_EQ(at(line, 30, 30), outline_red);
  EXPECT_EQ(at(line, 31, 30), black);

  Image8 past = grey(100, 80);
  // Every edge band (-20..-16 and 496..500) lies outside a 100x80 frame, so nothing is drawn, yet
  // the call still reports success.
  EXPECT_TRUE(draw_crop_overlay(past, "-20", "-20", "500", "500", 1));
  EXPECT_EQ(at(past, 0, 0), black);  // corners lie outside the frame: nothing of them drawn
  EXPECT_EQ(at(past, 50, 40), black);
}

TEST(PreviewRender, CrossOnA1024x768Frame) {
  // Each row is invalid: x1 < x0, y1 < y0, an empty value, letters or a decimal.
  const char* bad[][4] = {{"10", "10", "9", "50"},  // x1 = x0 - 1
                          {"10", "10", "50", "9"},
                          {"", "10", "50", "50"},
                          {"a", "10", "50", "50"},
                          {"1.0", "10", "50", "50"}};
  for (auto& v : bad) {
    Image8 image = grey(1024, 768);
    // Invalid values make the call return false and draw a cross instead; it is red even though
    // applied is 1.
    EXPECT_FALSE(draw_crop_overlay(image, v[0], v[1], v[2], v[3], 1)) << v[0] << "," << v[2];
    // Both lines run through the centre (512, 384) and end at (462,334)/(562,434) and (462,434)/(562,334).
    for (auto [x, y] :
         {std::pair{512, 384}, {462, 334}, {562, 434}, {462, 434}, {562, 334}, {487, 359}, {537, 359}})
      EXPECT_EQ(at(image, x, y), outline_red) << x << "," << y;
    // The lines are a few pixels wide, not more, and end at the cross's extent.
    EXPECT_EQ(at(image, 512, 378), black);
    // Six pixels off the centre along an axis is clear, so the diagonals are only a few pixels
    // thick.
    EXPECT_EQ(at(image, 506, 384), black);
    EXPECT_EQ(at(image, 456, 328), black);
    EXPECT_EQ(at(image, 568, 440), black);
    EXPECT_EQ(at(image, 10, 10), black);  // the rectangle itself was not drawn
  }
}

TEST(PreviewRender, CrossOnASmallFrameIsClipped) {
  Image8 image = grey(30, 20);
  // The cross centre is (15, 10); its ±50 extent runs far past a 30x20 frame and is clipped
  // without failing.
  EXPECT_FALSE(draw_crop_overlay(image, "5", "5", "1", "1", 0));
  EXPECT_EQ(at(image, 15, 10), outline_red);
}

TEST(PreviewRender, TickIntervals) {
  // The pairs mark band edges: 1000 and up gives 100, 700..999 gives 70, 450..699 gives 50,
  // 280..449 gives 40, 160..279 gives 20, and anything lower gives 5.
  const std::pair<int, int> cases[] = {{1000, 100}, {5000, 100}, {999, 70}, {700, 70}, {699, 50}, {450, 50},
                                       {449, 40},   {280, 40},   {279, 20}, {160, 20}, {159, 5},  {1, 5}};
  for (auto [frames, interval] : cases) EXPECT_EQ(tick_interval(frames), interval) << frames;
}

}  // namespace
}  // namespace sonobrix::preview
