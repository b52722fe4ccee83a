// Whether the time of some work grows linearly with its size: the work is timed at n and at 4n.
// Linear work takes about 4 times as long at 4n, work in the square of n 16 times; the bound lies
// between them, with room for a loaded machine and a sanitizer build. A flat allowance keeps a
// few milliseconds of noise on small times from counting.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace sonobrix::test_support {

// Seconds `run` takes.
inline double seconds_of(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// `timed(n)` prepares work of size n and returns the seconds the part under test took.
inline ::testing::AssertionResult grows_linearly(const std::function<double(long)>& timed, long n) {
  const double small = timed(n);
  const double large = timed(4 * n);
  ::testing::AssertionResult result =
      large < 8 * small + 0.25 ? ::testing::AssertionSuccess() : ::testing::AssertionFailure();
  result << small << " s for " << n << ", " << large << " s for " << 4 * n;
  return result;
}

}  // namespace sonobrix::test_support
