// The floor the conversion is measured against: a plain libjpeg-turbo program that reads a JPEG
// baseline clip, decodes, cuts and encodes every frame (the conversion's settings: JFIF, 4:2:2 or
// grey, optimised Huffman tables) and writes the streams to one file. It keeps its decoder, its
// encoder and its buffers for every frame, as a tuned program would.
#pragma once

#include <cstddef>

struct FloorResult {
  double seconds = 0;  // from reading the clip to the closed output file
  unsigned long frames = 0;
  std::size_t encoded_bytes = 0;
};

// `cut_decode`: decode only the cut's iMCU rows and columns (jpeg_crop_scanline,
// jpeg_skip_scanlines) instead of whole frames. No frames for a clip that is not JPEG baseline;
// exits the process on a file it cannot read or write.
FloorResult jpeg_floor(const char* input, const char* output, int x0, int y0, int x1, int y1, int quality,
                       bool cut_decode);
