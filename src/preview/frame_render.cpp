/*
 * Draws the crop overlay and scales frames for the preview. draw_crop_overlay turns a frame to
 * RGB, parses the four crop texts and draws a five-pixel outline, or a red cross when a text is no
 * integer or the rectangle is inverted. fit_size picks a display size and filter, and resample
 * scales with separable Lanczos or bicubic passes whose per-output weights come from compute_taps.
 * The row pass runs AVX2, then SSE2, then scalar code for the tail; the column pass widens RGB
 * pixels to four floats. Callers own the scratch buffers, so repeated calls reuse memory.
 */
#include "preview/frame_render.h"

// The resampling loops run on every slider move on the UI thread; GCC vectorises them only at -O3.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <numbers>
#include <stdexcept>

// SSE2 is part of every x86-64 processor; other targets take the plain loops. Both give the same
// bytes: the vector code does the same float operations in the same order.
#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define SONOBRIX_SSE2 1
#endif
// The row pass has an AVX2 variant as well, chosen at run time when the processor has it (no FMA:
// the same products and sums as the other variants).
#if SONOBRIX_SSE2 && (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(_MSC_VER))
#include <immintrin.h>
#define SONOBRIX_AVX2 1
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#define SONOBRIX_TARGET_AVX2
#else
#define SONOBRIX_TARGET_AVX2 __attribute__((target("avx2")))
#endif
#endif

