#include "dicom/j2k_codec.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "dicom/frames.h"

namespace sonobrix::dicom {
namespace {

struct MemoryStream {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos;
};

OPJ_SIZE_T read_fn(void* buffer, OPJ_SIZE_T bytes, void* user) {
  auto* s = static_cast<MemoryStream*>(user);
  if (s->pos >= s->size) return static_cast<OPJ_SIZE_T>(-1);
  const std::size_t n = std::min<std::size_t>(bytes, s->size - s->pos);
  std::memcpy(buffer, s->data + s->pos, n);
  s->pos += n;
  return n;
}

OPJ_OFF_T skip_fn(OPJ_OFF_T bytes, void* user) {
  auto* s = static_cast<MemoryStream*>(user);
  if (bytes < 0) {
    const std::size_t back = std::min<std::size_t>(static_cast<std::size_t>(-bytes), s->pos);
    s->pos -= back;
    return -static_cast<OPJ_OFF_T>(back);
  }
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(bytes), s->size - s->pos);
  s->pos += n;
  return static_cast<OPJ_OFF_T>(n);
}

OPJ_BOOL seek_fn(OPJ_OFF_T pos, void* user) {
  auto* s = static_cast<MemoryStream*>(user);
  if (pos < 0 || static_cast<std::size_t>(pos) > s->size) return OPJ_FALSE;
  s->pos = static_cast<std::size_t>(pos);
  return OPJ_TRUE;
}

void on_opj_error(const char* msg, void* user) {
  auto* text = static_cast<std::string*>(user);
  if (text->empty()) {
    *text = msg;
    while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
  }
}

void on_opj_quiet(const char*, void*) {}

std::uint32_t be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// The codestream of a J2K stream or of a JP2 file's contiguous codestream box.
std::pair<const std::uint8_t*, std::size_t> codestream_of(const std::uint8_t* data, std::size_t size) {
  if (size >= 4 && data[0] == 0xFF && data[1] == 0x4F) return {data, size};
  std::size_t offset = 0;
  while (offset + 8 <= size) {
    const std::uint64_t length = be32(data + offset);
    const std::uint32_t type = be32(data + offset + 4);
    std::size_t header = 8;
    std::uint64_t box = length;
    if (length == 1) {
      if (offset + 16 > size) break;
      box = static_cast<std::uint64_t>(be32(data + offset + 8)) << 32 | be32(data + offset + 12);
      header = 16;
    } else if (length == 0) {
      box = size - offset;
    }
    if (box < header || box > size - offset) break;
    if (type == 0x6A703263)
      return {data + offset + header, static_cast<std::size_t>(box) - header};  // "jp2c"
    offset += static_cast<std::size_t>(box);
  }
  throw DicomError("JPEG 2000 frame has no codestream");
}

// Compares the codestream's image and tile header (SIZ) with the attributes, before OpenJPEG
// allocates anything from it; returns the codestream.
std::pair<const std::uint8_t*, std::size_t> check_siz(const std::uint8_t* data, std::size_t size,
                                                      const ImageAttributes& image) {
  const auto [p, n] = codestream_of(data, size);
  if (n < 42 || p[0] != 0xFF || p[1] != 0x4F || p[2] != 0xFF || p[3] != 0x51) {
    throw DicomError("JPEG 2000 frame does not start with an image header");
  }
  const std::uint32_t x = be32(p + 8), y = be32(p + 12), x0 = be32(p + 16), y0 = be32(p + 20);
  const unsigned components = static_cast<unsigned>(p[40]) << 8 | p[41];
  if (x0 > x || y0 > y || n < 42 + 3 * static_cast<std::size_t>(components)) {
    throw DicomError("JPEG 2000 frame has a damaged image header");
  }
  int precision = 0;
  bool subsampled = false;
  for (unsigned c = 0; c < components; ++c) {
    const std::uint8_t* s = p + 42 + 3 * c;
    precision = std::max(precision, (s[0] & 0x7F) + 1);
    subsampled = subsampled || s[1] != 1 || s[2] != 1;
  }
  if (x - x0 != static_cast<std::uint32_t>(image.columns) ||
      y - y0 != static_cast<std::uint32_t>(image.rows) ||
      components != static_cast<unsigned>(image.samples_per_pixel) || precision > image.bits_allocated ||
      subsampled) {
    throw DicomError("JPEG 2000 frame does not match the image attributes (" + std::to_string(x - x0) + "x" +
                     std::to_string(y - y0) + ", " + std::to_string(components) + " components, " +
                     std::to_string(precision) + " bits" + (subsampled ? ", subsampled" : "") + ")");
  }
  return {p, n};
}

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

std::string tile_text(std::size_t tile, std::size_t tiles) {
  return "tile " + std::to_string(tile + 1) + " of " + std::to_string(tiles);
}

// What the tile-parts of a codestream say, read from their markers alone.
struct TileCheck {
  // What they lack against what the headers declare: a tile without any tile-part, a tile with
  // fewer tile-parts than its SOT markers say (TNsot). Empty when nothing is missing, or when the
  // headers are too broken to tell (OpenJPEG refuses those).
  std::string damage;
  // Where the data ends inside a tile-part (its SOT says it is longer than the bytes that are
  // there); empty when it does not.
  std::string cut;
  // False when OpenJPEG fails a window that a decoding of the whole frame gets through: several
  // tiles, the last tile-part of which runs to the end of the codestream (Psot 0).
  bool window_decodes = true;
};

// OpenJPEG decodes a frame with a tile missing or short of tile-parts without a word (a tile
// without data comes out black, an incomplete one from the tile-parts it has), and a window of it
// decodes or fails by whether the window touches such a tile; data that ends inside a tile-part
// fails the whole frame and a window with different errors. Its codestream index cannot tell:
// opj_get_cstr_index gives nothing at all once a tile has no tile-part.
TileCheck check_tiles(const std::uint8_t* p, std::size_t n) {
  // SIZ: the image's and the tiles' size and offset (checked to be there by check_siz).
  const std::uint64_t x = be32(p + 8), y = be32(p + 12), x0 = be32(p + 16), y0 = be32(p + 20);
  const std::uint64_t tile_w = be32(p + 24), tile_h = be32(p + 28), tile_x0 = be32(p + 32),
                      tile_y0 = be32(p + 36);
  if (tile_w == 0 || tile_h == 0 || tile_x0 > x0 || tile_y0 > y0 || tile_x0 + tile_w <= x0 ||
      tile_y0 + tile_h <= y0) {
    return {};
  }
  const std::uint64_t across = (x - tile_x0 + tile_w - 1) / tile_w,
                      down = (y - tile_y0 + tile_h - 1) / tile_h;
  if (across == 0 || down == 0 || across * down > 65535) return {};  // the most Isot can number
  const auto tiles = static_cast<std::size_t>(across * down);

  // The main header's marker segments, up to the first tile-part.
  std::size_t at = 2;
  while (at + 4 <= n && be16(p + at) != 0xFF90) {
    if (p[at] != 0xFF) return {};
    at += 2 + be16(p + at + 2);
  }
  struct Tile {
    std::uint16_t parts = 0;     // tile-parts present
    std::uint16_t declared = 0;  // TNsot, 0 when no SOT of the tile gives it
  };
  std::vector<Tile> seen(tiles);
  TileCheck check;
  while (at + 2 <= n && be16(p + at) == 0xFF90) {
    if (at + 12 > n) {
      check.cut = "its data ends inside a tile-part header";
      break;
    }
    const std::size_t tile = be16(p + at + 4);
    const std::uint32_t length = be32(p + at + 6);  // Psot: from the SOT marker to the next tile-part
    if (tile >= tiles) return {};
    Tile& t = seen[tile];
    if (t.parts < 0xFFFF) ++t.parts;
    if (p[at + 11] != 0) t.declared = p[at + 11];
    if (length == 0) {  // the last tile-part, up to the end of the codestream
      check.window_decodes = tiles == 1;
      break;
    }
    if (length > n - at) {
      check.cut = "its data ends inside " + tile_text(tile, tiles) + " (" + std::to_string(n - at) +
                  " of its tile-part's " + std::to_string(length) + " bytes are there)";
      break;
    }
    if (length < 12) break;  // shorter than its own SOT marker: OpenJPEG refuses it
    at += length;
  }

  std::size_t empty = 0, first_empty = 0, short_of_parts = 0, first_short = 0;
  for (std::size_t i = tiles; i-- > 0;) {
    if (seen[i].parts == 0) {
      ++empty;
      first_empty = i;
    } else if (seen[i].parts < seen[i].declared) {
      ++short_of_parts;
      first_short = i;
    }
  }
  std::string& damage = check.damage;
  auto add = [&](const std::string& what) { damage += (damage.empty() ? "" : "; ") + what; };
  if (empty == 1) {
    add("JPEG 2000 " + tile_text(first_empty, tiles) + " has no data");
  } else if (empty > 1) {
    add(std::to_string(empty) + " of the " + std::to_string(tiles) +
        " JPEG 2000 tiles have no data (the first is tile " + std::to_string(first_empty + 1) + ")");
  }
  if (short_of_parts > 0) {
    const Tile& t = seen[first_short];
    add("JPEG 2000 " + tile_text(first_short, tiles) + " has " + std::to_string(t.parts) + " of its " +
        std::to_string(t.declared) + " tile-parts" +
        (short_of_parts > 1 ? " (" + std::to_string(short_of_parts - 1) + " more tiles lack tile-parts)"
                            : ""));
  }
  return check;
}

}  // namespace

