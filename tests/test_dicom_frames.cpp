// Full read and one-frame decoding of every input kind, JPEG encoding, encapsulation, name tables.
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <QTemporaryDir>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "dicom/encapsulate.h"
#include "dicom/frames.h"
#include "dicom/header.h"
#include "dicom/jpeg_codec.h"
#include "dicom/names.h"
#include "dicom/palette.h"
#include "support/growth.h"
#include "test_dicom_fixtures.h"

using namespace sonobrix::dicom;
using fixtures::grey_image;
using fixtures::Image;
using fixtures::rgb_image;

namespace {

struct DecodeCase {
  const char* name;
  std::function<std::unique_ptr<DcmFileFormat>()> make;  // the data set as written
  E_TransferSyntax xfer;                                 // syntax it is saved and read back in
  Image expected;                                        // decoded frames (pixels interleaved)
  double tolerance;                                      // largest mean absolute difference per frame
  // DCMTK's lossy grey encoder rescales the samples: compare with DCMTK's own decoding instead.
  bool against_dcmtk = false;
};

std::function<std::unique_ptr<DcmFileFormat>()> as_is(Image image) {
  return [image] { return fixtures::make_file(image); };
}

// RGB stored in another colour model; `convert` writes one frame's stored samples.
std::function<std::unique_ptr<DcmFileFormat>()> stored_as(
    Image image, const char* photometric, std::vector<std::uint8_t> (*convert)(const Image&)) {
  return [image, photometric, convert] {
    Image stored = image;
    stored.photometric = photometric;
    stored.pixels = convert(image);
    return fixtures::make_file(stored);
  };
}

void rgb_to_ybr(const std::uint8_t* p, int* ybr) {
  ybr[0] = static_cast<int>(std::lround(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]));
  ybr[1] = static_cast<int>(std::lround(-0.168736 * p[0] - 0.331264 * p[1] + 0.5 * p[2] + 128));
  ybr[2] = static_cast<int>(std::lround(0.5 * p[0] - 0.418688 * p[1] - 0.081312 * p[2] + 128));
}

std::vector<std::uint8_t> ybr_full(const Image& image) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < image.pixels.size(); i += 3) {
    int v[3];
    rgb_to_ybr(&image.pixels[i], v);
    out.insert(out.end(), {static_cast<std::uint8_t>(v[0]), static_cast<std::uint8_t>(v[1]),
                           static_cast<std::uint8_t>(v[2])});
  }
  return out;
}

// Y1 Y2 Cb Cr per pair of pixels, the chroma of the pair's first pixel.
std::vector<std::uint8_t> ybr_422(const Image& image) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < image.pixels.size(); i += 6) {
    int a[3], b[3];
    rgb_to_ybr(&image.pixels[i], a);
    rgb_to_ybr(&image.pixels[i + 3], b);
    out.insert(out.end(), {static_cast<std::uint8_t>(a[0]), static_cast<std::uint8_t>(b[0]),
                           static_cast<std::uint8_t>(a[1]), static_cast<std::uint8_t>(a[2])});
  }
  return out;
}

std::function<std::unique_ptr<DcmFileFormat>()> colour_by_plane(Image image) {
  return [image] {
    Image stored = image;
    stored.planar = 1;
    stored.pixels = fixtures::to_planar(image.pixels, image.frames, image.rows, image.columns);
    return fixtures::make_file(stored);
  };
}

// Frames encoded by `encode` (one stream per frame), stored under `xfer`.
std::function<std::unique_ptr<DcmFileFormat>()> encapsulated(
    Image image, const char* photometric, E_TransferSyntax xfer,
    std::function<std::vector<std::uint8_t>(const std::uint8_t*, const Image&)> encode,
    bool split_first = false) {
  return [=] {
    Image stored = image;
    stored.photometric = photometric;
    auto file = fixtures::make_file(stored);
    const std::size_t frame_bytes = image.pixels.size() / image.frames;
    std::vector<std::vector<std::uint8_t>> streams;
    for (int f = 0; f < image.frames; ++f)
      streams.push_back(encode(image.pixels.data() + f * frame_bytes, image));
    fixtures::put_encapsulated(*file, xfer, std::move(streams), split_first);
    return file;
  };
}

std::vector<std::uint8_t> j2k(const std::uint8_t* p, const Image& i) {
  return fixtures::encode_j2k(p, i.rows, i.columns, i.spp, i.bits_stored);
}
std::vector<std::uint8_t> j2k_lossy(const std::uint8_t* p, const Image& i) {
  return fixtures::encode_j2k(p, i.rows, i.columns, i.spp, i.bits_stored, true);
}
std::vector<std::uint8_t> turbo(const std::uint8_t* p, const Image& i) {
  return jpeg_encode8(p, i.rows, i.columns, static_cast<std::size_t>(i.columns) * i.spp, i.spp, 95);
}

