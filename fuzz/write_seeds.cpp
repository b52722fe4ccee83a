// Writes the fuzz targets' seeds made by the tests' fixture builders into a folder:
//   files/     whole DICOM files, one image kind in each transfer syntax (header, frames, convert)
//   frames/    the frame target's built-data-set inputs for the same images
//   settings/  settings files
//   (files/ also holds files of nested sequences just within and beyond the nesting bound)
// Usage: fuzz_write_seeds <folder>
#include <dcmtk/oflog/oflog.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>

#include "core/settings.h"
#include "dicom/nesting.h"
#include "nested_fixtures.h"
#include "test_dicom_fixtures.h"

namespace {

namespace fs = std::filesystem;

// Indices into the frame target's tables of transfer syntaxes and layouts.
struct Syntax {
  E_TransferSyntax xfer;
  int index;  // -1: native syntaxes the target does not build
  const char* name;
};
constexpr Syntax kSyntaxes[] = {
    {EXS_LittleEndianExplicit, 0, "explicit"},
    {EXS_LittleEndianImplicit, -1, "implicit"},
    {EXS_BigEndianExplicit, -1, "big_endian"},
    {EXS_JPEGProcess1, 1, "jpeg_baseline"},
    {EXS_JPEGProcess2_4, 2, "jpeg_extended"},
    {EXS_JPEGProcess14, 3, "jpeg_lossless"},
    {EXS_JPEGProcess14SV1, 4, "jpeg_lossless_sv1"},
    {EXS_JPEGLSLossless, 5, "jpegls_lossless"},
    {EXS_JPEGLSLossy, 6, "jpegls_near"},
    {EXS_RLELossless, 11, "rle"},
};

void write(const fs::path& path, const void* data, std::size_t size) {
  std::ofstream(path, std::ios::binary)
      .write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// The frame target's input: its 11-byte header (its last five choose the part decoded besides the
// whole frame: the whole width from row 9 down), then the pixel data or the first frame's fragments.
void write_built(const fs::path& path, int syntax, int layout, const fixtures::Image& image, DcmDataset& ds,
                 E_TransferSyntax xfer) {
  std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(syntax),
                                     static_cast<std::uint8_t>(layout),
                                     static_cast<std::uint8_t>(image.frames - 1),
                                     static_cast<std::uint8_t>(image.rows - 1),
                                     static_cast<std::uint8_t>(image.columns - 1),
                                     0,
                                     1,
                                     0,
                                     9,
                                     0,
                                     0xFF};
  DcmElement* element = nullptr;
  ds.findAndGetElement(DCM_PixelData, element);
  auto* pixel_data = dynamic_cast<DcmPixelData*>(element);
  DcmPixelSequence* sequence = nullptr;
  if (DcmXfer(xfer).isEncapsulated()) {
    if (!pixel_data || pixel_data->getEncapsulatedRepresentation(xfer, nullptr, sequence).bad()) return;
    for (unsigned long i = 1; i < sequence->card(); ++i) {
      DcmPixelItem* item = nullptr;
      Uint8* data = nullptr;
      if (sequence->getItem(item, i).good() && item->getUint8Array(data).good() && data)
        bytes.insert(bytes.end(), data, data + item->getLength());
    }
  } else {
    bytes.insert(bytes.end(), image.pixels.begin(), image.pixels.end());
  }
  write(path, bytes.data(), bytes.size());
}

void write_images(const fs::path& files, const fs::path& frames) {
  struct Kind {
    const char* name;
    int layout;  // in the frame target's table
    fixtures::Image image;
  };
  const Kind kinds[] = {{"grey8", 0, fixtures::grey_image(1)},
                        {"grey16", 2, fixtures::grey_image(1, 16)},
                        {"rgb", 4, fixtures::rgb_image(1)},
                        {"grey8_3f", 0, fixtures::grey_image(3)}};
  for (const Kind& kind : kinds) {
    for (const Syntax& syntax : kSyntaxes) {
      // The lossy JPEG processes take 8 bits (baseline) or up to 12 (extended) only.
      if (kind.image.bits_allocated == 16 &&
          (syntax.xfer == EXS_JPEGProcess1 || syntax.xfer == EXS_JPEGLSLossy))
        continue;
      auto file = fixtures::make_file(kind.image);
      const std::string stem = std::string(kind.name) + "_" + syntax.name;
      if (!fixtures::save(*file, (files / (stem + ".dcm")).string(), syntax.xfer)) {
        std::cerr << "skipped " << stem << "\n";
        continue;
      }
      if (syntax.index >= 0)
        write_built(frames / (stem + ".bin"), syntax.index, kind.layout, kind.image, *file->getDataset(),
                    syntax.xfer);
    }
    // JPEG 2000, encoded with OpenJPEG as the tests do: one tile, and tiles of 8 x 8 each in a
    // tile-part for each resolution level.
    const std::pair<const char*, fixtures::J2kLayout> layouts[] = {
        {"_j2k", {}}, {"_j2k_tiles", {.tile_columns = 8, .tile_rows = 8, .tile_part_per_resolution = true}}};
    for (const auto& [suffix, layout] : layouts) {
      std::vector<std::vector<std::uint8_t>> streams;
      const std::size_t frame_bytes = kind.image.pixels.size() / kind.image.frames;
      for (int f = 0; f < kind.image.frames; ++f) {
        streams.push_back(fixtures::encode_j2k(kind.image.pixels.data() + f * frame_bytes, kind.image.rows,
                                               kind.image.columns, kind.image.spp, kind.image.bits_stored,
                                               false, layout));
      }
      auto file = fixtures::make_file(kind.image);
      if (kind.image.spp == 3)
        file->getDataset()->putAndInsertString(DCM_PhotometricInterpretation, "YBR_RCT");
      fixtures::put_encapsulated(*file, EXS_JPEG2000LosslessOnly, streams);
      const std::string stem = kind.name + std::string(suffix);
      file->saveFile((files / (stem + ".dcm")).string().c_str(), EXS_JPEG2000LosslessOnly);
      write_built(frames / (stem + ".bin"), 7, kind.image.spp == 3 ? 8 : kind.layout, kind.image,
                  *file->getDataset(), EXS_JPEG2000LosslessOnly);
    }
    // Baseline JPEG with a restart marker after every two MCUs, which DCMTK's encoder does not
    // write: the part the frame target decodes (rows 9 to 12) ends inside a restart interval.
    if (kind.image.bits_allocated != 8) continue;
    const std::size_t frame_bytes = kind.image.pixels.size() / kind.image.frames;
    std::vector<std::vector<std::uint8_t>> streams;
    for (int f = 0; f < kind.image.frames; ++f) {
      streams.push_back(fixtures::encode_jpeg(kind.image.pixels.data() + f * frame_bytes, kind.image.rows,
                                              kind.image.columns, kind.image.spp, 90, 2));
    }
    auto restarts = fixtures::make_file(kind.image);
    fixtures::put_encapsulated(*restarts, EXS_JPEGProcess1, streams);
    const std::string restarts_stem = std::string(kind.name) + "_jpeg_restarts";
    restarts->saveFile((files / (restarts_stem + ".dcm")).string().c_str(), EXS_JPEGProcess1);
    write_built(frames / (restarts_stem + ".bin"), 1, kind.layout, kind.image, *restarts->getDataset(),
                EXS_JPEGProcess1);
  }
}

// Sequences nested just within the bound of the nesting check and just beyond it, in each
// encoding and with both kinds of lengths: mutations find what lies around the bound.
void write_nests(const fs::path& files) {
  using fixtures::Encoding;
  using fixtures::NestStyle;
  const Encoding encodings[] = {Encoding::ExplicitLittle, Encoding::ImplicitLittle, Encoding::ExplicitBig};
  const NestStyle styles[] = {NestStyle::Standard, NestStyle::UnknownVR, NestStyle::PrivateSequence};
  for (int depth : {sonobrix::dicom::kMaxSequenceNesting, sonobrix::dicom::kMaxSequenceNesting + 2}) {
    for (std::size_t e = 0; e < std::size(encodings); ++e) {
      for (std::size_t s = 0; s < std::size(styles); ++s) {
        for (bool defined : {false, true}) {
          const std::string bytes = fixtures::nested_file({encodings[e], depth, defined, styles[s]});
          const std::string name = "nest_" + std::to_string(depth) + "_" + std::to_string(e) +
                                   std::to_string(s) + (defined ? "_defined.dcm" : "_undefined.dcm");
          write(files / name, bytes.data(), bytes.size());
        }
      }
    }
  }
}

void write_settings(const fs::path& folder) {
  const QString text = sonobrix::default_settings_text(QStringLiteral("C:\\Sonobrix"));
  const QByteArray bytes = text.toUtf8();
  write(folder / "default.ini", bytes.constData(), static_cast<std::size_t>(bytes.size()));
  const char kContinued[] =
      "[settings]\ncompression_level: 85\noutput_path = /out\n  continued line\n\n  after a blank\n"
      "; comment\n# comment\n[devices]\ndevice0 = [1],[1,2,3,4],[5,6,7,8]\ndevice1 = [2]\n"
      "[tag_values]\ntag_values = (\"none\", \"A\",)\n";
  write(folder / "continued.ini", kContinued, sizeof kContinued - 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: fuzz_write_seeds <folder>\n";
    return 2;
  }
  OFLog::configure(OFLogger::ERROR_LOG_LEVEL);  // the encoders' notes are no news here
  const fs::path root = argv[1];
  for (const char* sub : {"files", "frames", "settings"}) fs::create_directories(root / sub);
  write_images(root / "files", root / "frames");
  write_nests(root / "files");
  write_settings(root / "settings");
  return 0;
}
