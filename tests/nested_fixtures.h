// Part 10 files of nested sequences written byte by byte, for the tests of the nesting check and
// the fuzz seeds: a 4 x 4 grey image whose data set holds `depth` sequences, each the only
// element of its parent's one item, in any of the uncompressed transfer syntaxes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fixtures {

enum class Encoding { ExplicitLittle, ImplicitLittle, ExplicitBig };

enum class NestStyle {
  Standard,  // Content Sequence (0040,A730), SQ
  // The outermost sequence stored as UN, whose content DCMTK reads as implicit little endian
  // (CP-246 for an undefined length; as the SQ its dictionary gives, for a defined one), and
  // the sequences inside it so.
  UnknownVR,
  // A private sequence known only by its private creator, (0009,"DCMTK_ANONYMIZER",00), with the
  // creator element in the data set and in every item: implicit VR needs the private dictionary.
  PrivateSequence,
};

struct Nest {
  Encoding encoding = Encoding::ExplicitLittle;
  int depth = 1;
  bool defined_lengths = false;  // else undefined lengths with delimitation items
  NestStyle style = NestStyle::Standard;
};

class ByteWriter {
 public:
  explicit ByteWriter(bool big_endian) : big_(big_endian) {}
  std::string bytes;

  void u16(std::uint32_t v) {
    const char b[2] = {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)};
    big_ ? bytes.append({b[1], b[0]}) : bytes.append(b, 2);
  }
  void u32(std::uint32_t v) {
    const char b[4] = {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF),
                       static_cast<char>(v >> 16 & 0xFF), static_cast<char>(v >> 24 & 0xFF)};
    big_ ? bytes.append({b[3], b[2], b[1], b[0]}) : bytes.append(b, 4);
  }
  void tag(std::uint32_t group, std::uint32_t element) {
    u16(group);
    u16(element);
  }
  // An element header: explicit VR (`vr` given, long form for the VRs of 4-byte lengths) or
  // implicit (`vr` null).
  void header(std::uint32_t group, std::uint32_t element, const char* vr, std::uint32_t length) {
    tag(group, element);
    if (!vr) {
      u32(length);
      return;
    }
    bytes.append(vr, 2);
    const std::string v(vr, 2);
    if (v == "OB" || v == "OW" || v == "SQ" || v == "UN" || v == "UT") {
      u16(0);
      u32(length);
    } else {
      u16(length);
    }
  }
  // A whole element; text values are padded to even length with `pad`.
  void element(std::uint32_t group, std::uint32_t element, const char* vr, std::string value,
               char pad = ' ') {
    if (value.size() % 2) value += pad;
    header(group, element, vr, static_cast<std::uint32_t>(value.size()));
    bytes += value;
  }
  void item(std::uint32_t length) { header(0xFFFE, 0xE000, nullptr, length); }

 private:
  bool big_;
};

inline const char* syntax_uid(Encoding e) {
  switch (e) {
    case Encoding::ExplicitLittle: return "1.2.840.10008.1.2.1";
    case Encoding::ImplicitLittle: return "1.2.840.10008.1.2";
    case Encoding::ExplicitBig: return "1.2.840.10008.1.2.2";
  }
  return "";
}

// Preamble, "DICM" and the meta group (explicit VR little endian) for transfer syntax `uid`.
inline std::string part10_head(const char* uid) {
  ByteWriter meta(false);
  meta.element(0x0002, 0x0001, "OB", std::string("\0\1", 2));
  meta.element(0x0002, 0x0002, "UI", "1.2.840.10008.5.1.4.1.1.3.1", '\0');
  meta.element(0x0002, 0x0003, "UI", "1.2.3.4.5.6.7", '\0');
  meta.element(0x0002, 0x0010, "UI", uid, '\0');
  ByteWriter head(false);
  head.bytes = std::string(128, '\0') + "DICM";
  head.header(0x0002, 0x0000, "UL", 4);
  head.u32(static_cast<std::uint32_t>(meta.bytes.size()));
  return head.bytes + meta.bytes;
}

// The data set's attributes before group 9: a file's identity.
inline std::string identity(Encoding encoding) {
  const bool implicit = encoding == Encoding::ImplicitLittle;
  ByteWriter w(encoding == Encoding::ExplicitBig);
  auto vr = [&](const char* name) { return implicit ? nullptr : name; };
  w.element(0x0008, 0x0016, vr("UI"), "1.2.840.10008.5.1.4.1.1.3.1", '\0');
  w.element(0x0008, 0x0018, vr("UI"), "1.2.3.4.5.6.7", '\0');
  w.element(0x0008, 0x0060, vr("CS"), "US");
  return w.bytes;
}