// A baseline stream that stores R, G and B as they are (Adobe marker, no JFIF), as some devices write.
std::vector<std::uint8_t> rgb_space(const std::uint8_t* p, const Image& i) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(i.columns);
  cinfo.image_height = static_cast<JDIMENSION>(i.rows);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_colorspace(&cinfo, JCS_RGB);
  jpeg_set_quality(&cinfo, 95, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(p + cinfo.next_scanline * static_cast<std::size_t>(i.columns) * 3);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<std::uint8_t> out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

double mean_difference(const std::uint8_t* a, const std::uint8_t* b, std::size_t n, int bytes) {
  double sum = 0;
  for (std::size_t i = 0; i < n; i += bytes) {
    const int va = bytes == 2 ? a[i] | (a[i + 1] << 8) : a[i];
    const int vb = bytes == 2 ? b[i] | (b[i + 1] << 8) : b[i];
    sum += std::abs(va - vb);
  }
  return sum / (n / bytes);
}

// Ends the test program with a message when it is still alive `seconds` after it was made: a
// loop that runs away would otherwise fill the memory before any check could fail.
class Watchdog {
 public:
  Watchdog(int seconds, std::string what)
      : thread_([this, seconds, what = std::move(what)] {
          std::unique_lock lock(mutex_);
          if (!ended_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; })) {
            std::fprintf(stderr, "%s did not end within %d s\n", what.c_str(), seconds);
            std::_Exit(1);
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    ended_.notify_one();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::thread thread_;  // last: it starts once the members it waits on exist
};

class DicomFrames : public ::testing::Test {
 protected:
  void SetUp() override { fixtures::register_all_codecs(); }
  std::string path(const char* name) { return dir_.filePath(QString::fromLatin1(name)).toStdString(); }
  QTemporaryDir dir_;
};

}  // namespace

TEST_F(DicomFrames, EveryInputKindDecodesToTheExpectedSamples) {
  const DecodeCase cases[] = {
      {"implicit_le_mono2_three_frames", as_is(grey_image(3)), EXS_LittleEndianImplicit, grey_image(3), 0},
      {"explicit_le_mono1", as_is(grey_image(1, 8, "MONOCHROME1")), EXS_LittleEndianExplicit,
       grey_image(1, 8, "MONOCHROME1"), 0},
      {"explicit_le_rgb_planar_1", colour_by_plane(rgb_image(2)), EXS_LittleEndianExplicit, rgb_image(2), 0},
      {"big_endian_mono_16_bit", as_is(grey_image(2, 16)), EXS_BigEndianExplicit, grey_image(2, 16), 0},
      {"big_endian_rgb", as_is(rgb_image(1)), EXS_BigEndianExplicit, rgb_image(1), 0},
      {"deflated_rgb", as_is(rgb_image(2)), EXS_DeflatedLittleEndianExplicit, rgb_image(2), 0},
      {"uncompressed_ybr_full", stored_as(rgb_image(1), "YBR_FULL", ybr_full), EXS_LittleEndianExplicit,
       rgb_image(1), 1.0},
      {"uncompressed_ybr_full_422", stored_as(rgb_image(2), "YBR_FULL_422", ybr_422),
       EXS_LittleEndianExplicit, rgb_image(2), 3.0},
      {"rle_rgb", as_is(rgb_image(2)), EXS_RLELossless, rgb_image(2), 0},
      {"rle_mono_16_bit", as_is(grey_image(2, 16)), EXS_RLELossless, grey_image(2, 16), 0},
      {"jpeg_baseline_ybr_full_422", as_is(rgb_image(2)), EXS_JPEGProcess1, rgb_image(2), 3.0},
      {"jpeg_baseline_mono_three_frames", as_is(grey_image(3)), EXS_JPEGProcess1, grey_image(3), 0, true},
      {"jpeg_baseline_mono_from_libjpeg_turbo",
       encapsulated(grey_image(2), "MONOCHROME2", EXS_JPEGProcess1, turbo), EXS_JPEGProcess1, grey_image(2),
       2.0},
      {"jpeg_baseline_rgb_colour_space", encapsulated(rgb_image(2), "RGB", EXS_JPEGProcess1, rgb_space),
       EXS_JPEGProcess1, rgb_image(2), 2.0},
      {"jpeg_baseline_jfif_labelled_rgb", encapsulated(rgb_image(1), "RGB", EXS_JPEGProcess1, turbo),
       EXS_JPEGProcess1, rgb_image(1), 3.0},
      {"jpeg_baseline_frame_in_two_fragments",
       encapsulated(rgb_image(2), "YBR_FULL_422", EXS_JPEGProcess1, turbo, true), EXS_JPEGProcess1,
       rgb_image(2), 3.0},
      {"jpeg_extended_mono", as_is(grey_image(2)), EXS_JPEGProcess2_4, grey_image(2), 0, true},
      {"jpeg_lossless_rgb", as_is(rgb_image(2)), EXS_JPEGProcess14SV1, rgb_image(2), 0},
      {"jpeg_lossless_mono_16_bit", as_is(grey_image(2, 16)), EXS_JPEGProcess14SV1, grey_image(2, 16), 0},
      {"jpeg_ls_rgb", as_is(rgb_image(2)), EXS_JPEGLSLossless, rgb_image(2), 0},
      {"jpeg_ls_mono_16_bit", as_is(grey_image(1, 16)), EXS_JPEGLSLossless, grey_image(1, 16), 0},
      {"jpeg_2000_rgb_rct", encapsulated(rgb_image(2), "YBR_RCT", EXS_JPEG2000LosslessOnly, j2k),
       EXS_JPEG2000LosslessOnly, rgb_image(2), 0},
      {"jpeg_2000_mono_16_bit", encapsulated(grey_image(2, 16), "MONOCHROME2", EXS_JPEG2000LosslessOnly, j2k),
       EXS_JPEG2000LosslessOnly, grey_image(2, 16), 0},
      {"jpeg_2000_irreversible_rgb", encapsulated(rgb_image(2), "YBR_ICT", EXS_JPEG2000, j2k_lossy),
       EXS_JPEG2000, rgb_image(2), 2.0},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = c.make();
    const std::string p = path(c.name);
    ASSERT_TRUE(fixtures::save(*file, p, c.xfer));
    std::unique_ptr<DcmFileFormat> read = read_full(p);
    ASSERT_EQ(frame_count(*read->getDataset()), c.expected.frames);
    FrameDecoder decoder(*read->getDataset());
    Image e = c.expected;
    if (c.against_dcmtk) {
      DcmDataset copy(*read->getDataset());
      ASSERT_TRUE(copy.chooseRepresentation(EXS_LittleEndianExplicit, nullptr).good());
      const Uint8* samples = nullptr;
      ASSERT_TRUE(copy.findAndGetUint8Array(DCM_PixelData, samples).good());
      e.pixels.assign(samples, samples + e.pixels.size());
    }
    EXPECT_EQ(decoder.layout().photometric, e.spp == 3 ? "RGB" : e.photometric);
    const std::size_t frame_bytes = e.pixels.size() / e.frames;
    Frame part;
    DecodeState state;
    for (int f = e.frames - 1; f >= 0; --f) {  // any order
      const Frame frame = decoder.decode(f);
      ASSERT_EQ(frame.rows, e.rows);
      ASSERT_EQ(frame.columns, e.columns);
      ASSERT_EQ(frame.samples_per_pixel, e.spp);
      ASSERT_EQ(frame.bits_allocated, e.bits_allocated);
      ASSERT_EQ(frame.data.size(), frame_bytes);
      const std::uint8_t* want = e.pixels.data() + f * frame_bytes;
      if (c.tolerance == 0) {
        EXPECT_EQ(0, std::memcmp(frame.data.data(), want, frame_bytes)) << "frame " << f;
      } else {
        EXPECT_LE(mean_difference(frame.data.data(), want, frame_bytes, e.bits_allocated / 8), c.tolerance)
            << "frame " << f;
      }
      // A window of the frame, with state kept from frame to frame: the whole frame's samples.
      const Window window{1, 3, e.columns - 2, e.rows - 1};
      decoder.decode(f, window, part, state);
      ASSERT_EQ(part.rows, window.rows());
      ASSERT_EQ(part.columns, window.columns());
      for (int y = 0; y < window.rows(); ++y) {
        ASSERT_EQ(0, std::memcmp(part.data.data() + y * part.row_bytes(),
                                 frame.pixel(window.y0 + y, window.x0), part.row_bytes()))
            << "frame " << f << " row " << y;
      }
    }
    // A released frame's compressed bytes are freed in the data set and the frame no longer
    // decodes; the other frames still do. Uncompressed data keeps its value.
    const Frame first = decoder.decode(0);
    decoder.release(0);
    if (DcmXfer(c.xfer).isEncapsulated()) {
      EXPECT_THROW(decoder.decode(0), DicomError);
      DcmElement* element = nullptr;
      DcmPixelSequence* sequence = nullptr;
      DcmPixelItem* item = nullptr;
      ASSERT_TRUE(read->getDataset()->findAndGetElement(DCM_PixelData, element).good());
      ASSERT_TRUE(static_cast<DcmPixelData*>(element)
                      ->getEncapsulatedRepresentation(c.xfer, nullptr, sequence)
                      .good());
      ASSERT_TRUE(sequence->getItem(item, 1).good());
      EXPECT_EQ(item->getLength(), 0u);
    } else {
      EXPECT_EQ(decoder.decode(0).data, first.data);
    }
    if (e.frames > 1) EXPECT_EQ(decoder.decode(e.frames - 1).data.size(), frame_bytes);
  }
}

TEST_F(DicomFrames, FramesLeftInTheFileGiveWhatTheFullReadGivesWithoutBeingHeld) {
  // Noise, so that every frame's stream is longer than what the outline read takes at once.
  Image noise;
  noise.rows = 96;
  noise.columns = 128;
  noise.frames = 3;
  std::uint32_t seed = 12345;
  noise.pixels.resize(static_cast<std::size_t>(noise.rows) * noise.columns * noise.frames);
  for (auto& v : noise.pixels) v = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
  struct InFileCase {
    const char* name;
    std::function<std::unique_ptr<DcmFileFormat>()> make;
    E_TransferSyntax xfer;
    bool held_after_decoding = false;  // uncompressed frames are read in
  };
  const InFileCase cases[] = {
      {"native", as_is(noise), EXS_LittleEndianExplicit, true},
      {"rle", as_is(noise), EXS_RLELossless},
      // DCMTK is handed each frame's stream as the other codecs are: its fragments stay in the file.
      {"jpeg_ls", as_is(noise), EXS_JPEGLSLossless},
      {"jpeg_one_fragment_a_frame", encapsulated(noise, "MONOCHROME2", EXS_JPEGProcess1, turbo),
       EXS_JPEGProcess1},
      // No offset table: the fragments that start a frame are told by their first bytes.
      {"jpeg_first_frame_in_two_fragments", encapsulated(noise, "MONOCHROME2", EXS_JPEGProcess1, turbo, true),
       EXS_JPEGProcess1},
      {"jpeg_2000", encapsulated(noise, "MONOCHROME2", EXS_JPEG2000LosslessOnly, j2k),
       EXS_JPEG2000LosslessOnly},
  };
  // Whether the last fragment (or the uncompressed value) of a data set is held in memory.
  auto last_value_held = [](DcmFileFormat& file, E_TransferSyntax xfer) {
    DcmElement* element = nullptr;
    EXPECT_TRUE(file.getDataset()->findAndGetElement(DCM_PixelData, element).good());
    DcmPixelSequence* sequence = nullptr;
    auto* pixel_data = static_cast<DcmPixelData*>(element);
    if (pixel_data->getEncapsulatedRepresentation(xfer, nullptr, sequence).bad() || !sequence) {
      return pixel_data->valueLoaded();
    }
    DcmPixelItem* last = nullptr;
    EXPECT_TRUE(sequence->getItem(last, sequence->card() - 1).good());
    EXPECT_GT(last->getLength(), 4096u);
    return last->valueLoaded();
  };
  for (const InFileCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = path(c.name);
    ASSERT_TRUE(fixtures::save(*c.make(), p, c.xfer));
    auto full = read_full(p);
    const FrameDecoder decoder(*full->getDataset());

    auto outline = read_outline(p);
    const FrameDecoder layout(*outline->getDataset(), FrameAccess::Layout);
    EXPECT_EQ(layout.frame_count(), decoder.frame_count());
    EXPECT_EQ(layout.layout().rows, decoder.layout().rows);
    EXPECT_EQ(layout.layout().columns, decoder.layout().columns);
    EXPECT_EQ(layout.layout().photometric, decoder.layout().photometric);
    EXPECT_THROW(layout.decode(0), DicomError);
    EXPECT_FALSE(last_value_held(*outline, c.xfer));

    // Every attribute but the frames is read; the frames decode as from the full read, a window
    // as well, and compressed frames pass through the decoding state's memory only.
    const SourceFile source(p);
    auto in_file = read_with_frames_in_file(source);
    EXPECT_EQ(get_nr_frames(*in_file->getDataset()), 3);
    const FrameDecoder streamed(*in_file->getDataset(), FrameAccess::FramesInFile, &source);
    ASSERT_EQ(streamed.frame_count(), decoder.frame_count());
    DecodeState state;
    const Window window{5, 7, 100, 90};
    for (long i = 0; i < decoder.frame_count(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(streamed.decode(i).data, decoder.decode(i).data);
      Frame expected, got;
      DecodeState full_state;
      decoder.decode(i, window, expected, full_state);
      streamed.decode(i, window, got, state);
      EXPECT_EQ(got.data, expected.data);
    }
    EXPECT_EQ(last_value_held(*in_file, c.xfer), c.held_after_decoding);
  }
}

TEST_F(DicomFrames, PaletteColourIsAppliedFromPlainAndSegmentedTables) {
  // Indices 0..3 map to four colours; the three table forms must give the same RGB.
  const std::uint16_t red[] = {0, 255, 10, 200}, green[] = {0, 0, 20, 100}, blue[] = {255, 0, 30, 50};
  Image image;
  image.photometric = "PALETTE COLOR";
  for (int i = 0; i < image.rows * image.columns; ++i)
    image.pixels.push_back(static_cast<std::uint8_t>(i % 4));
  std::vector<std::uint8_t> want;
  for (std::uint8_t index : image.pixels) {
    want.insert(want.end(), {static_cast<std::uint8_t>(red[index]), static_cast<std::uint8_t>(green[index]),
                             static_cast<std::uint8_t>(blue[index])});
  }
  const DcmTagKey descriptors[] = {DCM_RedPaletteColorLookupTableDescriptor,
                                   DCM_GreenPaletteColorLookupTableDescriptor,
                                   DCM_BluePaletteColorLookupTableDescriptor};
  const DcmTagKey data[] = {DCM_RedPaletteColorLookupTableData, DCM_GreenPaletteColorLookupTableData,
                            DCM_BluePaletteColorLookupTableData};
  const DcmTagKey segmented[] = {DCM_SegmentedRedPaletteColorLookupTableData,
                                 DCM_SegmentedGreenPaletteColorLookupTableData,
                                 DCM_SegmentedBluePaletteColorLookupTableData};
  const std::uint16_t* tables[] = {red, green, blue};
  enum Form { Eight, Sixteen, Segmented };
  for (Form form : {Eight, Sixteen, Segmented}) {
    SCOPED_TRACE(form);
    auto file = fixtures::make_file(image);
    DcmDataset& ds = *file->getDataset();
    for (int c = 0; c < 3; ++c) {
      const Uint16 bits = form == Eight ? 8 : 16;
      const Uint16 descriptor[] = {4, 0, bits};
      auto* element = new DcmUnsignedShort(DcmTag(descriptors[c], EVR_US));
      element->putUint16Array(descriptor, 3);
      ds.insert(element, OFTrue);
      std::vector<Uint16> words;
      if (form == Eight) {
        // Two 8-bit entries to a word, the first in the low byte.
        words = {static_cast<Uint16>(tables[c][0] | (tables[c][1] << 8)),
                 static_cast<Uint16>(tables[c][2] | (tables[c][3] << 8))};
        ds.putAndInsertUint16Array(data[c], words.data(), 2);
      } else if (form == Sixteen) {
        for (int k = 0; k < 4; ++k) words.push_back(static_cast<Uint16>(tables[c][k] * 257));
        ds.putAndInsertUint16Array(data[c], words.data(), 4);
      } else {
        // A discrete segment of two entries, then a linear one would be ambiguous: use two discrete.
        words = {0, 2, static_cast<Uint16>(tables[c][0] * 257), static_cast<Uint16>(tables[c][1] * 257),
                 0, 2, static_cast<Uint16>(tables[c][2] * 257), static_cast<Uint16>(tables[c][3] * 257)};
        ds.putAndInsertUint16Array(segmented[c], words.data(), static_cast<unsigned long>(words.size()));
      }
    }
    const std::string p = path("palette");
    ASSERT_TRUE(fixtures::save(*file, p, EXS_LittleEndianExplicit));
    auto read = read_full(p);
    const Frame frame = decode_frame(*read->getDataset(), 0);
    EXPECT_EQ(frame.photometric, "RGB");
    EXPECT_EQ(frame.samples_per_pixel, 3);
    EXPECT_EQ(frame.bits_allocated, 8);
    EXPECT_EQ(frame.data, want);
  }
}

TEST_F(DicomFrames, SegmentedPaletteIsBoundByItsDescriptor) {
  struct SegmentCase {
    const char* name;
    Uint16 entries;  // the descriptor's first value; 0 means 65536
    std::vector<Uint16> words;
    const char* outcome;  // the entries read (their count, the first six, the last), or the error
  };
  const char* kPast4 = "segmented palette data has more than the 4 entries of its descriptor";
  const SegmentCase cases[] = {
      {"discrete_to_the_last_entry", 3, {0, 3, 0x1000, 0x2000, 0x3000}, "3 entries: 16 32 48"},
      {"indirect_copy_to_the_last_entry",
       6,
       {0, 3, 0x1000, 0x2000, 0x3000, 2, 1, 0, 0},
       "6 entries: 16 32 48 16 32 48"},
      {"discrete_past_the_last_entry",
       2,
       {0, 3, 0x1000, 0x2000, 0x3000},
       "segmented palette data has more than the 2 entries of its descriptor"},
      {"linear_past_the_last_entry", 4, {0, 1, 0, 1, 10, 0xFFFF}, kPast4},
      {"indirect_copy_past_the_last_entry",
       5,
       {0, 3, 0x1000, 0x2000, 0x3000, 2, 1, 0, 0},
       "segmented palette data has more than the 5 entries of its descriptor"},
      // An indirect segment that points at itself (byte offset 6) is not followed again.
      {"indirect_pointing_at_itself",
       0,
       {0, 1, 0x1000, 2, 1, 6, 0},
       "segmented palette data has a bad indirect segment"},
      // Linear segments of the longest length: one discrete entry, then entries 1 to 65535.
      {"linear_of_65535_fills_a_descriptor_of_0",
       0,
       {0, 1, 0, 1, 65535, 65535},
       "65536 entries: 0 0 0 0 0 0 ... 255"},
      {"linear_of_65535_past_the_last_entry", 4, {0, 1, 0, 1, 65535, 0xFFFF}, kPast4},
      {"linear_of_65535_past_65536_entries",
       0,
       {0, 2, 0, 0, 1, 65535, 0xFFFF},
       "segmented palette data has more than the 65536 entries of its descriptor"},
  };
  for (const SegmentCase& c : cases) {
    SCOPED_TRACE(c.name);
    DcmDataset ds;
    const Uint16 descriptor[] = {c.entries, 0, 16};
    auto* element = new DcmUnsignedShort(DcmTag(DCM_RedPaletteColorLookupTableDescriptor, EVR_US));
    element->putUint16Array(descriptor, 3);
    ds.insert(element, OFTrue);
    ds.putAndInsertUint16Array(DCM_SegmentedRedPaletteColorLookupTableData, c.words.data(),
                               static_cast<unsigned long>(c.words.size()));
    const Watchdog watchdog(2, c.name);
    std::string outcome;
    try {
      const Lut lut =
          read_lut(ds, DCM_RedPaletteColorLookupTableDescriptor, DCM_RedPaletteColorLookupTableData,
                   DCM_SegmentedRedPaletteColorLookupTableData, "red", false);
      outcome = std::to_string(lut.values.size()) + " entries:";
      for (std::size_t i = 0; i < std::min<std::size_t>(6, lut.values.size()); ++i)
        outcome += " " + std::to_string(lut.values[i]);
      if (lut.values.size() > 6) outcome += " ... " + std::to_string(lut.values.back());
    } catch (const DicomError& e) {
      outcome = e.what();
    }
    EXPECT_EQ(outcome, c.outcome);
  }
}

TEST_F(DicomFrames, BadInputIsRefusedWithAReadableError) {
  struct BadCase {
    const char* name;
    std::function<void(const std::string&)> write;
    const char* message_part;
  };
  const BadCase cases[] = {
      {"not_dicom", [](const std::string& p) { std::ofstream(p) << std::string(300, 'x'); }, "DICM"},
      {"no_pixel_data",
       [](const std::string& p) {
         auto f = fixtures::make_file(grey_image(1));
         f->getDataset()->findAndDeleteElement(DCM_PixelData);
         f->saveFile(p.c_str(), EXS_LittleEndianExplicit);
       },
       "no pixel data"},
      {"truncated_pixel_data",
       [](const std::string& p) {
         auto f = fixtures::make_file(grey_image(2));
         f->getDataset()->putAndInsertString(DCM_NumberOfFrames, "3");
         f->saveFile(p.c_str(), EXS_LittleEndianExplicit);
       },
       "truncated"},
      {"fewer_fragments_than_frames",
       [](const std::string& p) {
         auto f = encapsulated(rgb_image(2), "YBR_FULL_422", EXS_JPEGProcess1, turbo)();
         f->getDataset()->putAndInsertString(DCM_NumberOfFrames, "3");
         f->saveFile(p.c_str(), EXS_JPEGProcess1);
       },
       "fewer fragments than frames"},
      {"empty_red_palette",
       [](const std::string& p) {
         Image image = grey_image(1);
         image.photometric = "PALETTE COLOR";
         auto f = fixtures::make_file(image);
         DcmDataset& ds = *f->getDataset();
         const Uint16 descriptor[] = {4, 0, 16}, table[] = {0, 100, 200, 300};
         for (const auto& [d, t] :
              {std::pair{DCM_RedPaletteColorLookupTableDescriptor, DCM_RedPaletteColorLookupTableData},
               std::pair{DCM_GreenPaletteColorLookupTableDescriptor, DCM_GreenPaletteColorLookupTableData},
               std::pair{DCM_BluePaletteColorLookupTableDescriptor, DCM_BluePaletteColorLookupTableData}}) {
           auto* element = new DcmUnsignedShort(DcmTag(d, EVR_US));
           element->putUint16Array(descriptor, 3);
           ds.insert(element, OFTrue);
           ds.putAndInsertUint16Array(t, table, 4);
         }
         ds.insertEmptyElement(DCM_RedPaletteColorLookupTableData, OFTrue);
         f->saveFile(p.c_str(), EXS_LittleEndianExplicit);
       },
       "the red palette is empty"},
      {"jpeg_fragment_that_does_not_decode",
       [](const std::string& p) {
         auto f = encapsulated(
             rgb_image(1), "YBR_FULL_422", EXS_JPEGProcess1, [](const std::uint8_t*, const Image&) {
               return std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x02, 0x12, 0x34};
             })();
         f->saveFile(p.c_str(), EXS_JPEGProcess1);
       },
       "does not decode"},
      // DCMTK's JPEG decoder would never return from this header.
      {"jpeg_lossless_header_with_a_tem_marker",
       [](const std::string& p) {
         auto f = encapsulated(grey_image(1), "MONOCHROME2", EXS_JPEGProcess14,
                               [](const std::uint8_t*, const Image&) {
                                 return std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0x01, 0xFF, 0xC3,
                                                                  0x00, 0x0B, 0x08, 0x00, 0x10, 0x00};
                               })();
         f->saveFile(p.c_str(), EXS_JPEGProcess14);
       },
       "TEM marker"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = path(c.name);
    c.write(p);
    try {
      auto file = read_full(p);
      FrameDecoder decoder(*file->getDataset());
      for (long i = 0; i < decoder.frame_count(); ++i) decoder.decode(i);
      ADD_FAILURE() << "no error";
    } catch (const DicomError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
    }
  }
}

TEST_F(DicomFrames, FrameLargerThanTheLimitIsRefusedBeforeAnythingIsDecoded) {
  // A few KB may declare a frame of any size. The preview and the conversion build the same
  // decoder: it refuses such a frame when it is made, before anything is decoded or allocated
  // for it. At 256 MiB decoded a frame is still taken.
  struct SizeCase {
    int rows, columns, components;
    const char* refusal;  // nullptr when the frame is taken
  };
  const SizeCase cases[] = {
      {16384, 16384, 1, nullptr},  // 256 MiB
      {16385, 16384, 1, "frame of 16384x16385 pixels is too large: 257 MiB decoded, more than the 256 MiB"},
      {8192, 8192, 3, nullptr},  // 192 MiB
      {20000, 20000, 1, "frame of 20000x20000 pixels is too large: 382 MiB decoded"},
      {20000, 20000, 3, "frame of 20000x20000 pixels is too large: 1145 MiB decoded"},
      // Beyond what libjpeg reads: DCMTK would decode it, into memory taken for the whole frame.
      {65535, 65535, 1, "frame of 65535x65535 pixels is too large: 4096 MiB decoded"},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows) + "x" +
                 std::to_string(c.components));
    const std::string p = path("declared.dcm");
    ASSERT_TRUE(fixtures::jpeg_file_declaring(c.rows, c.columns, c.components)
                    ->saveFile(p.c_str(), EXS_JPEGProcess1)
                    .good());
    EXPECT_LT(fixtures::read_bytes(p).size(), 4096u);
    auto file = read_full(p);
    try {
      const FrameDecoder decoder(*file->getDataset());
      EXPECT_EQ(c.refusal, nullptr) << "taken";
      EXPECT_EQ(decoder.layout().rows, c.rows);
    } catch (const DicomError& e) {
      ASSERT_NE(c.refusal, nullptr) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
    }
  }
}