namespace sonobrix::preview {
namespace {

// draw_crop_outline fills outline_width - 1 = 4 pixels past each edge inclusively, so every side
// is 5 pixels thick; draw_wide_line uses half of 4 as its offset.
constexpr int outline_width = 5;
// The cross's arms run from the centre minus 50 to the centre plus 50 on both axes.
constexpr int cross_half_size = 50;  // X_size

// Pixels outside the image are dropped; 64-bit coordinates let crop numbers far outside the frame
// reach here without overflow.
void put(Image8& image, std::int64_t x, std::int64_t y, Rgb colour) {
  if (x < 0 || y < 0 || x >= image.width || y >= image.height) return;
  std::uint8_t* p = image.pixel(static_cast<int>(x), static_cast<int>(y));
  p[0] = colour.r;
  p[1] = colour.g;
  p[2] = colour.b;
}

// Fills the axis-aligned box [x0, x1] x [y0, y1] (inclusive), clipped to the image.
void fill_box(Image8& image, std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1, Rgb colour) {
  // Clamping first keeps the loops to the image even for huge crop numbers; a box wholly outside
  // ends with x1 < x0 or y1 < y0 and draws nothing.
  x0 = std::max<std::int64_t>(x0, 0);
  y0 = std::max<std::int64_t>(y0, 0);
  x1 = std::min<std::int64_t>(x1, image.width - 1);
  y1 = std::min<std::int64_t>(y1, image.height - 1);
  for (std::int64_t y = y0; y <= y1; ++y)
    for (std::int64_t x = x0; x <= x1; ++x) put(image, x, y, colour);
}

// A line `width` pixels wide drawn as the quadrilateral around its centre line, the way common
// imaging libraries draw wide lines; pixel centres on the edge belong to it.
void draw_wide_line(Image8& image, int x0, int y0, int x1, int y1, Rgb colour) {
  // The offsets are half the width (2) split along the line's normal and rounded to whole pixels:
  // for the cross's arms dx = dy = 100, ratio = 2 / 141.42, ox = oy = ceil(1.414 - 0.5) = 1.
  const double dx = x1 - x0, dy = y1 - y0;
  const double half = (outline_width - 1) / 2.0;
  const double ratio = half / std::hypot(dx, dy);
  const double ox = std::ceil(ratio * dy - 0.5), oy = std::ceil(ratio * dx - 0.5);
  // Corners go round the quadrilateral: start and end shifted one way, then end and start shifted
  // the other, so consecutive pairs are its edges and the last wraps to the first.
  const std::array<double, 8> v = {x0 - ox, y0 + oy, x1 - ox, y1 + oy, x1 + ox, y1 - oy, x0 + ox, y0 - oy};
  double min_x = v[0], max_x = v[0], min_y = v[1], max_y = v[1];
  for (int i = 0; i < 4; ++i) {
    min_x = std::min(min_x, v[2 * i]);
    max_x = std::max(max_x, v[2 * i]);
    min_y = std::min(min_y, v[2 * i + 1]);
    max_y = std::max(max_y, v[2 * i + 1]);
  }
  // Convex quadrilateral: a point is inside when it lies on the same side of every edge.
  auto inside = [&](double px, double py) {
    int sign = 0;
    for (int i = 0; i < 4; ++i) {
      const double ax = v[2 * i], ay = v[2 * i + 1];
      const double bx = v[(2 * i + 2) % 8], by = v[(2 * i + 3) % 8];
      const double cross = (bx - ax) * (py - ay) - (by - ay) * (px - ax);
      // A point on an edge's own line is skipped for that edge, so boundary pixel centres count as
      // inside.
      if (std::abs(cross) < 1e-9) continue;
      const int s = cross > 0 ? 1 : -1;
      if (sign == 0)
        sign = s;
      else if (s != sign)
        return false;
    }
    return true;
  };
  // Only the bounding box of the corners, clamped to the image, is tested.
  const int ya = std::max(0, static_cast<int>(std::floor(min_y)));
  const int yb = std::min(image.height - 1, static_cast<int>(std::ceil(max_y)));
  const int xa = std::max(0, static_cast<int>(std::floor(min_x)));
  const int xb = std::min(image.width - 1, static_cast<int>(std::ceil(max_x)));
  for (int y = ya; y <= yb; ++y)
    for (int x = xa; x <= xb; ++x)
      if (inside(x, y)) put(image, x, y, colour);
}

// Three-lobe Lanczos: sinc(x) times sinc(x / 3), zero outside (-3, 3).
double lanczos_kernel(double x) {
  auto sinc = [](double t) {
    if (t == 0.0) return 1.0;
    t *= std::numbers::pi;
    return std::sin(t) / t;
  };
  if (x > -3.0 && x < 3.0) return sinc(x) * sinc(x / 3.0);
  return 0.0;
}

// Cubic convolution with a = -0.5: 1 at 0, 0 at the other integers, and zero from distance 2 on.
double bicubic_kernel(double x) {
  constexpr double a = -0.5;
  x = std::abs(x);
  if (x < 1.0) return ((a + 2.0) * x - (a + 3.0)) * x * x + 1.0;
  if (x < 2.0) return (((x - 5.0) * x + 8.0) * x - 4.0) * a;
  return 0.0;
}

// Per output sample: the first input sample and the normalised weights of the ones it covers.
struct Taps {
  // Index of the first input sample each output reads.
  std::vector<int> first;
  std::vector<int> count;
  // Room per output in `weights`, the widest possible tap count; an output uses only its first
  // `count` entries.
  int stride = 0;
  std::vector<float> weights;  // out_size * stride
};

// When shrinking, the kernel is stretched by the scale so every input contributes. E.g. 1600 to
// 800 bicubic: scale 2, support 4, stride 9; output 0 centres on 1.0, lo = max(int(-2.5), 0) = 0
// (truncation toward zero), hi = int(5.5) = 5, so five taps.
Taps compute_taps(int in_size, int out_size, Filter filter) {
  const double support0 = filter == Filter::Lanczos ? 3.0 : 2.0;
  const double scale = static_cast<double>(in_size) / out_size;
  const double filter_scale = std::max(scale, 1.0);
  const double support = support0 * filter_scale;
  Taps taps;
  taps.stride = static_cast<int>(std::ceil(support)) * 2 + 1;
  taps.first.resize(out_size);
  taps.count.resize(out_size);
  taps.weights.assign(static_cast<std::size_t>(out_size) * taps.stride, 0.0f);
  std::vector<double> w;
  for (int o = 0; o < out_size; ++o) {
    const double centre = (o + 0.5) * scale;
    int lo = std::max(static_cast<int>(centre - support + 0.5), 0);
    int hi = std::min(static_cast<int>(centre + support + 0.5), in_size);
    // Capped at stride so an output never writes past its slot in `weights`.
    int n = std::min(hi - lo, taps.stride);
    double sum = 0.0;
    w.resize(n);
    for (int i = 0; i < n; ++i) {
      // Distance from the output centre to the input sample's centre in kernel units; in the
      // example above, input 0 is at (0 - 1 + 0.5) / 2 = -0.25.
      const double t = (lo + i - centre + 0.5) / filter_scale;
      w[i] = filter == Filter::Lanczos ? lanczos_kernel(t) : bicubic_kernel(t);
      sum += w[i];
    }
    // Normalising makes the weights sum to 1 so flat areas keep their level; a zero sum gives
    // all-zero weights.
    for (int i = 0; i < n; ++i)
      taps.weights[static_cast<std::size_t>(o) * taps.stride + i] =
          static_cast<float>(sum != 0.0 ? w[i] / sum : 0.0);
    taps.first[o] = lo;
    taps.count[o] = n;
  }
  return taps;
}

// Clamps, then rounds half up by truncation, e.g. 254.6 becomes 255 and -3 becomes 0.
inline std::uint8_t clamp_byte(float v) {
  return static_cast<std::uint8_t>((v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v)) + 0.5f);
}

#if SONOBRIX_SSE2
// clamp_byte on four values: clamped to 0..255, plus 0.5, truncated.
inline __m128i clamp_bytes(__m128 v) {
  // The same steps as clamp_byte in the same order: max, min, add 0.5, truncating convert.
  v = _mm_add_ps(_mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(255.0f)), _mm_set1_ps(0.5f));
  return _mm_cvttps_epi32(v);
}
#endif