bool j2k_start(const std::uint8_t* p, std::size_t n) {
  static const std::uint8_t jp2[] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50};
  return (n >= 4 && p[0] == 0xFF && p[1] == 0x4F && p[2] == 0xFF && p[3] == 0x51) ||
         (n >= sizeof jp2 && std::memcmp(p, jp2, sizeof jp2) == 0);
}

J2kImage j2k_decode(const std::uint8_t* data, std::size_t size, const Window* area) {
  static const std::uint8_t jp2_signature[] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20};
  const bool jp2 =
      size >= sizeof jp2_signature && std::memcmp(data, jp2_signature, sizeof jp2_signature) == 0;
  opj_codec_t* codec = opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
  std::string error;
  opj_set_error_handler(codec, on_opj_error, &error);
  opj_set_warning_handler(codec, on_opj_quiet, nullptr);
  opj_set_info_handler(codec, on_opj_quiet, nullptr);
  opj_dparameters_t params;
  opj_set_default_decoder_parameters(&params);
  opj_image_t* image = nullptr;
  opj_stream_t* stream = nullptr;
  auto cleanup = [&] {
    if (image) opj_image_destroy(image);
    if (stream) opj_stream_destroy(stream);
    if (codec) opj_destroy_codec(codec);
  };
  auto fail = [&](const std::string& what) {
    cleanup();
    throw DicomError("JPEG 2000 frame does not decode: " + (error.empty() ? what : error));
  };
  if (!opj_setup_decoder(codec, &params)) fail("decoder set-up failed");
  MemoryStream source{data, size, 0};
  stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
  opj_stream_set_user_data(stream, &source, nullptr);
  opj_stream_set_user_data_length(stream, size);
  opj_stream_set_read_function(stream, read_fn);
  opj_stream_set_skip_function(stream, skip_fn);
  opj_stream_set_seek_function(stream, seek_fn);
  if (!opj_read_header(stream, codec, &image) || !image) fail("header cannot be read");
  if (area && !opj_set_decode_area(codec, image, static_cast<OPJ_INT32>(image->x0) + area->x0,
                                   static_cast<OPJ_INT32>(image->y0) + area->y0,
                                   static_cast<OPJ_INT32>(image->x0) + area->x1,
                                   static_cast<OPJ_INT32>(image->y0) + area->y1)) {
    fail("the part of the frame to decode cannot be set");
  }
  if (!opj_decode(codec, stream, image) || !opj_end_decompress(codec, stream)) fail("data cannot be decoded");
  if (image->numcomps == 0 || image->numcomps > 4) fail("unsupported number of components");

  J2kImage out;
  const opj_image_comp_t& first = image->comps[0];
  out.rows = static_cast<int>(first.h);
  out.columns = static_cast<int>(first.w);
  out.components = static_cast<int>(image->numcomps);
  for (OPJ_UINT32 c = 0; c < image->numcomps; ++c) {
    const opj_image_comp_t& comp = image->comps[c];
    if (comp.w != first.w || comp.h != first.h || !comp.data) fail("components of different sizes");
    out.precision = std::max(out.precision, static_cast<int>(comp.prec));
    out.is_signed = out.is_signed || comp.sgnd != 0;
  }
  const std::size_t pixels = static_cast<std::size_t>(out.rows) * out.columns;
  const int n = out.components;
  if (out.precision <= 8) {
    out.data.resize(pixels * n);
    for (int c = 0; c < n; ++c) {
      const OPJ_INT32* src = image->comps[c].data;
      std::uint8_t* dst = out.data.data() + c;
      for (std::size_t i = 0; i < pixels; ++i, dst += n) *dst = static_cast<std::uint8_t>(src[i]);
    }
  } else if (out.precision <= 16) {
    out.data.resize(pixels * n * 2);
    auto* words = reinterpret_cast<std::uint16_t*>(out.data.data());
    for (int c = 0; c < n; ++c) {
      const OPJ_INT32* src = image->comps[c].data;
      std::uint16_t* dst = words + c;
      for (std::size_t i = 0; i < pixels; ++i, dst += n) *dst = static_cast<std::uint16_t>(src[i]);
    }
  } else {
    fail("samples wider than 16 bits");
  }
  cleanup();
  return out;
}