TEST_F(DicomFrames, DamagedRleFrameIsThatFramesErrorAndTheOthersStillDecode) {
  // Offsets of the RLE header: segment count at 0, segment n's offset at 4 + 4n.
  auto put32 = [](std::vector<std::uint8_t>& s, std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) s[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
  };
  struct RleCase {
    const char* name;
    Image image;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    const char* message_part;
  };
  const RleCase cases[] = {
      {"empty_fragment", rgb_image(2), [](auto& s) { s.clear(); }, "shorter than its header"},
      {"header_only", rgb_image(2), [](auto& s) { s.resize(64); }, "past the frame"},
      {"no_segments", rgb_image(2), [&](auto& s) { put32(s, 0, 0); }, "0 segments"},
      {"sixteen_segments", rgb_image(2), [&](auto& s) { put32(s, 0, 16); }, "16 segments"},
      {"huge_segment_count", grey_image(2, 16), [&](auto& s) { put32(s, 0, 0xFFFFFFFF); }, "segments"},
      {"one_segment_for_rgb", rgb_image(2), [&](auto& s) { put32(s, 0, 1); }, "1 segments"},
      {"offset_past_the_end", rgb_image(2), [&](auto& s) { put32(s, 12, 0x7FFFFFF0); }, "past the frame"},
      {"offsets_descending", grey_image(2, 16), [&](auto& s) { put32(s, 8, 10); }, "out of order"},
      {"first_segment_inside_header", grey_image(2), [&](auto& s) { put32(s, 4, 8); }, "header"},
      {"last_segment_cut_short", rgb_image(2), [](auto& s) { s.resize(s.size() - 40); }, "RLE segment ends"},
  };
  for (const RleCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Image& i = c.image;
    const int bytes = i.bits_allocated / 8;
    auto file =
        encapsulated(i, i.photometric.c_str(), EXS_RLELossless, [&](const std::uint8_t* p, const Image&) {
          return fixtures::encode_rle(p, i.rows, i.columns, i.spp, bytes);
        })();
    // Damage the second frame only.
    DcmPixelData* pixel_data = nullptr;
    DcmPixelSequence* sequence = nullptr;
    DcmPixelItem* item = nullptr;
    DcmElement* element = nullptr;
    ASSERT_TRUE(file->getDataset()->findAndGetElement(DCM_PixelData, element).good());
    pixel_data = static_cast<DcmPixelData*>(element);
    ASSERT_TRUE(pixel_data->getEncapsulatedRepresentation(EXS_RLELossless, nullptr, sequence).good());
    ASSERT_TRUE(sequence->getItem(item, 2).good());
    Uint8* stored = nullptr;
    item->getUint8Array(stored);
    std::vector<std::uint8_t> frame(stored, stored + item->getLength());
    c.damage(frame);
    item->putUint8Array(frame.data(), static_cast<Uint32>(frame.size()));
    const std::string p = path(c.name);
    ASSERT_TRUE(file->saveFile(p.c_str(), EXS_RLELossless).good());

    auto read = read_full(p);
    FrameDecoder decoder(*read->getDataset());
    const std::size_t frame_bytes = i.pixels.size() / 2;
    EXPECT_EQ(decoder.decode(0).data,
              std::vector<std::uint8_t>(i.pixels.begin(), i.pixels.begin() + frame_bytes));
    try {
      decoder.decode(1);
      ADD_FAILURE() << "no error";
    } catch (const DicomError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
    }
  }
}

