#include "dicom/palette.h"

#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmdata/dcitem.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "dicom/frames.h"

namespace sonobrix::dicom {
namespace {

std::vector<std::uint16_t> words_of(DcmItem& ds, const DcmTagKey& tag) {
  DcmElement* element = nullptr;
  if (ds.findAndGetElement(tag, element).bad() || !element) return {};
  Uint8* bytes = nullptr;
  if (element->getUint8Array(bytes).bad() || !bytes) {
    Uint16* w = nullptr;
    if (element->getUint16Array(w).bad() || !w) return {};
    return std::vector<std::uint16_t>(w, w + element->getLength() / 2);
  }
  // Values read as OW are in the machine's byte order; US/SS arrays too.
  std::vector<std::uint16_t> out(element->getLength() / 2);
  if (!out.empty()) std::memcpy(out.data(), bytes, out.size() * 2);  // never from or to null
  return out;
}

std::vector<std::uint8_t> bytes_of(DcmItem& ds, const DcmTagKey& tag) {
  DcmElement* element = nullptr;
  if (ds.findAndGetElement(tag, element).bad() || !element) return {};
  Uint8* bytes = nullptr;
  if (element->getUint8Array(bytes).bad() || !bytes) {
    const auto w = words_of(ds, tag);
    std::vector<std::uint8_t> out(w.size() * 2);
    if (!out.empty()) std::memcpy(out.data(), w.data(), out.size());
    return out;
  }
  return std::vector<std::uint8_t>(bytes, bytes + element->getLength());
}

[[noreturn]] void throw_past_descriptor(std::size_t entries) {
  throw DicomError("segmented palette data has more than the " + std::to_string(entries) +
                   " entries of its descriptor");
}

// Expands segmented palette data (discrete, linear and indirect segments) into plain entries, at
// most `entries` of them: the descriptor's count is all a damaged length can be held to.
void expand_segments(const std::vector<std::uint16_t>& w, std::size_t begin, std::size_t end,
                     std::vector<std::uint16_t>& out, std::size_t entries, int depth) {
  std::size_t i = begin;
  while (i + 1 < end) {
    const std::uint16_t op = w[i];
    const std::uint16_t length = w[i + 1];
    if (op == 0) {
      if (i + 2 + length > end) throw DicomError("segmented palette data is truncated");
      if (length > entries - out.size()) throw_past_descriptor(entries);
      out.insert(out.end(), w.begin() + static_cast<long>(i + 2),
                 w.begin() + static_cast<long>(i + 2 + length));
      i += 2 + length;
    } else if (op == 1) {
      if (out.empty() || i + 2 >= end) throw DicomError("segmented palette data has a linear segment first");
      if (length > entries - out.size()) throw_past_descriptor(entries);
      const double y0 = out.back();
      const double y1 = w[i + 2];
      for (std::size_t j = 1; j <= length; ++j) {
        out.push_back(static_cast<std::uint16_t>(y0 + (y1 - y0) * static_cast<double>(j) / length + 0.5));
      }
      i += 3;
    } else if (op == 2) {
      // The segments it points at are expanded here, one level down; an indirect one among them
      // is refused, so no chain of them can loop.
      if (depth > 0 || i + 3 >= end) throw DicomError("segmented palette data has a bad indirect segment");
      const std::size_t offset =
          static_cast<std::size_t>(w[i + 2]) | (static_cast<std::size_t>(w[i + 3]) << 16);
      // The offset counts bytes from the start of the data; walk `length` segments from there.
      std::size_t pos = offset / 2;
      for (std::uint16_t s = 0; s < length && pos + 1 < w.size(); ++s) {
        const std::uint16_t sop = w[pos];
        const std::size_t size = sop == 0 ? 2 + w[pos + 1] : sop == 1 ? 3 : 4;
        expand_segments(w, pos, std::min(w.size(), pos + size), out, entries, depth + 1);
        pos += size;
      }
      i += 4;
    } else {
      throw DicomError("segmented palette data has an unknown segment type");
    }
  }
}

}  // namespace

Lut read_lut(DcmItem& ds, const DcmTagKey& descriptor, const DcmTagKey& data, const DcmTagKey& segmented,
             const char* colour, bool signed_pixels) {
  Uint16 d[3] = {0, 0, 0};
  for (unsigned long i = 0; i < 3; ++i) {
    if (ds.findAndGetUint16(descriptor, d[i], i).bad()) {
      Sint16 s = 0;
      if (ds.findAndGetSint16(descriptor, s, i).bad()) {
        throw DicomError(std::string("the ") + colour + " palette descriptor is missing");
      }
      d[i] = static_cast<Uint16>(s);
    }
  }
  const std::size_t entries = d[0] == 0 ? 65536 : d[0];
  const int bits = d[2];
  Lut lut;
  lut.first = signed_pixels ? static_cast<std::int16_t>(d[1]) : d[1];
  if (ds.tagExists(segmented)) {
    std::vector<std::uint16_t> w;
    if (bits == 8) {
      // Eight-bit segmented data is stored one byte per value.
      for (std::uint8_t b : bytes_of(ds, segmented)) w.push_back(b);
    } else {
      w = words_of(ds, segmented);
    }
    std::vector<std::uint16_t> values;
    expand_segments(w, 0, w.size(), values, entries, 0);
    for (std::uint16_t v : values) lut.values.push_back(bits == 8 ? static_cast<std::uint8_t>(v) : v >> 8);
  } else {
    const std::vector<std::uint8_t> raw = bytes_of(ds, data);
    if (bits == 8 && raw.size() < 2 * entries) {
      // Eight-bit entries packed two to a word.
      lut.values.assign(raw.begin(), raw.begin() + static_cast<long>(std::min(raw.size(), entries)));
    } else {
      std::vector<std::uint16_t> w(raw.size() / 2);
      if (!w.empty()) std::memcpy(w.data(), raw.data(), w.size() * 2);
      w.resize(std::min(w.size(), entries));
      std::uint16_t top = 0;
      for (std::uint16_t v : w) top = std::max(top, v);
      // A table declared 8-bit but holding one entry per word keeps its values; true 16-bit
      // entries are brought down to 8 bits.
      const bool eight = bits == 8 || top < 256;
      for (std::uint16_t v : w) lut.values.push_back(eight ? static_cast<std::uint8_t>(v) : v >> 8);
    }
  }
  if (lut.values.empty()) throw DicomError(std::string("the ") + colour + " palette is empty");
  return lut;
}

}  // namespace sonobrix::dicom
