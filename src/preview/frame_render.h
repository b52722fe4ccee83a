// Widget-free drawing of one preview frame: samples to 8 bits, the crop overlay, the fit into the
// preview's display limits, and the slider's tick interval. Pure functions; any thread may call
// them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

namespace sonobrix::preview {

// An 8-bit image, rows top to bottom, samples interleaved (1 = grey, 3 = RGB).
struct Image8 {
  int width = 0;
  int height = 0;
  int channels = 1;
  std::vector<std::uint8_t> data;

  std::uint8_t* pixel(int x, int y) {
    return data.data() + (static_cast<std::size_t>(y) * width + x) * channels;
  }
  const std::uint8_t* pixel(int x, int y) const {
    return data.data() + (static_cast<std::size_t>(y) * width + x) * channels;
  }
};

// The largest image the preview's label shows.
inline constexpr int max_width = 351;
inline constexpr int max_height = 271;

struct Rgb {
  std::uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};
inline constexpr Rgb outline_green{0, 128, 0};
inline constexpr Rgb outline_red{255, 0, 0};

// Keeps the low eight bits of each integer sample (256 -> 0, 511 -> 255, -1 -> 255): a plain type
// conversion, no windowing or clipping. Floating-point samples are truncated toward zero first.
template <typename Sample>
void samples_to_8bit(const Sample* samples, std::size_t count, std::uint8_t* out) {
  for (std::size_t i = 0; i < count; ++i) {
    if constexpr (std::is_floating_point_v<Sample>) {
      double v = samples[i];
      // Values outside the 64-bit range have no meaningful low byte; they become 0.
      out[i] = (v > -9.2e18 && v < 9.2e18) ? static_cast<std::uint8_t>(static_cast<std::int64_t>(v)) : 0;
    } else {
      out[i] = static_cast<std::uint8_t>(samples[i]);
    }
  }
}

// A grey image becomes three equal channels; an RGB image is returned unchanged.
Image8 to_rgb(Image8 image);

// A crop value as the crop editor hands it over: a decimal whole number, optionally signed, with
// or without leading zeros and surrounding blanks. std::nullopt for anything else (empty, letters,
// a decimal point). Values beyond any frame saturate, so that a huge number is still "outside".
std::optional<std::int64_t> parse_crop_value(std::string_view text);

// Draws the outline of the rectangle (x0, y0)-(x1, y1), 5 pixels wide and inward from its edges
// (column x1 and row y1 belong to it), clipped to the image. Returns false, and draws nothing, when
// x1 < x0 or y1 < y0. `image` must be RGB.
bool draw_crop_outline(Image8& image, std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1,
                       Rgb colour);

// The red cross for a rectangle that cannot be drawn: two lines 5 pixels wide through the centre
// (width / 2, height / 2), 100 pixels across. `image` must be RGB.
void draw_cross(Image8& image);

// Outline colour for an applied flag: green only for 1.
inline Rgb outline_colour(int applied_value) { return applied_value == 1 ? outline_green : outline_red; }

// Converts to RGB and draws the overlay. Returns true when the rectangle was drawn, false when the
// cross was drawn instead (a value that is not a whole number, or x1 < x0 or y1 < y0).
bool draw_crop_overlay(Image8& image, std::string_view x0, std::string_view y0, std::string_view x1,
                       std::string_view y1, int applied_value);

enum class Filter { None, Bicubic, Lanczos };

struct FitSize {
  int width = 0;
  int height = 0;
  Filter filter = Filter::None;
  bool operator==(const FitSize&) const = default;
};

// The size the preview shows a w x h frame at: first the width limit, then the height limit, each
// keeping the aspect ratio with truncation. Lanczos when the height limit sets the size, bicubic
// when only the width limit does, none when the frame fits. Never enlarges. Sizes are at least 1.
FitSize fit_size(int w, int h);

// What a resampling works in besides its result, kept by the caller from one call to the next so
// that a run of drawings allocates nothing (only the capacity carries over). One call at a time.
struct ResampleBuffers {
  Image8 between;           // the row pass's result, before the column pass
  std::vector<float> wide;  // one RGB input row as floats
};

// Resamples `image` to width x height into `out` (reusing its buffer; `out` must not be `image`)
// with a separable convolution whose kernel widens with the scale, as image libraries do for
// down-scaling (no aliasing).
void resample(const Image8& image, int width, int height, Filter filter, Image8& out,
              ResampleBuffers& buffers);

// The fit for display's result and working buffers; as ResampleBuffers.
struct FitBuffers {
  Image8 fitted;
  ResampleBuffers resample;
};

// The image as the preview shows it: `image` itself when it fits, else `image` resampled once to
// its fit_size into `buffers.fitted`, which is returned.
const Image8& fit_for_display(const Image8& image, FitBuffers& buffers);

// Tick interval of the frame slider for a file of `num_frames` frames.
int tick_interval(int num_frames);

}  // namespace sonobrix::preview