// One byte plane as an RLE segment with both kinds of run: a byte repeated two to 128 times as a
// replicate run, others as literal runs.
std::vector<std::uint8_t> packbits(const std::vector<std::uint8_t>& plane) {
  std::vector<std::uint8_t> out;
  std::size_t i = 0;
  while (i < plane.size()) {
    std::size_t same = 1;
    while (i + same < plane.size() && same < 128 && plane[i + same] == plane[i]) ++same;
    if (same >= 2) {
      out.push_back(static_cast<std::uint8_t>(1 - static_cast<int>(same)));
      out.push_back(plane[i]);
      i += same;
      continue;
    }
    std::size_t length = 1;
    while (i + length < plane.size() && length < 128 &&
           !(i + length + 1 < plane.size() && plane[i + length] == plane[i + length + 1]))
      ++length;
    out.push_back(static_cast<std::uint8_t>(length - 1));
    out.insert(out.end(), plane.begin() + static_cast<std::ptrdiff_t>(i),
               plane.begin() + static_cast<std::ptrdiff_t>(i + length));
    i += length;
  }
  return out;
}

// An RLE frame of one segment.
std::vector<std::uint8_t> rle_frame_of(const std::vector<std::uint8_t>& segment) {
  std::vector<std::uint8_t> frame(64, 0);
  frame[0] = 1;
  frame[4] = 64;
  frame.insert(frame.end(), segment.begin(), segment.end());
  return frame;
}

TEST_F(DicomFrames, RleSegmentThatDecodesToMoreThanItsPlaneAndAPadByteIsDamage) {
  Image image = grey_image(1);
  image.rows = 8;
  image.columns = 10;
  image.pixels.clear();
  for (int y = 0; y < image.rows; ++y) {
    for (int x = 0; x < image.columns; ++x)
      image.pixels.push_back(static_cast<std::uint8_t>(x < 4 ? 50 + y / 3 : x < 8 ? y * 10 + x : 200));
  }
  const auto segment = packbits(image.pixels);
  // Decodes `frame` as the frame of `image`: the samples, or nothing when it does not decode.
  DecodeState state;
  auto decode = [&](const Image& im, const std::vector<std::uint8_t>& frame) -> std::optional<Frame> {
    auto file = fixtures::make_file(im);
    fixtures::put_encapsulated(*file, EXS_RLELossless, {frame});
    try {
      Frame out;
      FrameDecoder(*file->getDataset()).decode(0, Window{0, 0, im.columns, im.rows}, out, state);
      return out;
    } catch (const DicomError& e) {
      EXPECT_NE(std::string(e.what()).find("RLE segment ends after"), std::string::npos) << e.what();
      return std::nullopt;
    }
  };
  auto with = [&](std::initializer_list<std::uint8_t> tail) {
    auto s = segment;
    s.insert(s.end(), tail);
    return s;
  };
  struct OverCase {
    const char* name;
    std::vector<std::uint8_t> segment;
    const char* damage;
  };
  auto last_run_longer = [&](int by) {  // the last run: the last row's two 200s
    auto s = segment;
    std::size_t last = 0;
    for (std::size_t i = 0; i < s.size(); i += static_cast<std::int8_t>(s[i]) >= 0 ? s[i] + 2u : 2u) last = i;
    EXPECT_LT(static_cast<std::int8_t>(s[last]), 0) << "a replicate run";
    s[last] = static_cast<std::uint8_t>(s[last] - by);
    return s;
  };
  const OverCase cases[] = {
      {"as_written", segment, ""},
      {"zero_padding_the_segment", with({0x00}), ""},
      {"decoded_bytes_padded_by_one", with({0x00, 0x00}), ""},
      {"last_run_one_longer", last_run_longer(1), ""},
      {"last_run_two_longer", last_run_longer(2),
       "RLE segment 1 decodes to 82 bytes where the frame has room for 80"},
      {"two_bytes_more", with({0x01, 0x07, 0x08}),
       "RLE segment 1 decodes to 82 bytes where the frame has room for 80"},
      {"a_run_more", with({0x00, 0x07, 0xF9, 0x01}),
       "RLE segment 1 decodes to 89 bytes where the frame has room for 80"},
  };
  for (const OverCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto frame = decode(image, rle_frame_of(c.segment));
    ASSERT_TRUE(frame);
    EXPECT_EQ(state.warnings.damage, c.damage);
    EXPECT_EQ(frame->data, image.pixels);  // the plane is filled as far as it goes
  }

  // Every control byte changed to a few other values: the segment ends early, or decodes to more
  // than the plane and a pad byte, or gives the very samples written, or is a segment of other
  // samples: it decodes to the plane's length, or one byte more (a run made one longer, say, which
  // shifts the samples after it by one), which no decoder can tell from a segment that an encoder
  // padded by one byte, as some do.
  auto decoded_length = [](const std::vector<std::uint8_t>& s) {
    std::size_t length = 0;
    for (std::size_t i = 0; i < s.size();) {
      const int n = static_cast<std::int8_t>(s[i++]);
      const std::size_t run = n >= 0                       ? std::min<std::size_t>(n + 1, s.size() - i)
                              : n == -128 || i == s.size() ? 0
                                                           : 1 - n;
      length += run;
      i += n >= 0 ? run : n == -128 ? 0 : 1;
    }
    return length;
  };
  std::vector<std::size_t> controls;
  for (std::size_t i = 0; i < segment.size();
       i += static_cast<std::int8_t>(segment[i]) >= 0 ? segment[i] + 2u : 2u)
    controls.push_back(i);
  ASSERT_GT(controls.size(), 10u);
  for (const std::size_t at : controls) {
    for (const std::uint8_t value : {0x00, 0x01, 0x7F, 0x80, 0x81, 0xFE, 0xFF, segment[at] ^ 0x01,
                                     segment[at] ^ 0x80, segment[at] + 1, segment[at] - 1}) {
      if (value == segment[at]) continue;
      SCOPED_TRACE("control byte " + std::to_string(at) + " set to " + std::to_string(value));
      auto changed = segment;
      changed[at] = value;
      const auto frame = decode(image, rle_frame_of(changed));
      if (frame && state.warnings.damage.empty() && frame->data != image.pixels) {
        EXPECT_GE(decoded_length(changed), image.pixels.size());
        EXPECT_LE(decoded_length(changed), image.pixels.size() + 1);
      }
    }
  }

  // The damaged segment is named among several: the second of an RGB frame, two bytes longer.
  const Image rgb = rgb_image(1);
  auto frame = fixtures::encode_rle(rgb.pixels.data(), rgb.rows, rgb.columns, 3, 1);
  const std::size_t third = frame[12] | frame[13] << 8;
  frame.insert(frame.begin() + static_cast<std::ptrdiff_t>(third), {0x01, 0x07, 0x08});
  frame[12] = static_cast<std::uint8_t>(third + 3);
  frame[13] = static_cast<std::uint8_t>((third + 3) >> 8);
  ASSERT_TRUE(decode(rgb, frame));
  EXPECT_EQ(state.warnings.damage, "RLE segment 2 decodes to 322 bytes where the frame has room for 320");
}

TEST_F(DicomFrames, NumberOfFramesIsReadAsTextAndMustMatchThePixelData) {
  auto native = [](Image image, const char* count) {
    return [=](const std::string& p) {
      auto f = fixtures::make_file(image);
      f->getDataset()->putAndInsertString(DCM_NumberOfFrames, count);
      ASSERT_TRUE(f->saveFile(p.c_str(), EXS_LittleEndianExplicit).good());
    };
  };
  // Frames of `image` as libjpeg-turbo streams, one fragment each, with or without an offset table.
  auto jpeg = [](Image image, const char* count, bool offset_table) {
    return [=](const std::string& p) {
      auto f = encapsulated(image, "MONOCHROME2", EXS_JPEGProcess1, turbo)();
      if (offset_table) {
        Encapsulator encapsulator(static_cast<std::size_t>(image.frames));
        const std::size_t frame_bytes = image.pixels.size() / image.frames;
        for (int i = 0; i < image.frames; ++i) {
          const auto stream = turbo(image.pixels.data() + i * frame_bytes, image);
          encapsulator.set(static_cast<std::size_t>(i), stream.data(), stream.size());
        }
        auto* pixel_data = new DcmPixelData(DCM_PixelData);
        pixel_data->putOriginalRepresentation(EXS_JPEGProcess1, nullptr, encapsulator.finish().release());
        f->getDataset()->insert(pixel_data, OFTrue);
      }
      f->getDataset()->putAndInsertString(DCM_NumberOfFrames, count);
      ASSERT_TRUE(f->saveFile(p.c_str(), EXS_JPEGProcess1).good());
    };
  };
  auto rle = [](Image image, const char* count) {
    return [=](const std::string& p) {
      auto f = encapsulated(image, image.photometric.c_str(), EXS_RLELossless,
                            [](const std::uint8_t* s, const Image& i) {
                              return fixtures::encode_rle(s, i.rows, i.columns, i.spp, 1);
                            })();
      f->getDataset()->putAndInsertString(DCM_NumberOfFrames, count);
      ASSERT_TRUE(f->saveFile(p.c_str(), EXS_RLELossless).good());
    };
  };
  // Frames of one 8-bit sample: a value of an odd length carries a pad byte after the last.
  auto one_pixel = [](int frames) {
    Image image;
    image.rows = image.columns = 1;
    image.frames = frames;
    for (int f = 0; f < frames; ++f) image.pixels.push_back(static_cast<std::uint8_t>(10 + f));
    return image;
  };
  struct CountCase {
    const char* name;
    std::function<void(const std::string&)> write;
    long frames;                  // when it decodes
    const char* error = nullptr;  // when it does not
  };
  const CountCase cases[] = {
      // Stored with damaged VR bytes, the element arrives as UN; its text still says 40 (read as the
      // hex bytes of "4" it would say 0x34).
      {"count_with_damaged_vr",
       [&](const std::string& p) {
         native(grey_image(40), "40")(p);
         ASSERT_TRUE(fixtures::set_vr_bytes(p, DCM_NumberOfFrames, "iS"));
       },
       40},
      {"count_with_spaces_and_sign", native(grey_image(3), " +3 "), 3},
      {"native_count_below_the_frames", native(grey_image(3), "2"), 0,
       "does not match the pixel data (3 frames)"},
      {"native_count_largest_is", native(grey_image(2), "2147483647"), 0, "truncated"},
      {"native_count_beyond_is", native(grey_image(2), "2147483648"), 0,
       "does not match the pixel data (2 frames)"},
      {"native_count_beyond_32_bits", native(grey_image(2), "4294967297"), 0,
       "does not match the pixel data"},
      {"one_pixel_frame_and_its_pad", native(one_pixel(1), "1"), 1},
      {"three_one_pixel_frames_and_a_pad", native(one_pixel(3), "3"), 3},
      {"one_pixel_frames_two_beyond_the_count", native(one_pixel(5), "3"), 0,
       "does not match the pixel data (5 frames)"},
      {"one_pixel_frames_short_of_the_count", native(one_pixel(3), "5"), 0, "truncated"},
      {"jpeg_fragments_beyond_the_count", jpeg(grey_image(3), "2", false), 0,
       "does not match the pixel data (3 frames)"},
      {"jpeg_offset_table_of_other_count", jpeg(grey_image(3), "2", true), 0,
       "basic offset table (3 frames)"},
      {"jpeg_offset_table_of_the_count", jpeg(grey_image(3), "3", true), 3},
      {"jpeg_count_largest_is", jpeg(grey_image(2), "2147483647", false), 0, "fewer fragments than frames"},
      {"rle_fragments_beyond_the_count", rle(grey_image(3), "2"), 0,
       "does not match the pixel data (3 frames)"},
  };
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = path(c.name);
    c.write(p);
    auto file = read_full(p);
    if (c.error) {
      // The layout-only read finds the same fault from the values' lengths.
      auto outline = read_outline(p);
      const std::pair<DcmItem*, FrameAccess> reads[] = {{file->getDataset(), FrameAccess::Decode},
                                                        {outline->getDataset(), FrameAccess::Layout}};
      for (const auto& [data_set, access] : reads) {
        try {
          FrameDecoder decoder(*data_set, access);
          ADD_FAILURE() << "no error; " << decoder.frame_count() << " frames";
        } catch (const DicomError& e) {
          EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
      }
      continue;
    }
    EXPECT_EQ(read_header(p).nr_frames, c.frames);
    FrameDecoder decoder(*file->getDataset());
    ASSERT_EQ(decoder.frame_count(), c.frames);
    EXPECT_NO_THROW(decoder.decode(c.frames - 1));
  }
}

