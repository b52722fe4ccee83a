// DICOM image fixtures made by code for the frame decoding and conversion tests: small images in
// every transfer syntax and colour model the decoder meets, written with DCMTK's encoders (and
// OpenJPEG's for JPEG 2000).
#pragma once

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcrleerg.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcvrus.h>
#include <dcmtk/dcmimage/diregist.h>  // colour support for the JPEG encoder
#include <dcmtk/dcmjpeg/djencode.h>
#include <dcmtk/dcmjpls/djencode.h>
#include <openjpeg.h>

#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dicom/codecs.h"
#include "dicom/encapsulate.h"
#include "dicom/jpeg_codec.h"

namespace fixtures {

inline void register_all_codecs() {
  static std::once_flag once;
  std::call_once(once, [] {
    sonobrix::dicom::register_codecs();
    DJEncoderRegistration::registerCodecs();
    DJLSEncoderRegistration::registerCodecs();
    DcmRLEEncoderRegistration::registerCodecs();
    // As the program's decoders are: handed back before the library's codec list goes at exit.
    std::atexit([] {
      DcmRLEEncoderRegistration::cleanup();
      DJLSEncoderRegistration::cleanup();
      DJEncoderRegistration::cleanup();
    });
  });
}

// An image as the tests describe it: the samples of every frame in the order they are stored
// uncompressed (16-bit samples in machine order).
struct Image {
  int rows = 16;
  int columns = 20;
  int spp = 1;
  int bits_allocated = 8;
  int bits_stored = 8;
  int frames = 1;
  int planar = 0;
  std::string photometric = "MONOCHROME2";
  bool number_of_frames = true;  // write (0028,0008)
  std::vector<std::uint8_t> pixels;
};

// Smooth patterns, so that lossy JPEG stays close to them.
inline int grey_value(int frame, int y, int x) {
  return static_cast<int>(128 + 90 * std::sin(x / 5.0 + frame) * std::cos(y / 7.0));
}
inline void rgb_value(int frame, int y, int x, int rows, int columns, std::uint8_t* rgb) {
  rgb[0] = static_cast<std::uint8_t>(40 + x * 160 / columns);
  rgb[1] = static_cast<std::uint8_t>(30 + y * 180 / rows);
  rgb[2] = static_cast<std::uint8_t>(60 + 30 * frame);
}

// Interleaved samples of `frames` frames: grey (spp 1, 8 or 16 bits) or RGB (spp 3, 8 bits).
inline std::vector<std::uint8_t> interleaved(int frames, int rows, int columns, int spp, int bits) {
  std::vector<std::uint8_t> out;
  for (int f = 0; f < frames; ++f) {
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < columns; ++x) {
        if (spp == 3) {
          std::uint8_t rgb[3];
          rgb_value(f, y, x, rows, columns, rgb);
          out.insert(out.end(), rgb, rgb + 3);
        } else if (bits == 16) {
          const std::uint16_t v = static_cast<std::uint16_t>(grey_value(f, y, x) * 13 + 7);  // 12 bits used
          std::uint8_t b[2];
          std::memcpy(b, &v, 2);
          out.insert(out.end(), b, b + 2);
        } else {
          out.push_back(static_cast<std::uint8_t>(grey_value(f, y, x)));
        }
      }
    }
  }
  return out;
}

// Grey frames (8 bits, or 16 bits of which 12 are used) and RGB frames of the smooth patterns.
inline Image grey_image(int frames, int bits = 8, const char* photometric = "MONOCHROME2") {
  Image i;
  i.frames = frames;
  i.bits_allocated = bits;
  i.bits_stored = bits == 16 ? 12 : 8;
  i.photometric = photometric;
  i.pixels = interleaved(frames, i.rows, i.columns, 1, bits);
  return i;
}

inline Image rgb_image(int frames) {
  Image i;
  i.frames = frames;
  i.spp = 3;
  i.photometric = "RGB";
  i.pixels = interleaved(frames, i.rows, i.columns, 3, 8);
  return i;
}

// The same frames colour-by-plane.
inline std::vector<std::uint8_t> to_planar(const std::vector<std::uint8_t>& rgb, int frames, int rows,
                                           int columns) {
  std::vector<std::uint8_t> out(rgb.size());
  const std::size_t pixels = static_cast<std::size_t>(rows) * columns;
  for (int f = 0; f < frames; ++f) {
    for (std::size_t i = 0; i < pixels; ++i) {
      for (int c = 0; c < 3; ++c) out[f * pixels * 3 + c * pixels + i] = rgb[f * pixels * 3 + i * 3 + c];
    }
  }
  return out;
}