// One row of samples as floats, each pixel padded to four (R, G, B, 0), so that a pixel is one
// vector. Built once per row instead of converting every sample once per tap.
void widen_rgb_row(const std::uint8_t* row, int width, float* out) {
  for (int x = 0; x < width; ++x) {
    out[4 * x] = row[3 * x];
    out[4 * x + 1] = row[3 * x + 1];
    out[4 * x + 2] = row[3 * x + 2];
    out[4 * x + 3] = 0.0f;
  }
}

// The column pass. For RGB each row is widened once into `wide`, and each output pixel is then one
// four-float multiply-add per tap, the fourth lane staying 0 and being dropped; one-channel rows
// are read as bytes directly.
template <int Ch>
void horizontal_rows(const Image8& in, Image8& out, const Taps& taps, std::vector<float>& wide) {
  if constexpr (Ch == 3) {
    wide.resize(static_cast<std::size_t>(in.width) * 4);
    for (int y = 0; y < in.height; ++y) {
      widen_rgb_row(in.pixel(0, y), in.width, wide.data());
      std::uint8_t* dst = out.pixel(0, y);
      for (int o = 0; o < out.width; ++o) {
        const float* w = &taps.weights[static_cast<std::size_t>(o) * taps.stride];
        // taps.first counts pixels, so it is scaled by the four floats of a widened pixel.
        const float* src = wide.data() + static_cast<std::size_t>(taps.first[o]) * 4;
        const int n = taps.count[o];
#if SONOBRIX_SSE2
        __m128 acc = _mm_setzero_ps();
        for (int i = 0; i < n; ++i)
          acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(w[i]), _mm_loadu_ps(src + 4 * i)));
        // Only the first three of the four lanes are stored.
        alignas(16) std::int32_t v[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(v), clamp_bytes(acc));
        dst[3 * o] = static_cast<std::uint8_t>(v[0]);
        dst[3 * o + 1] = static_cast<std::uint8_t>(v[1]);
        dst[3 * o + 2] = static_cast<std::uint8_t>(v[2]);
#else
        float acc[3] = {};
        for (int i = 0; i < n; ++i)
          for (int c = 0; c < 3; ++c) acc[c] += w[i] * src[4 * i + c];
        for (int c = 0; c < 3; ++c) dst[3 * o + c] = clamp_byte(acc[c]);
#endif
      }
    }
  } else {
    for (int y = 0; y < in.height; ++y) {
      const std::uint8_t* row = in.pixel(0, y);
      std::uint8_t* dst = out.pixel(0, y);
      for (int o = 0; o < out.width; ++o) {
        const float* w = &taps.weights[static_cast<std::size_t>(o) * taps.stride];
        const std::uint8_t* src = row + static_cast<std::size_t>(taps.first[o]) * Ch;
        float acc[Ch] = {};
        const int n = taps.count[o];
        for (int i = 0; i < n; ++i)
          for (int c = 0; c < Ch; ++c) acc[c] += w[i] * src[i * Ch + c];
        for (int c = 0; c < Ch; ++c) dst[o * Ch + c] = clamp_byte(acc[c]);
      }
    }
  }
}