TEST_F(DicomFrames, CodestreamHeaderThatDoesNotMatchTheAttributesIsTheFramesError) {
  // A J2K stream whose image header (SIZ) is patched: Xsiz at byte 8, Ysiz at byte 12.
  auto j2k_siz = [](std::uint32_t width, std::uint32_t height) {
    return [=](const std::string& p) {
      auto f = encapsulated(grey_image(1), "MONOCHROME2", EXS_JPEG2000LosslessOnly,
                            [=](const std::uint8_t* s, const Image& i) {
                              auto stream = j2k(s, i);
                              for (int k = 0; k < 4; ++k) {
                                stream[8 + k] = static_cast<std::uint8_t>(width >> (24 - 8 * k));
                                stream[12 + k] = static_cast<std::uint8_t>(height >> (24 - 8 * k));
                              }
                              return stream;
                            })();
      ASSERT_TRUE(f->saveFile(p.c_str(), EXS_JPEG2000LosslessOnly).good());
    };
  };
  // A stream of `encoded` in a file that describes `attributes`.
  auto j2k_of = [](Image encoded, Image attributes) {
    return [=](const std::string& p) {
      auto f = fixtures::make_file(attributes);
      fixtures::put_encapsulated(*f, EXS_JPEG2000LosslessOnly,
                                 {fixtures::encode_j2k(encoded.pixels.data(), encoded.rows, encoded.columns,
                                                       encoded.spp, encoded.bits_stored)});
      ASSERT_TRUE(f->saveFile(p.c_str(), EXS_JPEG2000LosslessOnly).good());
    };
  };
  // DCMTK's encoding of `image`, then one attribute changed.
  auto dcmtk_then = [this](Image image, E_TransferSyntax xfer, DcmTagKey tag, Uint16 value) {
    return [=, this](const std::string& p) {
      ASSERT_TRUE(fixtures::save(*fixtures::make_file(image), p + ".src", xfer));
      auto f = read_full(p + ".src");
      f->getDataset()->putAndInsertUint16(tag, value);
      ASSERT_TRUE(f->saveFile(p.c_str(), xfer).good());
    };
  };
  struct HeaderCase {
    const char* name;
    std::function<void(const std::string&)> write;
    const char* error;
  };
  const HeaderCase cases[] = {
      {"j2k_siz_of_16384_squared", j2k_siz(16384, 16384),
       "JPEG 2000 frame does not match the image attributes (16384x16384"},
      {"j2k_siz_of_32768_squared", j2k_siz(32768, 32768), "(32768x32768"},
      {"j2k_rgb_stream_in_a_grey_file", j2k_of(rgb_image(1), grey_image(1)), "3 components"},
      {"j2k_twelve_bits_in_an_eight_bit_file", j2k_of(grey_image(1, 16), grey_image(1)), "12 bits"},
      {"jpeg_lossless_sof_of_other_rows", dcmtk_then(grey_image(1, 16), EXS_JPEGProcess14SV1, DCM_Rows, 8),
       "JPEG frame does not match the image attributes (20x16"},
      {"jpeg_ls_sof_of_other_columns", dcmtk_then(rgb_image(1), EXS_JPEGLSLossless, DCM_Columns, 10),
       "JPEG frame does not match the image attributes (20x16, 3 components"},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = path(c.name);
    c.write(p);
    auto file = read_full(p);
    FrameDecoder decoder(*file->getDataset());
    try {
      decoder.decode(0);
      ADD_FAILURE() << "no error";
    } catch (const DicomError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

TEST(DicomJpeg, EncoderWritesBaselineJfifWith422ChromaAndGreyAsOneComponent) {
  Image colour = rgb_image(1);
  for (int components : {1, 3}) {
    SCOPED_TRACE(components);
    const std::vector<std::uint8_t> pixels = components == 3 ? colour.pixels : grey_image(1).pixels;
    const auto stream = jpeg_encode8(pixels.data(), colour.rows, colour.columns,
                                     static_cast<std::size_t>(colour.columns) * components, components, 90);
    ASSERT_GT(stream.size(), 20u);
    EXPECT_EQ(0, std::memcmp(stream.data() + 6, "JFIF", 5));
    // Find the frame header: SOF0 (baseline) and its sampling factors.
    std::size_t sof = 2;
    while (sof + 4 < stream.size() &&
           !(stream[sof] == 0xFF && stream[sof + 1] >= 0xC0 && stream[sof + 1] <= 0xCF &&
             stream[sof + 1] != 0xC4 && stream[sof + 1] != 0xCC)) {
      sof += 2 + (stream[sof + 2] << 8 | stream[sof + 3]);
    }
    ASSERT_EQ(stream[sof + 1], 0xC0);
    ASSERT_EQ(stream[sof + 9], components);
    if (components == 3) {
      EXPECT_EQ(stream[sof + 11], 0x21);  // Y: 2 across, 1 down
      EXPECT_EQ(stream[sof + 14], 0x11);
      EXPECT_EQ(stream[sof + 17], 0x11);
    }
  }
  EXPECT_THROW(jpeg_encode8(colour.pixels.data(), 0, colour.columns, 60, 3, 90), DicomError);
}

// A stream written by libjpeg alone, with its own memory manager and `h` x `v` luma sampling.
std::vector<std::uint8_t> plain_libjpeg(const std::vector<std::uint8_t>& pixels, int rows, int columns,
                                        int components, int quality, int h, int v,
                                        unsigned restart_interval = 0) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(columns);
  cinfo.image_height = static_cast<JDIMENSION>(rows);
  cinfo.input_components = components;
  cinfo.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  cinfo.optimize_coding = TRUE;
  cinfo.comp_info[0].h_samp_factor = h;
  cinfo.comp_info[0].v_samp_factor = v;
  cinfo.restart_interval = restart_interval;
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(pixels.data() +
                                        cinfo.next_scanline * static_cast<std::size_t>(columns) * components);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<std::uint8_t> out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

// Busy samples, so that chroma smoothing across a cut's edge would show.
std::vector<std::uint8_t> noise(int rows, int columns, int components, std::uint32_t seed) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(rows) * columns * components);
  for (std::uint8_t& b : out) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(seed >> 24);
  }
  return out;
}

TEST(DicomJpeg, OneEncoderForManyFramesWritesWhatLibjpegAloneWrites) {
  struct Frame {
    int rows, columns, components, quality;
  };
  // Sizes that grow and shrink, grey and colour, and a failure between them.
  const Frame frames[] = {{40, 60, 3, 85}, {17, 33, 1, 50}, {200, 300, 3, 85},
                          {0, 5, 3, 85},   {40, 60, 3, 85}, {200, 300, 1, 100}};
  JpegEncoder encoder;
  std::uint32_t seed = 1;
  for (const Frame& f : frames) {
    SCOPED_TRACE(std::to_string(f.rows) + "x" + std::to_string(f.columns) + "x" +
                 std::to_string(f.components));
    const auto pixels = noise(std::max(f.rows, 1), f.columns, f.components, ++seed);
    if (f.rows == 0) {
      EXPECT_THROW(encoder.encode(pixels.data(), 0, f.columns, f.columns * 3, 3, 85), DicomError);
      continue;
    }
    const auto stream =
        encoder.encode(pixels.data(), f.rows, f.columns, static_cast<std::size_t>(f.columns) * f.components,
                       f.components, f.quality);
    const auto expected =
        plain_libjpeg(pixels, f.rows, f.columns, f.components, f.quality, f.components == 3 ? 2 : 1, 1);
    EXPECT_TRUE(std::equal(stream.begin(), stream.end(), expected.begin(), expected.end()));
  }
}