inline std::string new_uid(const char* root = SITE_INSTANCE_UID_ROOT) {
  char uid[100];
  return dcmGenerateUniqueIdentifier(uid, root);
}

// A data set with the identifying attributes an ultrasound file carries, and the image.
inline std::unique_ptr<DcmFileFormat> make_file(const Image& image) {
  auto file = std::make_unique<DcmFileFormat>();
  DcmDataset& ds = *file->getDataset();
  ds.putAndInsertString(DCM_SOPClassUID,
                        image.frames > 1 ? UID_UltrasoundMultiframeImageStorage : UID_UltrasoundImageStorage);
  ds.putAndInsertString(DCM_SOPInstanceUID, new_uid().c_str());
  ds.putAndInsertString(DCM_StudyInstanceUID, new_uid(SITE_STUDY_UID_ROOT).c_str());
  ds.putAndInsertString(DCM_SeriesInstanceUID, new_uid(SITE_SERIES_UID_ROOT).c_str());
  ds.putAndInsertString(DCM_ImageType, "ORIGINAL\\PRIMARY\\ABDOMINAL\\0001");
  ds.putAndInsertString(DCM_Modality, "US");
  ds.putAndInsertString(DCM_PatientName, "Doe^Jane");
  ds.putAndInsertString(DCM_PatientID, "PID-4711");
  ds.putAndInsertString(DCM_StudyDate, "20240102");
  ds.putAndInsertUint16(DCM_SamplesPerPixel, static_cast<Uint16>(image.spp));
  ds.putAndInsertString(DCM_PhotometricInterpretation, image.photometric.c_str());
  if (image.spp > 1) ds.putAndInsertUint16(DCM_PlanarConfiguration, static_cast<Uint16>(image.planar));
  if (image.number_of_frames) ds.putAndInsertString(DCM_NumberOfFrames, std::to_string(image.frames).c_str());
  ds.putAndInsertUint16(DCM_Rows, static_cast<Uint16>(image.rows));
  ds.putAndInsertUint16(DCM_Columns, static_cast<Uint16>(image.columns));
  ds.putAndInsertUint16(DCM_BitsAllocated, static_cast<Uint16>(image.bits_allocated));
  ds.putAndInsertUint16(DCM_BitsStored, static_cast<Uint16>(image.bits_stored));
  ds.putAndInsertUint16(DCM_HighBit, static_cast<Uint16>(image.bits_stored - 1));
  ds.putAndInsertUint16(DCM_PixelRepresentation, 0);
  if (image.bits_allocated == 16) {
    ds.putAndInsertUint16Array(DCM_PixelData, reinterpret_cast<const Uint16*>(image.pixels.data()),
                               static_cast<unsigned long>(image.pixels.size() / 2));
  } else {
    ds.putAndInsertUint8Array(DCM_PixelData, image.pixels.data(),
                              static_cast<unsigned long>(image.pixels.size()));
  }
  return file;
}

inline bool save(DcmFileFormat& file, const std::string& path, E_TransferSyntax xfer) {
  register_all_codecs();
  DcmDataset& ds = *file.getDataset();
  if (DcmXfer(xfer).isEncapsulated() && ds.chooseRepresentation(xfer, nullptr).bad()) return false;
  return file.saveFile(path.c_str(), xfer).good();
}

// Replaces the pixel data with the given compressed streams, one fragment per frame.
inline void put_encapsulated(DcmFileFormat& file, E_TransferSyntax xfer,
                             std::vector<std::vector<std::uint8_t>> streams, bool split_first = false) {
  auto sequence = std::make_unique<DcmPixelSequence>(DcmTag(DCM_PixelData, EVR_OB));
  sequence->insert(new DcmPixelItem(DcmTag(DCM_Item, EVR_OB)));  // empty offset table
  for (std::size_t i = 0; i < streams.size(); ++i) {
    auto& s = streams[i];
    if (s.size() % 2) s.push_back(0);
    // Optionally spread the first frame over two fragments, as some devices do.
    const std::size_t cut = (split_first && i == 0) ? (s.size() / 4) * 2 : s.size();
    auto* a = new DcmPixelItem(DcmTag(DCM_Item, EVR_OB));
    a->putUint8Array(s.data(), static_cast<Uint32>(cut));
    sequence->insert(a);
    if (cut < s.size()) {
      auto* b = new DcmPixelItem(DcmTag(DCM_Item, EVR_OB));
      b->putUint8Array(s.data() + cut, static_cast<Uint32>(s.size() - cut));
      sequence->insert(b);
    }
  }
  auto* pixel_data = new DcmPixelData(DCM_PixelData);
  pixel_data->putOriginalRepresentation(xfer, nullptr, sequence.release());
  file.getDataset()->insert(pixel_data, OFTrue);
}

