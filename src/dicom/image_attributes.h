// The attributes of the stored image that every codec checks its stream against and decodes by.
#pragma once

#include <string>

namespace sonobrix::dicom {

struct ImageAttributes {
  int rows = 0;
  int columns = 0;
  int samples_per_pixel = 1;
  int bits_allocated = 8;
  int bits_stored = 8;
  int pixel_representation = 0;
  int planar = 0;           // Planar Configuration, 0 for one sample per pixel
  std::string photometric;  // without trailing spaces
};

}  // namespace sonobrix::dicom