TEST(DicomJpeg, DecodingOnlyAWindowGivesTheSamplesOfTheWholeFrame) {
  const int rows = 83, columns = 117;  // neither a whole number of MCUs for any sampling
  struct Stream {
    int components, h, v;  // luma sampling; chroma is 1x1
    unsigned restart_interval = 0;
  };
  std::vector<Stream> streams;
  for (int components : {1, 3}) {
    for (const auto& [h, v] : {std::pair{1, 1}, {2, 1}, {1, 2}, {2, 2}, {4, 1}})
      streams.push_back({components, h, v});
  }
  // Restart intervals that end inside a row of MCUs, at its end, and after several rows; a window
  // that ends inside an interval is read on to its marker.
  for (const Stream& st : {Stream{1, 1, 1, 5}, Stream{1, 2, 2, 8}, Stream{3, 2, 2, 1}, Stream{3, 2, 1, 17}})
    streams.push_back(st);
  JpegDecoder kept;  // one for every frame, as a conversion thread keeps it
  for (const Stream& st : streams) {
    const std::string name = (st.components == 1 ? "grey " : "colour ") + std::to_string(st.h) + "x" +
                             std::to_string(st.v) + ", restart interval " +
                             std::to_string(st.restart_interval);
    SCOPED_TRACE(name);
    const auto stream = plain_libjpeg(noise(rows, columns, st.components, 7), rows, columns, st.components,
                                      90, st.h, st.v, st.restart_interval);
    std::vector<std::uint8_t> whole(static_cast<std::size_t>(rows) * columns * st.components);
    jpeg_decode8(stream.data(), stream.size(), JpegColour::Ycbcr, rows, columns, st.components, whole.data());

    // Edges on the first MCU boundaries and one pixel either side of them, the frame's own edges,
    // and windows one pixel wide or high.
    const int mcu_w = 8 * st.h, mcu_h = 8 * st.v;
    auto starts = [](int mcu) { return std::vector<int>{0, mcu - 1, mcu, mcu + 1, 3 * mcu - 1}; };
    auto ends = [](int mcu, int start, int size) {
      std::vector<int> out{start + 1};
      for (int e : {2 * mcu - 1, 2 * mcu, 2 * mcu + 1, size - 1, size})
        if (e > start + 1) out.push_back(e);
      return out;
    };
    std::vector<Window> windows;
    for (int x0 : starts(mcu_w)) {
      for (int x1 : ends(mcu_w, x0, columns)) {
        for (int y0 : starts(mcu_h)) {
          for (int y1 : ends(mcu_h, y0, rows)) windows.push_back({x0, y0, x1, y1});
        }
      }
    }
    for (const Window& w : windows) {
      SCOPED_TRACE(std::to_string(w.x0) + "," + std::to_string(w.y0) + "," + std::to_string(w.x1) + "," +
                   std::to_string(w.y1));
      const std::size_t row_bytes = static_cast<std::size_t>(w.columns()) * st.components;
      // A fresh decoder has no scratch memory yet; the kept one has that of other windows' sizes.
      JpegDecoder fresh;
      for (JpegDecoder* decoder : {&fresh, &kept}) {
        std::vector<std::uint8_t> part(row_bytes * w.rows());
        decoder->decode(stream.data(), stream.size(), JpegColour::Ycbcr, rows, columns, st.components, w,
                        part.data(), row_bytes);
        for (int y = 0; y < w.rows(); ++y) {
          const std::uint8_t* want =
              whole.data() + ((static_cast<std::size_t>(w.y0) + y) * columns + w.x0) * st.components;
          ASSERT_EQ(0, std::memcmp(part.data() + y * row_bytes, want, row_bytes))
              << (decoder == &fresh ? "fresh" : "kept") << " decoder, row " << y;
        }
        ASSERT_EQ(decoder->warnings().damage + decoder->warnings().note, "");
      }
    }
    // A stream that does not decode leaves the decoder ready for the next.
    const std::vector<std::uint8_t> broken(stream.begin(), stream.begin() + 20);
    EXPECT_THROW(kept.decode(broken.data(), broken.size(), JpegColour::Ycbcr, rows, columns, st.components,
                             Window{0, 0, columns, rows}, whole.data(),
                             static_cast<std::size_t>(columns) * st.components),
                 DicomError);
  }
}

TEST_F(DicomFrames, JpegDataThatEndsEarlyOrIsReadOtherwiseThanWrittenIsTheFramesDamage) {
  const Image image = [] {
    Image i = grey_image(1);
    i.rows = 64;
    i.columns = 80;
    i.pixels = fixtures::interleaved(1, i.rows, i.columns, 1, 8);
    return i;
  }();
  const auto clean = fixtures::encode_jpeg(image.pixels.data(), image.rows, image.columns, 1, 90);
  // Restart markers after every 20 MCUs: two rows of MCUs, 16 rows of pixels.
  const auto restarts = fixtures::encode_jpeg(image.pixels.data(), image.rows, image.columns, 1, 90, 20);
  ASSERT_EQ(clean[3], 0xE0);
  ASSERT_GT(fixtures::scan_data(restarts), 0u);
  auto between_segments = clean;  // three bytes between the JFIF segment and the next marker
  between_segments.insert(between_segments.begin() + 4 + (clean[4] << 8 | clean[5]), {0x12, 0x34, 0x56});
  auto after_the_scan = clean;  // sixteen between the end of the scan's data and the end marker
  after_the_scan.insert(after_the_scan.end() - 2, 16, 0x5A);
  auto flipped_bit = restarts;  // a bit of the first restart interval
  flipped_bit[fixtures::scan_data(restarts) + 4] ^= 0x01;
  auto stray_byte = restarts;  // a byte added to the second interval
  for (std::size_t i = fixtures::scan_data(restarts); i + 1 < stray_byte.size(); ++i) {
    if (stray_byte[i] == 0xFF && stray_byte[i + 1] == 0xD0) {
      stray_byte.insert(stray_byte.begin() + static_cast<std::ptrdiff_t>(i) + 4, 0x00);
      break;
    }
  }
  struct WarningCase {
    const char* name;
    const std::vector<std::uint8_t>& written;  // the stream as it was written
    std::vector<std::uint8_t> stream;
    const char* damage;
    const char* note;
    bool samples_change;
    // What it warns of lies below the first restart interval of a stream that ends in its end
    // marker: decoding a part of the first interval does not read so far.
    bool below_the_first_interval = false;
  };
  const WarningCase cases[] = {
      {"whole", clean, clean, "", "", false},
      {"cut_short", clean, std::vector<std::uint8_t>(clean.begin(), clean.begin() + clean.size() * 6 / 10),
       "Premature end of JPEG file", "", true},
      {"no_end_marker", clean, std::vector<std::uint8_t>(clean.begin(), clean.end() - 2), "",
       "Premature end of JPEG file", false},
      // The bytes may be a header segment's last ones, left over when a byte added before them
      // shifted its tables.
      {"bytes_between_header_segments", clean, between_segments,
       "Corrupt JPEG data: 3 extraneous bytes before marker 0xdb", "", false},
      // Bytes after the data of every row (libjpeg reads ahead the first few of them).
      {"bytes_after_the_scan", clean, after_the_scan, "",
       "Corrupt JPEG data: 13 extraneous bytes before marker 0xd9", false, true},
      // The Huffman decoder loses step and ends the interval before its restart marker, after which
      // it is in step again.
      {"restart_interval_with_a_flipped_bit", restarts, flipped_bit,
       "Corrupt JPEG data: 12 extraneous bytes before marker 0xd0", "", true},
      {"restart_interval_with_a_stray_byte", restarts, stray_byte,
       "Corrupt JPEG data: 29 extraneous bytes before marker 0xd1", "", true, true},
  };
  const Window whole{0, 0, image.columns, image.rows};
  // Parts of the first restart interval: its upper half, and a few pixels inside it.
  const Window top{0, 0, image.columns, 8};
  const Window inside{8, 4, 24, 6};
  DecodeState state;  // kept from case to case
  for (const WarningCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = fixtures::make_file(image);
    fixtures::put_encapsulated(*file, EXS_JPEGProcess1, {c.stream});
    const FrameDecoder decoder(*file->getDataset());
    std::vector<std::uint8_t> written(image.pixels.size());
    jpeg_decode8(c.written.data(), c.written.size(), JpegColour::Ycbcr, image.rows, image.columns, 1,
                 written.data());
    Frame frame;
    for (const Window& window : {top, inside, whole}) {
      SCOPED_TRACE(window.y1);
      decoder.decode(0, window, frame, state);
      const bool seen = window.y1 == image.rows || !c.below_the_first_interval;
      EXPECT_EQ(state.warnings.damage, seen ? c.damage : "");
      EXPECT_EQ(state.warnings.note, seen ? c.note : "");
      if (!seen) {
        for (int y = 0; y < window.rows(); ++y) {
          ASSERT_EQ(0, std::memcmp(frame.pixel(y, 0), &written[(window.y0 + y) * image.columns + window.x0],
                                   frame.row_bytes()));
        }
      }
    }
    EXPECT_EQ(frame.data != written, c.samples_change);  // a note changes no sample
  }
}

TEST(DicomJpeg, StrayByteAnywhereInAStreamIsDamageOrChangesNoSample) {
  // libjpeg tells of a byte added to a stream only by what it meets later: a header that does not
  // parse, bytes left over before the next marker, a marker inside a restart interval, data that
  // ends early. Often it meets nothing: the byte may make the data a valid stream of other samples
  // (no decoder can tell), or leave a sign libjpeg does not look for (padding bits that are not
  // ones, a run of zeros past the end of a block, bytes it had already read ahead before a restart
  // marker). Those cases decode without a warning and are not counted against the decoder here.
  // What it does warn of is told apart: each case with a warning is damage, or changes no sample,
  // or is one of two that no decoder can tell from a harmless stream:
  // - after the last restart marker (anywhere in the scan without them), a warning of bytes before
  //   the end marker once every row is read: data followed by bytes an encoder left before the end
  //   marker looks so, and so does a Huffman decoder that lost step in the last interval and
  //   ended it early;
  // - inside the scan header, a warning of its parameters Ss, Se, Ah and Al, which a sequential
  //   decoder does not use and some encoders write as zeros: the byte also shifts the table
  //   selectors and the first byte of the data, after which the decoder is as above.
  const int rows = 32, columns = 32;
  for (const int components : {1, 3}) {
    for (const unsigned restart_interval : {0u, 2u}) {
      SCOPED_TRACE(std::to_string(components) + " components, restart interval " +
                   std::to_string(restart_interval));
      const auto pixels = fixtures::interleaved(1, rows, columns, components, 8);
      const auto written_stream =
          fixtures::encode_jpeg(pixels.data(), rows, columns, components, 90, restart_interval);
      const std::size_t row_bytes = static_cast<std::size_t>(columns) * components;
      std::vector<std::uint8_t> written(rows * row_bytes);
      jpeg_decode8(written_stream.data(), written_stream.size(), JpegColour::Ycbcr, rows, columns, components,
                   written.data());
      const std::size_t data = fixtures::scan_data(written_stream);
      const std::size_t scan_header = data - (2 + 2 + 1 + 2 * components + 3);  // its SOS marker
      std::size_t last_segment = data;
      for (std::size_t i = data; i + 1 < written_stream.size(); ++i) {
        if (written_stream[i] == 0xFF && (written_stream[i + 1] & 0xF8) == 0xD0) last_segment = i + 2;
      }
      // The upper part of the frame, ending inside a restart interval, less two columns each side.
      const Window window{2, 0, columns - 2, 13};
      const std::size_t window_bytes = static_cast<std::size_t>(window.columns()) * components;
      JpegDecoder decoder;
      std::vector<std::uint8_t> whole(written.size()), part(window.rows() * window_bytes);
      for (const std::uint8_t value : {0x00, 0x5A, 0xA5, 0xFF}) {
        for (std::size_t at = 0; at <= written_stream.size(); ++at) {
          SCOPED_TRACE("byte " + std::to_string(value) + " at " + std::to_string(at));
          auto stream = written_stream;
          stream.insert(stream.begin() + static_cast<std::ptrdiff_t>(at), value);
          FrameWarnings warnings;
          try {
            decoder.decode(stream.data(), stream.size(), JpegColour::Ycbcr, rows, columns, components,
                           Window{0, 0, columns, rows}, whole.data(), row_bytes);
            warnings = decoder.warnings();
          } catch (const DicomError&) {
            continue;  // refused
          }
          if (whole != written && warnings.damage.empty() && !warnings.note.empty()) {
            const bool in_scan_header = at > scan_header && at < data &&
                                        warnings.note == "Invalid SOS parameters for sequential JPEG";
            EXPECT_TRUE(at >= last_segment || in_scan_header) << warnings.note;
          }
          // The window decoding tells of damage it reads as the whole frame's does, and for a stream
          // with restart markers of any damage in the intervals its rows lie in.
          decoder.decode(stream.data(), stream.size(), JpegColour::Ycbcr, rows, columns, components, window,
                         part.data(), window_bytes);
          const std::string& part_damage = decoder.warnings().damage;
          bool part_changed = false;
          for (int y = 0; y < window.rows(); ++y) {
            part_changed |= std::memcmp(part.data() + y * window_bytes,
                                        &written[y * row_bytes + window.x0 * components], window_bytes) != 0;
          }
          if (!part_damage.empty() || (restart_interval > 0 && part_changed)) {
            EXPECT_EQ(part_damage, warnings.damage);
          }
        }
      }
    }
  }
}

