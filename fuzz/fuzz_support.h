// What the fuzz targets share: a scratch folder of the process, the input written to a file in it,
// DCMTK set up once and kept quiet.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "dicom/codecs.h"
#include "dicom/dcmtk_log.h"

namespace sonobrix::fuzz {

// A folder of this process's own (jobs run side by side), removed at exit.
inline const std::filesystem::path& scratch() {
  static const std::filesystem::path dir = [] {
    const auto path = std::filesystem::temp_directory_path() / ("sonobrix-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(path);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(scratch(), ignored);
    });
    return path;
  }();
  return dir;
}

inline std::filesystem::path write_input(const std::uint8_t* data, std::size_t size, const char* name) {
  const std::filesystem::path path = scratch() / name;
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return path;
}

// DICOM files hold "DICM" after a 128-byte preamble.
inline bool is_part10(const std::uint8_t* data, std::size_t size) {
  return size >= 132 && data[128] == 'D' && data[129] == 'I' && data[130] == 'C' && data[131] == 'M';
}

inline void set_up_dcmtk() {
  dicom::register_codecs();
  dicom::route_dcmtk_log([](dicom::LibraryLogLevel, const std::string&) {});
}

}  // namespace sonobrix::fuzz