// How encode_j2k lays out a codestream: one tile, or tiles of `tile_columns` x `tile_rows`; one
// tile-part a tile, or one for each resolution level (TNsot = `resolutions`). A tile of one row
// holds one resolution level only.
struct J2kLayout {
  int tile_columns = 0, tile_rows = 0;  // 0: the whole image is one tile
  int resolutions = 3;
  bool tile_part_per_resolution = false;
};

// A lossless JPEG 2000 codestream of interleaved samples (8 or 16 bits), with the reversible
// colour transform for three components.
inline std::vector<std::uint8_t> encode_j2k(const std::uint8_t* samples, int rows, int columns,
                                            int components, int precision, bool irreversible = false,
                                            const J2kLayout& layout = {}) {
  std::vector<opj_image_cmptparm_t> params(static_cast<std::size_t>(components));
  for (auto& p : params) {
    std::memset(&p, 0, sizeof p);
    p.dx = p.dy = 1;
    p.w = static_cast<OPJ_UINT32>(columns);
    p.h = static_cast<OPJ_UINT32>(rows);
    p.prec = static_cast<OPJ_UINT32>(precision);
    p.sgnd = 0;
  }
  opj_image_t* image = opj_image_create(static_cast<OPJ_UINT32>(components), params.data(),
                                        components == 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY);
  image->x1 = static_cast<OPJ_UINT32>(columns);
  image->y1 = static_cast<OPJ_UINT32>(rows);
  const std::size_t pixels = static_cast<std::size_t>(rows) * columns;
  for (int c = 0; c < components; ++c) {
    for (std::size_t i = 0; i < pixels; ++i) {
      if (precision > 8) {
        std::uint16_t v;
        std::memcpy(&v, samples + (i * components + c) * 2, 2);
        image->comps[c].data[i] = v;
      } else {
        image->comps[c].data[i] = samples[i * components + c];
      }
    }
  }
  opj_cparameters_t cp;
  opj_set_default_encoder_parameters(&cp);
  cp.tcp_mct = components == 3 ? 1 : 0;
  cp.numresolution = layout.resolutions;
  if (layout.tile_columns > 0) {
    cp.tile_size_on = OPJ_TRUE;
    cp.cp_tdx = layout.tile_columns;
    cp.cp_tdy = layout.tile_rows;
  }
  if (layout.tile_part_per_resolution) {
    cp.tp_on = 1;
    cp.tp_flag = 'R';
  }
  if (irreversible) {  // the 9/7 wavelet, compressed 4:1
    cp.irreversible = 1;
    cp.tcp_numlayers = 1;
    cp.tcp_rates[0] = 4.0f;
    cp.cp_disto_alloc = 1;
  }
  opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
  opj_setup_encoder(codec, &cp, image);
  struct Out {
    std::vector<std::uint8_t> bytes;
    std::size_t pos = 0;
  } out;
  opj_stream_t* stream = opj_stream_create(1 << 16, OPJ_FALSE);
  opj_stream_set_user_data(stream, &out, nullptr);
  opj_stream_set_write_function(stream, [](void* buffer, OPJ_SIZE_T n, void* user) -> OPJ_SIZE_T {
    auto* o = static_cast<Out*>(user);
    if (o->bytes.size() < o->pos + n) o->bytes.resize(o->pos + n);
    std::memcpy(o->bytes.data() + o->pos, buffer, n);
    o->pos += n;
    return n;
  });
  opj_stream_set_skip_function(stream, [](OPJ_OFF_T n, void* user) -> OPJ_OFF_T {
    auto* o = static_cast<Out*>(user);
    o->pos += static_cast<std::size_t>(n);
    if (o->bytes.size() < o->pos) o->bytes.resize(o->pos);
    return n;
  });
  opj_stream_set_seek_function(stream, [](OPJ_OFF_T n, void* user) -> OPJ_BOOL {
    static_cast<Out*>(user)->pos = static_cast<std::size_t>(n);
    return OPJ_TRUE;
  });
  const bool ok = opj_start_compress(codec, image, stream) && opj_encode(codec, stream) &&
                  opj_end_compress(codec, stream);
  opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  opj_image_destroy(image);
  return ok ? out.bytes : std::vector<std::uint8_t>{};
}