// Sizes `out` for width x height x channels, keeping its buffer's capacity.
void shape(Image8& out, int width, int height, int channels) {
  out.width = width;
  out.height = height;
  out.channels = channels;
  out.data.resize(static_cast<std::size_t>(width) * height * channels);
}

// The output keeps the input's height and channel count; `wide` is the caller's scratch for the
// RGB widening.
void resample_horizontal(const Image8& in, int out_width, Filter filter, Image8& out,
                         std::vector<float>& wide) {
  const Taps taps = compute_taps(in.width, out_width, filter);
  const int ch = in.channels;
  shape(out, out_width, in.height, ch);
  if (ch == 3)
    horizontal_rows<3>(in, out, taps, wide);
  else
    horizontal_rows<1>(in, out, taps, wide);
}

// One output row of the row pass: the `n` input rows from `first` (each `in_stride` bytes apart)
// weighted by `w`, samples [k, row_len). Returns where it stopped (the caller finishes the rest).
std::size_t vertical_sse2(const std::uint8_t* first, std::size_t in_stride, const float* w, int n,
                          std::uint8_t* dst, std::size_t k, std::size_t row_len) {
#if SONOBRIX_SSE2
  // Sixteen samples at a time, the sums kept in registers across the taps.
  const __m128i zero = _mm_setzero_si128();
  // Each byte is zero-extended to 16, then 32 bits and converted to float, giving four vectors of
  // four sums for the sixteen samples.
  for (; k + 16 <= row_len; k += 16) {
    __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    for (int i = 0; i < n; ++i) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + i * in_stride + k));
      const __m128i lo = _mm_unpacklo_epi8(bytes, zero), hi = _mm_unpackhi_epi8(bytes, zero);
      const __m128 wi = _mm_set1_ps(w[i]);
      a0 = _mm_add_ps(a0, _mm_mul_ps(wi, _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero))));
      a1 = _mm_add_ps(a1, _mm_mul_ps(wi, _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero))));
      a2 = _mm_add_ps(a2, _mm_mul_ps(wi, _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero))));
      a3 = _mm_add_ps(a3, _mm_mul_ps(wi, _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero))));
    }
    // Saturating packs, 32 to 16 bits and then 16 bits to unsigned bytes; the values are already
    // within 0..255.
    const __m128i words_lo = _mm_packs_epi32(clamp_bytes(a0), clamp_bytes(a1));
    const __m128i words_hi = _mm_packs_epi32(clamp_bytes(a2), clamp_bytes(a3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k), _mm_packus_epi16(words_lo, words_hi));
  }
#endif
  // Without SSE2, k comes back unchanged and the scalar loop does the whole row.
  return k;
}

#if SONOBRIX_AVX2
// Both 128-bit halves are packed into eight 16-bit words, lower half first, keeping the sample
// order.
SONOBRIX_TARGET_AVX2 inline __m128i clamp_bytes_avx2(__m256 v) {
  v = _mm256_add_ps(_mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(255.0f)),
                    _mm256_set1_ps(0.5f));
  const __m256i words = _mm256_cvttps_epi32(v);
  return _mm_packs_epi32(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
}

SONOBRIX_TARGET_AVX2 std::size_t vertical_avx2(const std::uint8_t* first, std::size_t in_stride,
                                               const float* w, int n, std::uint8_t* dst, std::size_t k,
                                               std::size_t row_len) {
  // Thirty-two samples per step: two 16-byte loads, each widened eight bytes at a time.
  for (; k + 32 <= row_len; k += 32) {
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    for (int i = 0; i < n; ++i) {
      const std::uint8_t* src = first + i * in_stride + k;
      const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
      const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
      const __m256 wi = _mm256_set1_ps(w[i]);
      a0 = _mm256_add_ps(a0, _mm256_mul_ps(wi, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(lo))));
      // Shifting right by 8 bytes brings the upper eight bytes down so _mm256_cvtepu8_epi32 widens
      // them.
      a1 = _mm256_add_ps(a1,
                         _mm256_mul_ps(wi, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(lo, 8)))));
      a2 = _mm256_add_ps(a2, _mm256_mul_ps(wi, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(hi))));
      a3 = _mm256_add_ps(a3,
                         _mm256_mul_ps(wi, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(hi, 8)))));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k),
                     _mm_packus_epi16(clamp_bytes_avx2(a0), clamp_bytes_avx2(a1)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k + 16),
                     _mm_packus_epi16(clamp_bytes_avx2(a2), clamp_bytes_avx2(a3)));
  }
  return k;
}