namespace {

// Where a tile-part of a codestream starts, its tile and its length (Psot).
struct TilePart {
  std::size_t at;
  int tile;
  std::size_t length;
};

// The tile-parts of a codestream as the encoder wrote them, one after another.
std::vector<TilePart> tile_parts(const std::vector<std::uint8_t>& s) {
  auto be16 = [&](std::size_t i) { return static_cast<std::size_t>(s[i] << 8 | s[i + 1]); };
  std::size_t at = 2;
  while (be16(at) != 0xFF90) at += 2 + be16(at + 2);
  std::vector<TilePart> out;
  while (at + 12 <= s.size() && be16(at) == 0xFF90) {
    out.push_back({at, static_cast<int>(be16(at + 4)), be16(at + 6) << 16 | be16(at + 8)});
    at += out.back().length;
  }
  return out;
}

// The rows of `window` of a frame's samples (`columns` wide, one byte a sample).
std::vector<std::uint8_t> window_of(const std::vector<std::uint8_t>& frame, int columns, const Window& w) {
  std::vector<std::uint8_t> out;
  for (int y = w.y0; y < w.y1; ++y) {
    const auto row = frame.begin() + static_cast<std::ptrdiff_t>(y) * columns;
    out.insert(out.end(), row + w.x0, row + w.x1);
  }
  return out;
}

// A file of `image`'s attributes whose one frame is the JPEG 2000 `stream`.
std::unique_ptr<DcmFileFormat> j2k_frame_file(const Image& image, std::vector<std::uint8_t> stream) {
  auto file = fixtures::make_file(image);
  fixtures::put_encapsulated(*file, EXS_JPEG2000LosslessOnly, {std::move(stream)});
  return file;
}

// One grey 8-bit frame of noise, which no tile of a lossless stream decodes to without its data.
Image grey_noise(int rows, int columns) {
  Image image = grey_image(1);
  image.rows = rows;
  image.columns = columns;
  image.pixels = noise(rows, columns, 1, 11);
  return image;
}

}  // namespace

TEST_F(DicomFrames, JpegTwoThousandTilesWithoutDataAreDamageWholeAndInEveryWindow) {
  // Tiles of one row, and data for the first only: OpenJPEG gives black below the first row for
  // the whole frame, and fails a window that holds none of it.
  const Image image = grey_noise(12, 16);
  const auto intact = fixtures::encode_j2k(image.pixels.data(), image.rows, image.columns, 1, 8, false,
                                           {.tile_columns = image.columns, .tile_rows = 1, .resolutions = 1});
  const auto parts = tile_parts(intact);
  ASSERT_EQ(parts.size(), 12u);
  std::vector<std::uint8_t> first_only(intact.begin(),
                                       intact.begin() + static_cast<std::ptrdiff_t>(parts[1].at));
  first_only.insert(first_only.end(), {0xFF, 0xD9});
  const char* damage = "11 of the 12 JPEG 2000 tiles have no data (the first is tile 2)";

  auto file = j2k_frame_file(image, first_only);
  const FrameDecoder decoder(*file->getDataset());
  DecodeState state;
  Frame whole;
  decoder.decode(0, Window{0, 0, image.columns, image.rows}, whole, state);
  EXPECT_EQ(state.warnings.damage, damage);
  EXPECT_EQ(window_of(whole.data, image.columns, {0, 0, image.columns, 1}),
            window_of(image.pixels, image.columns, {0, 0, image.columns, 1}));
  for (const Window& w :
       {Window{0, 0, 16, 1}, Window{0, 3, 16, 7}, Window{5, 0, 9, 12}, Window{2, 11, 3, 12}}) {
    SCOPED_TRACE(std::to_string(w.x0) + "," + std::to_string(w.y0) + "," + std::to_string(w.x1) + "," +
                 std::to_string(w.y1));
    Frame part;
    decoder.decode(0, w, part, state);
    EXPECT_EQ(state.warnings.damage, damage);
    EXPECT_EQ(part.data, window_of(whole.data, image.columns, w));
  }
}

TEST_F(DicomFrames, JpegTwoThousandTileOrTilePartMissingIsDamageForTheFrameAndEveryWindow) {
  // Six tiles of 16 x 16, each in three tile-parts (one for each resolution level), tile by tile.
  const Image image = grey_noise(32, 48);
  const auto intact = fixtures::encode_j2k(
      image.pixels.data(), image.rows, image.columns, 1, 8, false,
      {.tile_columns = 16, .tile_rows = 16, .resolutions = 3, .tile_part_per_resolution = true});
  const auto parts = tile_parts(intact);
  ASSERT_EQ(parts.size(), 18u);
  using Stream = std::vector<std::uint8_t>;
  // The stream without the tile-parts [first, last), its end marker kept.
  auto without = [&](std::size_t first, std::size_t last) {
    Stream s(intact.begin(), intact.begin() + static_cast<std::ptrdiff_t>(parts[first].at));
    const std::size_t rest = last < parts.size() ? parts[last].at : intact.size() - 2;
    s.insert(s.end(), intact.begin() + static_cast<std::ptrdiff_t>(rest), intact.end());
    return s;
  };
  // The stream cut `keep` bytes into tile-part `part`, with an end marker or without.
  auto cut = [&](std::size_t part, std::size_t keep, bool end_marker) {
    Stream s(intact.begin(), intact.begin() + static_cast<std::ptrdiff_t>(parts[part].at + keep));
    if (end_marker) s.insert(s.end(), {0xFF, 0xD9});
    return s;
  };
  // The error for `stream`, cut inside tile-part `part`; the fragment that holds it is padded to
  // an even length.
  auto ends_inside = [&](std::size_t part, const Stream& stream) {
    const std::size_t there = (stream.size() + 1) / 2 * 2 - parts[part].at;
    return "JPEG 2000 frame does not decode: its data ends inside tile " +
           std::to_string(parts[part].tile + 1) + " of 6 (" + std::to_string(there) + " of its tile-part's " +
           std::to_string(parts[part].length) + " bytes are there)";
  };
  Stream last_to_the_end = intact;  // Psot 0: the last tile-part runs to the end of the codestream
  std::fill_n(last_to_the_end.begin() + static_cast<std::ptrdiff_t>(parts.back().at + 6), 4, 0);
  const std::size_t half = parts[17].length / 2;  // of the last tile's last tile-part

  struct TileCase {
    const char* name;
    Stream stream;
    std::string damage;  // empty: the samples are the intact stream's
    std::string error;   // not empty: the frame does not decode, whole or in any window
  };
  const TileCase cases[] = {
      {"all_tiles_there", intact, "", ""},
      // OpenJPEG fails a window that leaves out the last tile of such a stream.
      {"last_tile_part_up_to_the_end", last_to_the_end, "", ""},
      {"first_tile_missing", without(0, 3), "JPEG 2000 tile 1 of 6 has no data", ""},
      {"middle_tile_missing", without(6, 9), "JPEG 2000 tile 3 of 6 has no data", ""},
      {"last_tile_missing", without(15, 18), "JPEG 2000 tile 6 of 6 has no data", ""},
      {"three_tiles_missing", without(6, 15), "3 of the 6 JPEG 2000 tiles have no data (the first is tile 3)",
       ""},
      {"tile_without_its_last_tile_part", without(5, 6), "JPEG 2000 tile 2 of 6 has 2 of its 3 tile-parts",
       ""},
      // OpenJPEG refuses a tile-part that follows a missing one, whatever is decoded.
      {"tile_without_a_middle_tile_part", without(4, 5), "",
       "JPEG 2000 frame does not decode: Invalid tile part index for tile number 1. Got 2, expected 1; "
       "JPEG 2000 tile 2 of 6 has 2 of its 3 tile-parts"},
      // Data that ends inside a tile-part is refused before OpenJPEG reads it.
      {"data_ends_inside_the_last_tile_part", cut(17, half, false), "",
       ends_inside(17, cut(17, half, false))},
      {"data_ends_inside_the_last_tile_part_before_an_end_marker", cut(17, half, true), "",
       ends_inside(17, cut(17, half, true))},
      {"data_ends_inside_a_middle_tile", cut(7, 20, true), "", ends_inside(7, cut(7, 20, true))},
      {"data_ends_inside_a_tile_part_header", cut(9, 7, false), "",
       "JPEG 2000 frame does not decode: its data ends inside a tile-part header"},
  };
  const Window whole{0, 0, image.columns, image.rows};
  const Window windows[] = {whole, {0, 0, 16, 16}, {32, 16, 48, 32}, {10, 10, 40, 20}, {17, 3, 18, 4}};
  for (const TileCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = j2k_frame_file(image, c.stream);
    const FrameDecoder decoder(*file->getDataset());
    DecodeState state;
    if (!c.error.empty()) {
      for (const Window& w : windows) {
        Frame frame;
        try {
          decoder.decode(0, w, frame, state);
          ADD_FAILURE() << "no error";
        } catch (const DicomError& e) {
          EXPECT_EQ(e.what(), c.error);
        }
      }
      continue;
    }
    Frame frame;
    decoder.decode(0, whole, frame, state);
    EXPECT_EQ(state.warnings.damage, c.damage);
    const std::vector<std::uint8_t> expected = c.damage.empty() ? image.pixels : frame.data;
    for (const Window& w : windows) {
      SCOPED_TRACE(std::to_string(w.x0) + "," + std::to_string(w.y0) + "," + std::to_string(w.x1) + "," +
                   std::to_string(w.y1));
      decoder.decode(0, w, frame, state);
      EXPECT_EQ(state.warnings.damage, c.damage);
      EXPECT_EQ(frame.data, window_of(expected, image.columns, w));
    }
  }
}