// A baseline JPEG stream of interleaved 8-bit samples written by libjpeg alone (YCbCr 4:2:0 for
// three components), with a restart marker after every `restart_interval` MCUs (0: none).
inline std::vector<std::uint8_t> encode_jpeg(const std::uint8_t* samples, int rows, int columns,
                                             int components, int quality, unsigned restart_interval = 0) {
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
  cinfo.restart_interval = restart_interval;
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row =
        const_cast<JSAMPROW>(samples + cinfo.next_scanline * static_cast<std::size_t>(columns) * components);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<std::uint8_t> out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

// Where the entropy-coded data of a JPEG stream's first scan starts: after its SOS segment (0
// when there is none).
inline std::size_t scan_data(const std::vector<std::uint8_t>& stream) {
  for (std::size_t i = 2; i + 3 < stream.size(); i += 2 + (stream[i + 2] << 8 | stream[i + 3])) {
    if (stream[i + 1] == 0xDA) return i + 2 + (stream[i + 2] << 8 | stream[i + 3]);
  }
  return 0;
}

// An RLE Lossless frame of interleaved samples (`bytes` 1 or 2 per sample, machine order),
// written with literal runs only: the 64-byte header, then one segment per byte of each sample,
// most significant byte first.
inline std::vector<std::uint8_t> encode_rle(const std::uint8_t* samples, int rows, int columns, int spp,
                                            int bytes) {
  const std::size_t pixels = static_cast<std::size_t>(rows) * columns;
  const int segments = spp * bytes;
  std::vector<std::uint8_t> out(64, 0);
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) out[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
  };
  put32(0, static_cast<std::uint32_t>(segments));
  for (int s = 0; s < segments; ++s) {
    put32(4 + 4 * static_cast<std::size_t>(s), static_cast<std::uint32_t>(out.size()));
    const int sample = s / bytes;
    const int shift = 8 * (bytes - 1 - s % bytes);
    for (std::size_t i = 0; i < pixels; i += 128) {
      const std::size_t run = std::min<std::size_t>(128, pixels - i);
      out.push_back(static_cast<std::uint8_t>(run - 1));
      for (std::size_t k = i; k < i + run; ++k) {
        std::uint16_t v = 0;
        std::memcpy(&v, samples + (k * spp + sample) * bytes, static_cast<std::size_t>(bytes));
        out.push_back(static_cast<std::uint8_t>(v >> shift));
      }
    }
  }
  return out;
}

// Overwrites the VR bytes of element `tag` in a file written in explicit VR little endian, as a
// damaged file has them (e.g. "iS" for Number of Frames). Returns false when the tag is not found.
inline bool set_vr_bytes(const std::string& path, const DcmTagKey& tag, const char* vr) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const char key[] = {static_cast<char>(tag.getGroup() & 0xFF), static_cast<char>(tag.getGroup() >> 8),
                      static_cast<char>(tag.getElement() & 0xFF), static_cast<char>(tag.getElement() >> 8)};
  const std::size_t at = bytes.find(std::string(key, 4), 132);
  if (at == std::string::npos) return false;
  file.seekp(static_cast<std::streamoff>(at + 4));
  file.write(vr, 2);
  return static_cast<bool>(file);
}

// A file of one baseline JPEG frame whose attributes and frame header (SOF0) declare `rows` x
// `columns` of 1 or 3 samples, while its stream holds a 16 x 20 image: a few KB that declare a
// frame of any size.
inline std::unique_ptr<DcmFileFormat> jpeg_file_declaring(int rows, int columns, int components) {
  Image image = components == 3 ? rgb_image(1) : grey_image(1);
  auto stream =
      sonobrix::dicom::jpeg_encode8(image.pixels.data(), image.rows, image.columns,
                                    static_cast<std::size_t>(image.columns) * components, components, 90);
  for (std::size_t i = 2; i + 8 < stream.size(); ++i) {
    if (stream[i] == 0xFF && stream[i + 1] == 0xC0) {
      stream[i + 5] = static_cast<std::uint8_t>(rows >> 8);
      stream[i + 6] = static_cast<std::uint8_t>(rows);
      stream[i + 7] = static_cast<std::uint8_t>(columns >> 8);
      stream[i + 8] = static_cast<std::uint8_t>(columns);
      break;
    }
  }
  image.rows = rows;
  image.columns = columns;
  if (components == 3) image.photometric = "YBR_FULL_422";
  auto file = make_file(image);
  put_encapsulated(*file, EXS_JPEGProcess1, {stream});
  return file;
}

inline std::vector<std::uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace fixtures
