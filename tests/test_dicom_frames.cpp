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
                                        int components, int quality, int h, int v) {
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
  };
  std::vector<Stream> streams;
  for (int components : {1, 3}) {
    for (const auto& [h, v] : {std::pair{1, 1}, {2, 1}, {1, 2}, {2, 2}, {4, 1}})
      streams.push_back({components, h, v});
  }
  JpegDecoder kept;  // one for every frame, as a conversion thread keeps it
  for (const Stream& st : streams) {
    const std::string name =
        (st.components == 1 ? "grey " : "colour ") + std::to_string(st.h) + "x" + std::to_string(st.v);
    SCOPED_TRACE(name);
    const auto stream =
        plain_libjpeg(noise(rows, columns, st.components, 7), rows, columns, st.components, 90, st.h, st.v);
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

TEST_F(DicomFrames, JpegDataThatEndsEarlyIsTheFramesDamageAndStrayBytesOnlyANote) {
  const Image image = [] {
    Image i = grey_image(1);
    i.rows = 64;
    i.columns = 80;
    i.pixels = fixtures::interleaved(1, i.rows, i.columns, 1, 8);
    return i;
  }();
  const auto clean = fixtures::encode_jpeg(image.pixels.data(), image.rows, image.columns, 1, 90);
  // Three bytes between the JFIF segment and the next marker.
  ASSERT_EQ(clean[3], 0xE0);
  auto stray = clean;
  stray.insert(stray.begin() + 4 + (clean[4] << 8 | clean[5]), {0x12, 0x34, 0x56});
  struct WarningCase {
    const char* name;
    std::vector<std::uint8_t> stream;
    const char* damage;
    const char* note;
  };
  const WarningCase cases[] = {
      {"whole", clean, "", ""},
      {"cut_short", std::vector<std::uint8_t>(clean.begin(), clean.begin() + clean.size() * 6 / 10),
       "Premature end of JPEG file", ""},
      {"bytes_before_a_marker", stray, "", "Corrupt JPEG data: 3 extraneous bytes before marker 0xdb"},
      {"no_end_marker", std::vector<std::uint8_t>(clean.begin(), clean.end() - 2), "",
       "Premature end of JPEG file"},
  };
  std::vector<std::uint8_t> clean_samples(image.pixels.size());
  jpeg_decode8(clean.data(), clean.size(), JpegColour::Ycbcr, image.rows, image.columns, 1,
               clean_samples.data());
  const Window top{0, 0, image.columns, 8};  // above the damage: the rest is still read through
  DecodeState state;                         // kept from case to case
  for (const WarningCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = fixtures::make_file(image);
    fixtures::put_encapsulated(*file, EXS_JPEGProcess1, {c.stream});
    const FrameDecoder decoder(*file->getDataset());
    Frame frame;
    for (const Window& window : {top, Window{0, 0, image.columns, image.rows}}) {
      decoder.decode(0, window, frame, state);
      EXPECT_EQ(state.warnings.damage, c.damage);
      EXPECT_EQ(state.warnings.note, c.note);
    }
    EXPECT_EQ(frame.data == clean_samples, *c.damage == '\0');  // a note changes no sample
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
  for (const E_TransferSyntax xfer : {EXS_JPEGProcess14SV1, EXS_JPEGLSLossless}) {
    SCOPED_TRACE(DcmXfer(xfer).getXferName());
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