// Checks that both the processor and the operating system support AVX2 before any AVX2 code runs.
bool cpu_has_avx2() {
#if defined(_MSC_VER) && !defined(__clang__)
  int info[4];
  __cpuid(info, 0);
  if (info[0] < 7) return false;
  __cpuid(info, 1);
  const bool avx_and_osxsave = (info[2] & (1 << 27)) != 0 && (info[2] & (1 << 28)) != 0;
  if (!avx_and_osxsave || (_xgetbv(0) & 6) != 6) return false;  // the system saves the AVX registers
  __cpuidex(info, 7, 0);
  return (info[1] & (1 << 5)) != 0;
#else
  return __builtin_cpu_supports("avx2");
#endif
}
#endif

// The row pass: each output row is a weighted sum of `count` input rows from taps.first, each row
// one flat run of width times channels bytes, so channels need no separate handling.
void resample_vertical(const Image8& in, int out_height, Filter filter, Image8& out) {
  const Taps taps = compute_taps(in.height, out_height, filter);
  const int ch = in.channels;
  const std::size_t row_len = static_cast<std::size_t>(in.width) * ch;
  shape(out, in.width, out_height, ch);
#if SONOBRIX_AVX2
  // Detected once, on the first call, and reused.
  static const bool avx2 = cpu_has_avx2();
#endif
  for (int o = 0; o < out_height; ++o) {
    const float* w = &taps.weights[static_cast<std::size_t>(o) * taps.stride];
    const int n = taps.count[o];
    const std::uint8_t* first = in.pixel(0, taps.first[o]);
    std::uint8_t* dst = out.pixel(0, o);
    std::size_t k = 0;
#if SONOBRIX_AVX2
    // AVX2 does blocks of 32, SSE2 continues from there with blocks of 16, and the scalar loop
    // finishes; e.g. a 1000-byte row gives 992 to AVX2, none to SSE2 (1008 > 1000), and 8 to the
    // scalar loop.
    if (avx2) k = vertical_avx2(first, row_len, w, n, dst, k, row_len);
#endif
    k = vertical_sse2(first, row_len, w, n, dst, k, row_len);
    for (; k < row_len; ++k) {
      float acc = 0.0f;
      for (int i = 0; i < n; ++i) acc += w[i] * first[i * row_len + k];
      dst[k] = clamp_byte(acc);
    }
  }
}

}  // namespace

// A three-channel image passes through; otherwise each byte becomes the R, G and B of one pixel.
Image8 to_rgb(Image8 image) {
  if (image.channels == 3) return image;
  Image8 out{image.width, image.height, 3, std::vector<std::uint8_t>(image.data.size() * 3)};
  for (std::size_t i = 0; i < image.data.size(); ++i) {
    out.data[3 * i] = out.data[3 * i + 1] = out.data[3 * i + 2] = image.data[i];
  }
  return out;
}

// Accepts surrounding blanks and one sign, then digits only, e.g. " -12 " gives -12, while "12.0"
// or "+" give nothing.
std::optional<std::int64_t> parse_crop_value(std::string_view text) {
  auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  constexpr std::int64_t limit = std::int64_t{1} << 40;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Saturating at 2^40 after each digit keeps value * 10 far within 64 bits however long the
    // text is.
    value = std::min(limit, value * 10 + (c - '0'));
  }
  return negative ? -value : value;
}