// The patient and the image's attributes, groups 0010 and 0028.
inline std::string image_attributes(Encoding encoding) {
  const bool implicit = encoding == Encoding::ImplicitLittle;
  ByteWriter w(encoding == Encoding::ExplicitBig);
  auto vr = [&](const char* name) { return implicit ? nullptr : name; };
  w.element(0x0010, 0x0010, vr("PN"), "Nest^Test");
  w.element(0x0010, 0x0020, vr("LO"), "NEST");
  auto us = [&](std::uint32_t element, std::uint32_t value) {
    w.header(0x0028, element, vr("US"), 2);
    w.u16(value);
  };
  us(0x0002, 1);
  w.element(0x0028, 0x0004, vr("CS"), "MONOCHROME2");
  us(0x0010, 4);
  us(0x0011, 4);
  us(0x0100, 8);
  us(0x0101, 8);
  us(0x0102, 7);
  us(0x0103, 0);
  return w.bytes;
}

// The data set's last part: 16 bytes of pixel data.
inline std::string pixel_data(Encoding encoding) {
  ByteWriter w(encoding == Encoding::ExplicitBig);
  w.header(0x7FE0, 0x0010, encoding == Encoding::ImplicitLittle ? nullptr : "OB", 16);
  return w.bytes + std::string(16, '\x40');
}

// The nest alone: sequence k (1 outermost) is written in the encoding of what holds it (the data
// set, or the item of sequence k - 1); its items and delimiters in the encoding DCMTK reads its
// content in (implicit little endian everywhere below a UN sequence).
inline std::string nest(const Nest& n) {
  const bool implicit = n.encoding == Encoding::ImplicitLittle;
  const bool big = n.encoding == Encoding::ExplicitBig;
  const bool unknown_vr = n.style == NestStyle::UnknownVR;
  const bool private_sq = n.style == NestStyle::PrivateSequence;
  const std::uint32_t group = private_sq ? 0x0009 : 0x0040;
  const std::uint32_t element = private_sq ? 0x1000 : 0xA730;
  const bool content_implicit = implicit || unknown_vr;
  const bool content_big = big && !content_implicit;
  auto holder_implicit = [&](int k) { return k == 1 ? implicit : content_implicit; };
  auto holder_big = [&](int k) { return k == 1 ? big : content_big; };
  // What precedes sequence k in its holder: the private creator.
  auto lead = [&](int k) {
    ByteWriter b(holder_big(k));
    if (private_sq) b.element(0x0009, 0x0010, holder_implicit(k) ? nullptr : "LO", "DCMTK_ANONYMIZER");
    return b.bytes;
  };
  auto sequence_header = [&](int k, std::uint32_t length) {
    ByteWriter b(holder_big(k));
    b.header(group, element, holder_implicit(k) ? nullptr : (unknown_vr ? "UN" : "SQ"), length);
    return b.bytes;
  };
  auto item_header = [&](std::uint32_t length) {
    ByteWriter b(content_big);
    b.item(length);
    return b.bytes;
  };
  std::string out;
  if (n.defined_lengths) {
    // Lengths from the innermost level out; the innermost item is empty.
    std::vector<std::string> parts(static_cast<std::size_t>(n.depth) + 1);
    std::uint64_t inner = 0;  // bytes that level k's item holds
    for (int k = n.depth; k >= 1; --k) {
      const std::string item = item_header(static_cast<std::uint32_t>(inner));
      const auto sequence_length = static_cast<std::uint32_t>(item.size() + inner);
      parts[static_cast<std::size_t>(k)] = lead(k) + sequence_header(k, sequence_length) + item;
      inner += parts[static_cast<std::size_t>(k)].size();
    }
    for (int k = 1; k <= n.depth; ++k) out += parts[static_cast<std::size_t>(k)];
  } else {
    constexpr std::uint32_t kUndefined = 0xFFFFFFFF;
    for (int k = 1; k <= n.depth; ++k)
      out += lead(k) + sequence_header(k, kUndefined) + item_header(kUndefined);
    ByteWriter close(content_big);
    close.header(0xFFFE, 0xE00D, nullptr, 0);
    close.header(0xFFFE, 0xE0DD, nullptr, 0);
    for (int k = n.depth; k >= 1; --k) out += close.bytes;
  }
  return out;
}

// The whole file: the image's attributes and the nest in tag order, then its pixel data.
inline std::string nested_file(const Nest& n) {
  const std::string head = part10_head(syntax_uid(n.encoding)) + identity(n.encoding);
  if (n.style == NestStyle::PrivateSequence)
    return head + nest(n) + image_attributes(n.encoding) + pixel_data(n.encoding);
  return head + image_attributes(n.encoding) + nest(n) + pixel_data(n.encoding);
}

}  // namespace fixtures