Window j2k_frame(const std::uint8_t* data, std::size_t size, const ImageAttributes& attributes,
                 const Window& window, std::vector<std::uint8_t>& buf, std::string& decoded,
                 FrameWarnings& warnings) {
  const auto [codestream, codestream_size] = check_siz(data, size, attributes);
  const TileCheck tiles = check_tiles(codestream, codestream_size);
  // OpenJPEG refuses such data (decoding leniently, it would first allocate what the tile-part's
  // SOT claims); refused here, a window and the whole frame fail alike.
  if (!tiles.cut.empty()) throw DicomError("JPEG 2000 frame does not decode: " + tiles.cut);
  warnings.damage = tiles.damage;
  // A damaged frame is decoded whole: a window of it would decode or fail by where the window
  // lies, and would not give the whole frame's samples.
  const bool damaged = !warnings.damage.empty();
  const Window whole{0, 0, attributes.columns, attributes.rows};
  const bool part = !damaged && tiles.window_decodes &&
                    (window.x0 > 0 || window.y0 > 0 || window.x1 < whole.x1 || window.y1 < whole.y1);
  const Window area = part ? window : whole;
  J2kImage image;
  try {
    image = j2k_decode(data, size, part ? &area : nullptr);
  } catch (const DicomError& e) {
    if (!damaged) throw;
    throw DicomError(std::string(e.what()) + "; " + warnings.damage);
  }
  const int spp = attributes.samples_per_pixel;
  if (image.rows != area.rows() || image.columns != area.columns() || image.components != spp) {
    throw DicomError("JPEG 2000 frame does not match the image attributes");
  }
  if (spp == 3 && (attributes.photometric == "YBR_RCT" || attributes.photometric == "YBR_ICT")) {
    decoded = "RGB";
  }
  const bool wide = attributes.bits_allocated == 16;
  if (!wide && image.precision > 8) throw DicomError("JPEG 2000 frame holds more bits than Bits Allocated");
  if (wide && image.precision <= 8) {
    buf.resize(image.data.size() * 2);
    auto* w = reinterpret_cast<std::uint16_t*>(buf.data());
    for (std::size_t i = 0; i < image.data.size(); ++i) {
      w[i] = image.is_signed ? static_cast<std::uint16_t>(static_cast<std::int8_t>(image.data[i]))
                             : image.data[i];
    }
  } else {
    buf = std::move(image.data);
  }
  return area;
}

}  // namespace sonobrix::dicom