// Four bands are drawn inside the rectangle, each up to 5 pixels wide; a rectangle thinner than
// that is filled instead of letting bands cross its far edge. An inverted rectangle draws nothing
// and returns false.
bool draw_crop_outline(Image8& image, std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1,
                       Rgb colour) {
  if (x1 < x0 || y1 < y0) return false;
  const int w = outline_width - 1;
  fill_box(image, x0, y0, x1, std::min(y1, y0 + w), colour);  // top
  fill_box(image, x0, std::max(y0, y1 - w), x1, y1, colour);  // bottom
  fill_box(image, x0, y0, std::min(x1, x0 + w), y1, colour);  // left
  fill_box(image, std::max(x0, x1 - w), y0, x1, y1, colour);  // right
  return true;
}

void draw_cross(Image8& image) {
  // Centred on the image, e.g. 800 x 600 gives arms from (350, 250) to (450, 350).
  const int cx = image.width / 2, cy = image.height / 2;
  const int s = cross_half_size;
  draw_wide_line(image, cx - s, cy - s, cx + s, cy + s, outline_red);
  draw_wide_line(image, cx - s, cy + s, cx + s, cy - s, outline_red);
}

bool draw_crop_overlay(Image8& image, std::string_view x0, std::string_view y0, std::string_view x1,
                       std::string_view y1, int applied_value) {
  // Converted first so colour can be drawn on grey frames; the image stays RGB even when the cross
  // is drawn.
  image = to_rgb(std::move(image));
  auto a = parse_crop_value(x0), b = parse_crop_value(y0), c = parse_crop_value(x1), d = parse_crop_value(y1);
  // Any text that is no integer, or an inverted rectangle, falls through to the cross and false.
  if (a && b && c && d && draw_crop_outline(image, *a, *b, *c, *d, outline_colour(applied_value)))
    return true;
  draw_cross(image);
  return false;
}

// Width is fitted first with bicubic, then, if still too tall, height with Lanczos, keeping the
// aspect ratio with truncated sizes.
FitSize fit_size(int w, int h) {
  if (w <= 0 || h <= 0) throw std::invalid_argument("the frame has no pixels");
  const double ratio = static_cast<double>(h) / w;
  FitSize size{w, h, Filter::None};
  if (size.width > max_width) {
    size = {max_width, static_cast<int>(max_width * ratio), Filter::Bicubic};
  }
  if (size.height > max_height) {
    size = {static_cast<int>(max_height / ratio), max_height, Filter::Lanczos};
  }
  size.width = std::max(size.width, 1);
  size.height = std::max(size.height, 1);
  // Both sizes are at least 1; when the fitted size equals the input no resampling is done.
  if (size.width == w && size.height == h) size.filter = Filter::None;
  return size;
}

void resample(const Image8& image, int width, int height, Filter filter, Image8& out,
              ResampleBuffers& buffers) {
  // Filter::None or an unchanged size copies the input into out.
  if (filter == Filter::None || (width == image.width && height == image.height)) {
    out = image;
  } else if (width != image.width && height != image.height) {
    // Rows first: that pass runs over whole contiguous rows and vectorises, and it leaves the
    // strided column pass only the shrunken height to do.
    resample_vertical(image, height, filter, buffers.between);
    // The row pass writes into buffers.between, which the column pass then reads.
    resample_horizontal(buffers.between, width, filter, out, buffers.wide);
  } else if (width != image.width) {
    resample_horizontal(image, width, filter, out, buffers.wide);
  } else {
    resample_vertical(image, height, filter, out);
  }
}

// Returns the input itself when no scaling is needed, otherwise buffers.fitted, whose contents the
// next call with the same buffers replaces.
const Image8& fit_for_display(const Image8& image, FitBuffers& buffers) {
  const FitSize size = fit_size(image.width, image.height);
  if (size.filter == Filter::None) return image;
  resample(image, size.width, size.height, size.filter, buffers.fitted, buffers.resample);
  return buffers.fitted;
}

// Slider tick spacing grows with the frame count, e.g. 300 frames gives a tick every 40.
int tick_interval(int num_frames) {
  if (num_frames >= 1000) return 100;
  if (num_frames >= 700) return 70;
  if (num_frames >= 450) return 50;
  if (num_frames >= 280) return 40;
  if (num_frames >= 160) return 20;
  return 5;
}

}  // namespace sonobrix::preview