namespace {

// Three frames of noise (so that every stream is a few KB long), `size` x `size`, grey.
Image noise_frames(int size) {
  Image noise;
  noise.rows = noise.columns = size;
  noise.frames = 3;
  std::uint32_t seed = 4711;
  noise.pixels.resize(static_cast<std::size_t>(size) * size * 3);
  for (auto& v : noise.pixels) v = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
  return noise;
}

// The three frames of `noise` as streams of `xfer`: baseline by libjpeg-turbo, lossless JPEG and
// JPEG-LS by DCMTK's encoders (one fragment a frame).
std::vector<std::vector<std::uint8_t>> three_streams(const Image& noise, E_TransferSyntax xfer) {
  if (xfer == EXS_JPEGProcess1) {
    const std::size_t frame_bytes = noise.pixels.size() / 3;
    return {turbo(noise.pixels.data(), noise), turbo(noise.pixels.data() + frame_bytes, noise),
            turbo(noise.pixels.data() + 2 * frame_bytes, noise)};
  }
  Image source = noise;
  // CharLS, inside DCMTK, decodes some streams of full 8-bit noise differently from run to run (as
  // the memory it is given lies): six bits of noise keep its streams out of that.
  if (xfer == EXS_JPEGLSLossless)
    for (auto& v : source.pixels) v &= 0x3f;
  auto file = fixtures::make_file(source);
  DcmDataset& ds = *file->getDataset();
  EXPECT_TRUE(ds.chooseRepresentation(xfer, nullptr).good());
  DcmElement* element = nullptr;
  EXPECT_TRUE(ds.findAndGetElement(DCM_PixelData, element).good());
  const DcmRepresentationParameter* param = nullptr;
  E_TransferSyntax current = EXS_Unknown;
  auto* pixel_data = static_cast<DcmPixelData*>(element);
  pixel_data->getCurrentRepresentationKey(current, param);
  DcmPixelSequence* sequence = nullptr;
  EXPECT_TRUE(pixel_data->getEncapsulatedRepresentation(xfer, param, sequence).good());
  std::vector<std::vector<std::uint8_t>> streams;
  for (unsigned long i = 1; sequence && i < sequence->card(); ++i) {
    DcmPixelItem* item = nullptr;
    Uint8* bytes = nullptr;
    EXPECT_TRUE(sequence->getItem(item, i).good() && item->getUint8Array(bytes).good());
    streams.emplace_back(bytes, bytes + item->getLength());
    // DCMTK's JPEG-LS encoder leaves what follows the end marker unset (seen non-zero in the
    // Windows build); a file as written holds one zero pad byte there at most.
    auto& s = streams.back();
    for (std::size_t end = s.size(); end >= 2 && end + 4 >= s.size(); --end) {
      if (s[end - 2] == 0xFF && s[end - 1] == 0xD9) {
        s.resize(end);
        if (s.size() % 2) s.push_back(0);
        break;
      }
    }
  }
  EXPECT_EQ(streams.size(), 3u);
  return streams;
}

// A data set of `frames` frames in memory, frame f holding stream f % 3, each frame in `pieces`
// fragments (all of two bytes but the last), with a filled offset table or an empty one.
std::unique_ptr<DcmFileFormat> many_fragments(const Image& noise, E_TransferSyntax xfer,
                                              const std::vector<std::vector<std::uint8_t>>& streams,
                                              long frames, long pieces, bool offset_table) {
  Image header = noise;
  header.frames = static_cast<int>(frames);  // Number of Frames; the pixel data is replaced
  auto file = fixtures::make_file(header);
  auto sequence = std::make_unique<DcmPixelSequence>(DcmTag(DCM_PixelData, EVR_OB));
  auto* table = new DcmPixelItem(DcmTag(DCM_Item, EVR_OB));
  sequence->insert(table);
  std::vector<Uint32> offsets;
  Uint32 position = 0;
  const DcmTag item_tag(DCM_Item, EVR_OB);
  for (long f = 0; f < frames; ++f) {
    offsets.push_back(position);
    std::vector<std::uint8_t> stream = streams[static_cast<std::size_t>(f % 3)];
    if (stream.size() % 2) stream.push_back(0);
    EXPECT_GE(stream.size(), static_cast<std::size_t>(2 * pieces));
    std::size_t at = 0;
    for (long k = 0; k < pieces; ++k) {
      const std::size_t length = k + 1 < pieces ? 2 : stream.size() - at;
      auto* fragment = new DcmPixelItem(item_tag);
      fragment->putUint8Array(stream.data() + at, static_cast<Uint32>(length));
      sequence->insert(fragment);
      at += length;
      position += static_cast<Uint32>(8 + length);
    }
  }
  if (offset_table) {
    // Little endian, as stored.
    std::vector<Uint8> bytes;
    for (Uint32 offset : offsets)
      for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<Uint8>(offset >> shift));
    table->putUint8Array(bytes.data(), static_cast<Uint32>(bytes.size()));
  }
  auto* pixel_data = new DcmPixelData(DCM_PixelData);
  pixel_data->putOriginalRepresentation(xfer, nullptr, sequence.release());
  file->getDataset()->insert(pixel_data, OFTrue);
  return file;
}

}  // namespace

TEST_F(DicomFrames, FragmentCountsUpToAMillionGiveEveryFrameItsOwnFragments) {
  const Image noise = noise_frames(48);
  struct FragmentCase {
    const char* name;
    E_TransferSyntax xfer;
    long frames;
    long pieces;  // fragments a frame
    bool offset_table;
  };
  const FragmentCase cases[] = {
      {"one_fragment", EXS_JPEGProcess1, 1, 1, false},
      {"three_frames_with_a_table", EXS_JPEGProcess1, 3, 1, true},
      {"one_frame_in_a_thousand_fragments", EXS_JPEGProcess1, 1, 1000, false},
      {"a_million_fragments_in_a_thousand_frames", EXS_JPEGProcess1, 1000, 1000, true},
      {"lossless_twenty_thousand_frames", EXS_JPEGProcess14SV1, 20000, 1, false},
      {"lossless_frames_in_three_fragments", EXS_JPEGProcess14SV1, 4, 3, true},
      {"jpeg_ls_frames_in_two_fragments_without_a_table", EXS_JPEGLSLossless, 4, 2, false},
  };
  for (const FragmentCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto streams = three_streams(noise, c.xfer);
    // What each stream decodes to, from a data set of three frames of one fragment each.
    const auto reference_file = many_fragments(noise, c.xfer, streams, 3, 1, false);
    const FrameDecoder reference(*reference_file->getDataset());

    const auto file = many_fragments(noise, c.xfer, streams, c.frames, c.pieces, c.offset_table);
    const FrameDecoder decoder(*file->getDataset());
    ASSERT_EQ(decoder.frame_count(), c.frames);
    for (const long f : {0L, c.frames / 2, c.frames - 1}) {
      SCOPED_TRACE(f);
      EXPECT_EQ(decoder.decode(f).data, reference.decode(f % 3).data);
    }
  }
}

TEST_F(DicomFrames, FrameTableAndDecodingTakeTimeInTheFragmentCountNotItsSquare) {
  // Each fragment used to be reached from the start of the sequence when the frame table was
  // made (60,000 fragments took 15 s), and DCMTK's decoders reached each frame's fragment so too.
  const Image noise = noise_frames(8);
  using sonobrix::test_support::grows_linearly;
  using sonobrix::test_support::seconds_of;
  const auto baseline = three_streams(noise, EXS_JPEGProcess1);
  const auto frame_table = [&](long n) {
    const auto file = many_fragments(noise, EXS_JPEGProcess1, baseline, n, 1, false);
    return seconds_of([&] {
      const FrameDecoder decoder(*file->getDataset());
      EXPECT_EQ(decoder.frame_count(), n);
      decoder.decode(n - 1);
    });
  };
  EXPECT_TRUE(grows_linearly(frame_table, 15000));
  // The 48 x 48 frames of the fragment table test: DCMTK's JPEG-LS decoder, as built for Windows,
  // refuses one of the 8 x 8 streams its encoder makes ("Too much compressed data").
  const Image larger = noise_frames(48);
  for (const E_TransferSyntax xfer : {EXS_JPEGProcess14SV1, EXS_JPEGLSLossless}) {
    SCOPED_TRACE(DcmXfer(xfer).getXferName());
    const Image& noise = larger;
    const auto streams = three_streams(noise, xfer);
    const auto every_frame = [&](long n) {
      const auto file = many_fragments(noise, xfer, streams, n, 1, false);
      const FrameDecoder decoder(*file->getDataset());
      return seconds_of([&] {
        Frame frame;
        DecodeState state;
        const Window whole{0, 0, noise.columns, noise.rows};
        for (long f = 0; f < n; ++f) decoder.decode(f, whole, frame, state);
      });
    };
    EXPECT_TRUE(grows_linearly(every_frame, 5000));
  }
}

TEST(DicomEncapsulation, OffsetTableAndItemsForThreeFramesWithOddLengthsPadded) {
  const std::vector<std::vector<std::uint8_t>> streams = {{1, 2, 3}, {4, 5, 6, 7}, {8, 9, 10, 11, 12}};
  Encapsulator encapsulator(streams.size());
  // Frames come in any order when several threads encode them.
  for (std::size_t i = streams.size(); i-- > 0;) encapsulator.set(i, streams[i].data(), streams[i].size());
  auto file = fixtures::make_file(grey_image(3));
  auto* pixel_data = new DcmPixelData(DCM_PixelData);
  pixel_data->putOriginalRepresentation(EXS_JPEGProcess1, nullptr, encapsulator.finish().release());
  file->getDataset()->insert(pixel_data, OFTrue);
  QTemporaryDir dir;
  const std::string p = dir.filePath("e.dcm").toStdString();
  ASSERT_TRUE(file->saveFile(p.c_str(), EXS_JPEGProcess1).good());
  const std::vector<std::uint8_t> bytes = fixtures::read_bytes(p);
  const std::vector<std::uint8_t> want = {
      0xE0, 0x7F, 0x10, 0x00, 'O', 'B', 0,  0, 0xFF, 0xFF, 0xFF, 0xFF,  // Pixel Data, undefined length
      0xFE, 0xFF, 0x00, 0xE0, 12,  0,   0,  0, 0,    0,    0,    0,    12,   0,    0,    0,    24, 0,
      0,    0,                                                       // offset table
      0xFE, 0xFF, 0x00, 0xE0, 4,   0,   0,  0, 1,    2,    3,    0,  // odd: padded
      0xFE, 0xFF, 0x00, 0xE0, 4,   0,   0,  0, 4,    5,    6,    7,    0xFE, 0xFF, 0x00, 0xE0, 6,  0,
      0,    0,    8,    9,    10,  11,  12, 0, 0xFE, 0xFF, 0xDD, 0xE0, 0,    0,    0,    0,  // sequence
                                                                                             // delimitation
  };
  ASSERT_GE(bytes.size(), want.size());
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.end() - static_cast<long>(want.size()), bytes.end()), want);
}

TEST(DicomNames, AttributeAndUidNamesOfTheStandard) {
  EXPECT_EQ(tag_name(0x0010, 0x0010), "Patient's Name");
  EXPECT_EQ(tag_name(0x0028, 0x0101), "Bits Stored");
  EXPECT_EQ(tag_name(0x0018, 0x6011), "Sequence of Ultrasound Regions");
  EXPECT_EQ(tag_name(0x6002, 0x3000), "Overlay Data");  // repeating group
  EXPECT_EQ(tag_name(0x0009, 0x0010), "");
  EXPECT_EQ(uid_name("1.2.840.10008.1.2.1"), "Explicit VR Little Endian");
  EXPECT_EQ(uid_name(std::string_view("1.2.840.10008.1.2.4.50\0", 23)), "JPEG Baseline (Process 1)");
  EXPECT_EQ(uid_name("1.2.3.4"), "");
}
