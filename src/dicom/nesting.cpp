#include "dicom/nesting.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcistrmf.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcobject.h>
#include <dcmtk/dcmdata/dcpcache.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

namespace sonobrix::dicom {
namespace {

// The walk takes DCMTK's own decisions wherever they shape the structure, through a subclass
// that reaches them: how the bytes after the preamble are guessed to be encoded, and which
// element a tag, VR and length make (a sequence, pixel data of fragments, a plain value or an
// error), with DCMTK's reading of UN elements as the VR its dictionary gives them and its private
// dictionary. What stays ours is the order of the reads, which mirrors DcmMetaInfo::read,
// DcmItem::readTagAndLength / readUntilTag and DcmSequenceOfItems::read of DCMTK 3.6.7 with the
// parser switches this program leaves at their defaults.
class Decisions : public DcmItem {
 public:
  using DcmItem::checkTransferSyntax;
  using DcmItem::newDicomElement;
};

struct Syntax {
  E_TransferSyntax id = EXS_LittleEndianExplicit;
  bool explicit_vr = true;
  bool big_endian = false;

  static Syntax of(E_TransferSyntax id) {
    const DcmXfer xfer(id);
    return {id, xfer.isExplicitVR() != OFFalse, xfer.getByteOrder() == EBO_BigEndian};
  }
  Uint16 u16(const Uint8* b) const {
    return big_endian ? static_cast<Uint16>(b[0] << 8 | b[1]) : static_cast<Uint16>(b[1] << 8 | b[0]);
  }
  Uint32 u32(const Uint8* b) const {
    return big_endian ? Uint32{b[0]} << 24 | Uint32{b[1]} << 16 | Uint32{b[2]} << 8 | b[3]
                      : Uint32{b[3]} << 24 | Uint32{b[2]} << 16 | Uint32{b[1]} << 8 | b[0];
  }
};

constexpr Syntax kImplicitLittle{EXS_LittleEndianImplicit, false, false};

// Where the walk reads, with the semantics of DCMTK's input streams that its reader relies on: a
// read or skip comes short only at the end.
class Source {
 public:
  virtual ~Source() = default;
  virtual offile_off_t read(void* to, offile_off_t n) = 0;
  virtual offile_off_t skip(offile_off_t n) = 0;
  virtual offile_off_t tell() const = 0;
  virtual bool eos() = 0;
  // At least `n` bytes are left (DCMTK's avail() >= n).
  virtual bool has(offile_off_t n) = 0;
  // Up to `n` bytes from the position on, which stays.
  virtual offile_off_t peek(void* to, offile_off_t n) = 0;
};

// The file, through a buffer of the walk's own: element headers are a few bytes apart, a skip
// within the buffer costs nothing and one beyond it a seek. The header read of a recording takes
// one read of the file's first block, as the check of its prefix did.
class FileSource final : public Source {
 public:
  explicit FileSource(const std::filesystem::path& path) {
    stream_.rdbuf()->pubsetbuf(nullptr, 0);  // the buffer below is the only one
    stream_.open(path, std::ios::binary);
  }
  bool ok() const { return stream_.is_open(); }
  bool failed() const { return failed_; }  // a read failed (not only ended)

  offile_off_t read(void* to, offile_off_t n) override {
    offile_off_t done = 0;
    while (done < n && (buffered() > 0 || fill())) {
      const offile_off_t take = std::min(n - done, buffered());
      std::memcpy(static_cast<char*>(to) + done, buffer_.data() + (position_ - start_),
                  static_cast<std::size_t>(take));
      position_ += take;
      done += take;
    }
    return done;
  }
  offile_off_t skip(offile_off_t n) override {
    if (n > buffered()) n = std::max<offile_off_t>(0, std::min(n, size() - position_));
    position_ += n;
    return n;
  }
  offile_off_t tell() const override { return position_; }
  bool eos() override { return buffered() == 0 && !fill(); }
  bool has(offile_off_t n) override {
    // A fill reads a whole buffer but at the end, and n is a header's few bytes.
    return buffered() >= n || (fill() && buffered() >= n);
  }
  offile_off_t peek(void* to, offile_off_t n) override {
    const offile_off_t at = position_;
    const offile_off_t got = read(to, n);
    position_ = at;
    return got;
  }

 private:
  offile_off_t buffered() const { return position_ >= start_ && position_ < end_ ? end_ - position_ : 0; }
  // Reads the buffer's worth from the position on; false at the end.
  bool fill() {
    if (failed_) return false;
    if (file_position_ != position_) {
      stream_.clear();
      stream_.seekg(static_cast<std::streamoff>(position_));
    }
    stream_.read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    const auto got = static_cast<offile_off_t>(stream_.gcount());
    if (stream_.bad()) failed_ = true;
    start_ = position_;
    end_ = position_ + got;
    file_position_ = got > 0 ? end_ : -1;
    if (got < static_cast<offile_off_t>(buffer_.size()) && !failed_) size_ = end_;
    return got > 0;
  }
  // Asked only to skip past the buffer.
  offile_off_t size() {
    if (size_ < 0) {
      stream_.clear();
      stream_.seekg(0, std::ios::end);
      size_ = static_cast<offile_off_t>(stream_.tellg());
      file_position_ = -1;
      if (size_ < 0) failed_ = true;
    }
    return size_;
  }

  std::ifstream stream_;
  bool failed_ = false;
  offile_off_t size_ = -1;  // -1 until known
  offile_off_t position_ = 0;
  offile_off_t file_position_ = 0;    // where the stream stands, -1 when unknown
  std::array<char, 8192> buffer_;     // NOLINT: filled before it is read
  offile_off_t start_ = 0, end_ = 0;  // the file's bytes the buffer holds
};

// DCMTK's own stream, for a deflated data set: DCMTK's inflation, as its reader meets it.
class DcmtkSource final : public Source {
 public:
  explicit DcmtkSource(std::unique_ptr<DcmInputStream> in) : stream_(std::move(in)) {}
  offile_off_t read(void* to, offile_off_t n) override { return stream_->read(to, n); }
  offile_off_t skip(offile_off_t n) override { return stream_->skip(n); }
  offile_off_t tell() const override { return stream_->tell(); }
  bool eos() override { return stream_->eos() != OFFalse; }
  bool has(offile_off_t n) override { return stream_->avail() >= n; }
  offile_off_t peek(void* to, offile_off_t n) override {
    stream_->mark();
    const offile_off_t got = stream_->read(to, n);
    stream_->putback();
    return got;
  }

 private:
  std::unique_ptr<DcmInputStream> stream_;
};

enum class Kind { Meta, DataSet, Item, Sequence, PixelSequence };

struct Level {
  Level(Kind kind, const Syntax& syntax, Uint32 length, offile_off_t start, const DcmTagKey& tag = {})
      : kind(kind), syntax(syntax), length(length), start(start), tag(tag) {}

  Kind kind;
  Syntax syntax;                        // of its content
  Uint32 length = DCM_UndefinedLength;  // as DCMTK keeps it
  offile_off_t start = 0;               // stream position of its content
  bool checks_length = false;           // an item whose values DCMTK checks against its length
  DcmTagKey tag;                        // of a sequence
  // The private creators of the data set or an item (DCMTK keeps none for the meta group), made
  // when the first is met.
  bool keeps_creators = false;
  std::unique_ptr<DcmPrivateTagCache> creators;
  // The largest tag of its elements so far: DCMTK takes a private creator from the element its
  // list points at after inserting one, which is the last in tag order. A creator read after a
  // larger tag is not taken.
  DcmTagKey last_tag;
  bool empty = true;
};

struct Header {
  DcmTag tag;
  Uint32 length = 0;
  Uint32 size = 0;  // bytes of tag, VR and length
};

// What DCMTK makes of an element.
struct Made {
  enum What { Value, Sequence, Fragments, ItemEnd, Error } what = Value;
  Syntax syntax;                        // its content's, as DCMTK reads it
  std::unique_ptr<DcmElement> element;  // made when its value may be needed
};

enum class Step { Next, Finished, Lost, TooDeep };
enum class Failure { Stream, Parse };

// DCMTK's VRs whose elements are plain values whatever their length (an undefined length makes
// the read fail): their element need not be made to know that.
bool plain_value(DcmEVR evr) {
  switch (evr) {
    case EVR_AE:
    case EVR_AS:
    case EVR_CS:
    case EVR_DA:
    case EVR_DS:
    case EVR_DT:
    case EVR_IS:
    case EVR_TM:
    case EVR_UI:
    case EVR_UR:
    case EVR_LO:
    case EVR_LT:
    case EVR_PN:
    case EVR_SH:
    case EVR_ST:
    case EVR_UC:
    case EVR_UT:
    case EVR_AT:
    case EVR_SS:
    case EVR_xs:
    case EVR_US:
    case EVR_SL:
    case EVR_up:
    case EVR_UL:
    case EVR_OL:
    case EVR_SV:
    case EVR_UV:
    case EVR_OV:
    case EVR_FL:
    case EVR_FD:
    case EVR_OF:
    case EVR_OD:
    case EVR_lt: return true;
    default: return false;
  }
}

// DcmVR's reading of the two characters of an explicit VR, which searches its table by name:
// kept for each pair met, since every element of an explicit syntax asks.
DcmEVR vr_named(const char name[2]) {
  struct Known {
    std::atomic<std::int16_t> evr{-1};  // -1 until asked
  };
  static Known known[65536];
  std::atomic<std::int16_t>& slot =
      known[static_cast<unsigned char>(name[0]) << 8 | static_cast<unsigned char>(name[1])].evr;
  int evr = slot.load(std::memory_order_relaxed);
  if (evr < 0) {
    const char text[3] = {name[0], name[1], '\0'};
    evr = DcmVR(text).getEVR();
    slot.store(static_cast<std::int16_t>(evr), std::memory_order_relaxed);
  }
  return static_cast<DcmEVR>(evr);
}

// Item and delimiters have the VR "na" in DCMTK's dictionary, which has no other such tag. The
// answer for the three is kept: a sequence of fragments asks for each.
bool is_item_or_delimiter(Uint16 group, Uint16 element) {
  if (group != 0xFFFE) return false;
  static const bool item = DcmTag(DCM_Item).getEVR() == EVR_na;
  static const bool item_end = DcmTag(DCM_ItemDelimitationItem).getEVR() == EVR_na;
  static const bool sequence_end = DcmTag(DCM_SequenceDelimitationItem).getEVR() == EVR_na;
  switch (element) {
    case 0xE000: return item;
    case 0xE00D: return item_end;
    case 0xE0DD: return sequence_end;
    default: return DcmTag(group, element).getEVR() == EVR_na;
  }
}

class Walk {
 public:
  Walk(const std::filesystem::path& path, NestingScope scope) : path_(path), file_(path), scope_(scope) {
    levels_.reserve(8);
  }
  NestingCheck run();

 private:
  std::string walk();
  Step next();
  Step meta_step();
  Step meta_done();
  Step item_step();
  Step sequence_step();
  Step read_header(const Level& level, Header& header);
  Made make(const Level& level, Header& header);
  Step value(Level& level, const Header& header, Made& made);
  Step open(Kind kind, const Syntax& syntax, const Header& header);
  Step close();
  DcmElement* element_of(const Level& level, const Header& header, Made& made);
  Step skip(Uint32 length);
  bool read_into(DcmElement& element, Uint32 length, const Syntax& syntax);
  bool next_tag_is_meta();
  Step fail(Failure failure) {
    failure_ = failure;
    return Step::Lost;
  }
  std::string lost_reason();

  std::filesystem::path path_;
  FileSource file_;
  std::unique_ptr<Source> inflated_;
  Source* in_ = &file_;
  NestingScope scope_;
  std::vector<Level> levels_;
  int depth_ = 0;  // sequences open
  Failure failure_ = Failure::Parse;
  // The meta group: its first element sets how far it goes; the data set's syntax is the value
  // of its (0002,0010), which DCMTK finds by a search that would meet one in a sequence first.
  bool meta_first_ = true;
  bool in_first_meta_element_ = false;
  bool syntax_seen_ = false;
  bool syntax_nested_ = false;
  E_TransferSyntax data_set_syntax_ = EXS_Unknown;
};

NestingCheck Walk::run() {
  NestingCheck check;
  if (!file_.ok()) return check;
  std::array<char, 132> preamble{};
  check.part10 = in_->peek(preamble.data(), 132) == 132 && std::memcmp(preamble.data() + 128, "DICM", 4) == 0;
  check.opened = !file_.failed();
  // The program hands DCMTK no other file: DCMTK would look for the meta group at offset 0.
  if (!check.opened || !check.part10) return check;
  in_->skip(132);
  check.fault = walk();
  return check;
}

std::string Walk::walk() {
  // The meta group's encoding is guessed from its first six bytes (fewer: explicit little
  // endian). DCMTK's guess is explicit little endian for the group length in it, whatever its
  // dictionary holds; other bytes are guessed by DCMTK itself.
  Uint8 first[6];
  const offile_off_t got = in_->peek(first, 6);
  E_TransferSyntax meta_syntax = EXS_LittleEndianExplicit;
  if (got != 6 || std::memcmp(first, "\x02\x00\x00\x00UL", 6) != 0) {
    DcmInputBufferStream guess;
    guess.setBuffer(first, got);
    guess.setEos();
    meta_syntax = Decisions().checkTransferSyntax(guess);
    guess.releaseBuffer();
  }
  levels_.emplace_back(Kind::Meta, Syntax::of(meta_syntax), 0, in_->tell());
  // Too short for the group length element, or no group 2 first: DCMTK reads no data set.
  if (!in_->has(12) || !next_tag_is_meta()) return {};

  for (;;) {
    switch (next()) {
      case Step::Next: break;
      case Step::Finished: return {};
      case Step::TooDeep:
        return "sequences are nested deeper than " + std::to_string(kMaxSequenceNesting) + " levels";
      case Step::Lost: return lost_reason();
    }
  }
}

Step Walk::next() {
  switch (levels_.back().kind) {
    case Kind::Meta: return meta_step();
    case Kind::DataSet:
    case Kind::Item: return item_step();
    case Kind::Sequence:
    case Kind::PixelSequence: return sequence_step();
  }
  return Step::Lost;
}

bool Walk::next_tag_is_meta() {
  Uint8 group[2] = {0xFF, 0xFF};
  in_->peek(group, 2);
  return (group[0] == 0x02 && group[1] == 0x00) || (group[0] == 0x00 && group[1] == 0x02);
}

// DcmItem::readTagAndLength.
Step Walk::read_header(const Level& level, Header& header) {
  if (in_->eos()) return Step::Finished;
  const Syntax& syntax = level.syntax;
  if (!in_->has(syntax.explicit_vr ? 6 : 4)) return fail(Failure::Stream);
  Uint8 b[4];
  in_->read(b, 4);
  const Uint16 group = syntax.u16(b), element = syntax.u16(b + 2);
  header.size = 4;
  bool na = false;
  if (!syntax.explicit_vr) {
    header.tag = DcmTag(group, element);
    na = header.tag.getEVR() == EVR_na;
  } else if (is_item_or_delimiter(group, element)) {
    header.tag = DcmTag(group, element);
    na = true;
  } else {
    char name[2] = {0, 0};
    in_->read(name, 2);
    DcmVR vr(vr_named(name));
    if (DcmTagKey(group, element) == DCM_PixelData && name[0] == 'O' && name[1] == 'X') vr.setVR(EVR_OW);
    header.tag = DcmTag(DcmTagKey(group, element), vr);
    header.size += 2;
  }
  if ((group & 1) && element >= 0x1000 && level.creators) {
    if (const char* creator = level.creators->findPrivateCreator(header.tag)) {
      header.tag.setPrivateCreator(creator);
      if (!syntax.explicit_vr) header.tag.lookupVRinDictionary();
    }
  }
  const DcmEVR evr = na ? EVR_na : header.tag.getEVR();
  const bool wide = syntax.explicit_vr && DcmVR(evr).usesExtendedLengthEncoding();
  if (!in_->has((wide ? 12 : 8) - header.size)) return fail(Failure::Stream);
  if (!syntax.explicit_vr || na) {
    in_->read(b, 4);
    header.length = syntax.u32(b);
    header.size += 4;
  } else if (wide) {
    Uint8 l[6];
    in_->read(l, 6);
    header.length = syntax.u32(l + 2);
    header.size += 6;
  } else {
    in_->read(b, 2);
    header.length = syntax.u16(b);
    header.size += 2;
  }
  // A value that does not fit in the rest of its item of defined length is an error for DCMTK.
  if (level.checks_length && level.length != DCM_UndefinedLength && header.length != DCM_UndefinedLength) {
    const offile_off_t rest = static_cast<offile_off_t>(level.length) - (in_->tell() - level.start);
    if (rest < 0 ? header.tag == DCM_SequenceDelimitationItem : header.length > rest)
      return fail(Failure::Parse);
  }
  return Step::Next;
}

// DcmItem::newDicomElement, and the syntax DcmItem::readSubElement and DcmSequenceOfItems::read
// then read the element's content in.
Made Walk::make(const Level& level, Header& header) {
  Made made;
  made.syntax = level.syntax;
  const DcmEVR evr = header.tag.getEVR();
  if (evr == EVR_na) {
    made.what = header.tag == DCM_ItemDelimitationItem ? Made::ItemEnd : Made::Error;
    return made;
  }
  if (!header.tag.isPrivateReservation()) {
    if (plain_value(evr)) return made;
    // DCMTK makes OB and OW of defined length values, but for a VOI LUT Sequence stored so.
    if ((evr == EVR_OB || evr == EVR_OW) && header.length != DCM_UndefinedLength &&
        header.tag != DCM_VOILUTSequence)
      return made;
  }
  DcmElement* element = nullptr;
  OFBool as_un = OFFalse;
  const OFCondition status =
      Decisions::newDicomElement(element, header.tag, header.length, level.creators.get(), as_un);
  made.element.reset(element);
  if (status.bad() || !element) {
    made.what = Made::Error;
    return made;
  }
  if (as_un) made.syntax = kImplicitLittle;
  switch (element->ident()) {
    case EVR_SQ: {
      // A UN of undefined length is a sequence whose items DCMTK reads as implicit little endian.
      const bool unknown = evr == EVR_UN || evr == EVR_UNKNOWN || evr == EVR_UNKNOWN2B;
      if (unknown && header.length == DCM_UndefinedLength && dcmEnableCP246Support.get())
        made.syntax = kImplicitLittle;
      made.what = Made::Sequence;
      break;
    }
    case EVR_PixelData:
      made.what = header.length == DCM_UndefinedLength ? Made::Fragments : Made::Value;
      break;
    default: made.what = Made::Value; break;
  }
  return made;
}

Step Walk::open(Kind kind, const Syntax& syntax, const Header& header) {
  if (kind == Kind::Sequence) {
    if (depth_ >= kMaxSequenceNesting) return Step::TooDeep;
    ++depth_;
  }
  levels_.emplace_back(kind, syntax, header.length, in_->tell(), header.tag);
  return Step::Next;
}

Step Walk::close() {
  const Kind kind = levels_.back().kind;
  const DcmTagKey tag = levels_.back().tag;
  const Uint32 length = levels_.back().length;
  if (kind == Kind::Sequence) --depth_;
  levels_.pop_back();
  if (levels_.back().kind == Kind::Meta && in_first_meta_element_) {
    in_first_meta_element_ = false;
    // The meta group began with a sequence: a group length cannot be read from it (an error),
    // any other tag makes DCMTK read on while elements of group 2 follow.
    if (tag == DCM_FileMetaInformationGroupLength && length > 0) return Step::Finished;
    levels_.back().length = DCM_UndefinedLength;
  }
  return Step::Next;
}

Step Walk::skip(Uint32 length) {
  if (length == 0) return Step::Next;
  return in_->skip(length) == static_cast<offile_off_t>(length) ? Step::Next : fail(Failure::Stream);
}

DcmElement* Walk::element_of(const Level& level, const Header& header, Made& made) {
  if (!made.element) {
    DcmTag tag = header.tag;
    DcmElement* element = nullptr;
    OFBool as_un = OFFalse;
    const OFCondition status =
        Decisions::newDicomElement(element, tag, header.length, level.creators.get(), as_un);
    made.element.reset(element);
    if (status.bad()) made.element.reset();
    if (as_un) made.syntax = kImplicitLittle;
  }
  return made.element.get();
}

// Reads a value into an element made for it, as DCMTK reads it, for the few values the structure
// depends on: a private creator, the meta group's length and transfer syntax.
bool Walk::read_into(DcmElement& element, Uint32 length, const Syntax& syntax) {
  if (length == 0) return true;
  if (length == DCM_UndefinedLength) return false;
  // Grown as the bytes come, never beyond those really there.
  std::vector<Uint8> bytes;
  while (bytes.size() < length) {
    const std::size_t at = bytes.size();
    bytes.resize(at + std::min<std::size_t>(length - at, 1 << 16));
    const auto wanted = static_cast<offile_off_t>(bytes.size() - at);
    if (in_->read(bytes.data() + at, wanted) != wanted) return false;
  }
  DcmInputBufferStream buffer;
  buffer.setBuffer(bytes.data(), length);
  buffer.setEos();
  element.transferInit();
  const OFCondition status = element.read(buffer, syntax.id, EGL_noChange, DCM_UndefinedLength);
  element.transferEnd();
  buffer.releaseBuffer();
  return status.good();
}

Step Walk::value(Level& level, const Header& header, Made& made) {
  const bool meta = level.kind == Kind::Meta;
  const bool first = meta && std::exchange(meta_first_, false);
  // An element DCMTK cannot make is not kept: a transfer syntax so met is none.
  const bool syntax_tag = made.what != Made::Error && header.tag == DCM_TransferSyntaxUID &&
                          levels_.front().kind == Kind::Meta;
  if (syntax_tag && !meta) syntax_nested_ = true;
  const bool syntax_element = syntax_tag && meta && !std::exchange(syntax_seen_, true);
  bool in_order = false;
  if (made.what != Made::Error && (level.empty || header.tag > level.last_tag)) {
    level.last_tag = header.tag;
    level.empty = false;
    in_order = true;
  }
  switch (made.what) {
    case Made::Error:
      // DCMTK reads on after an element it cannot make only when it was the meta group's first.
      if (!first) return meta ? Step::Finished : fail(Failure::Parse);
      level.length = DCM_UndefinedLength;
      return Step::Next;
    case Made::Sequence:
    case Made::Fragments:
      in_first_meta_element_ = first;
      return open(made.what == Made::Sequence ? Kind::Sequence : Kind::PixelSequence, made.syntax, header);
    default: break;
  }
  if (first) {
    // DcmMetaInfo::readGroupLength: a group length makes the group that long, counted from its
    // start; without one, DCMTK reads on while elements of group 2 follow.
    level.length = DCM_UndefinedLength;
    if (header.tag == DCM_FileMetaInformationGroupLength && header.length > 0) {
      if (header.length == 4 && header.tag.getEVR() == EVR_UL && !made.element) {
        // As DCMTK reads it, in the meta group's own encoding.
        Uint8 b[4];
        if (in_->read(b, 4) != 4) return Step::Finished;
        level.length = level.syntax.u32(b) + header.size + header.length;
        return Step::Next;
      }
      DcmElement* element = element_of(level, header, made);
      Uint32 group_length = 0;
      if (!element || !read_into(*element, header.length, made.syntax) ||
          element->getUint32(group_length).bad())
        return Step::Finished;
      level.length = group_length + header.size + header.length;
      return Step::Next;
    }
  }
  if (syntax_element) {
    if (header.tag.getEVR() == EVR_UI && !made.element && header.length <= 64) {
      // A UID of digits and dots, padded with a zero byte, is what DCMTK makes of it.
      char text[65] = {};
      const auto length = static_cast<offile_off_t>(header.length);
      if (in_->peek(text, length) != length) return Step::Finished;
      const std::size_t digits = std::strspn(text, "0123456789.");
      if (digits > 0 && (digits == header.length || (digits + 1 == header.length && text[digits] == '\0'))) {
        in_->skip(length);
        data_set_syntax_ = DcmXfer(std::string(text, digits).c_str()).getXfer();
        return Step::Next;
      }
    }
    DcmElement* element = element_of(level, header, made);
    if (!element || !read_into(*element, header.length, made.syntax)) return Step::Finished;
    char* uid = nullptr;
    if (element->ident() == EVR_UI && element->getString(uid).good() && uid)
      data_set_syntax_ = DcmXfer(uid).getXfer();
    return Step::Next;
  }
  if (header.tag.isPrivateReservation() && level.keeps_creators && in_order) {
    DcmElement* element = element_of(level, header, made);
    if (!element) return skip(header.length);
    if (!read_into(*element, header.length, made.syntax)) return fail(Failure::Stream);
    if (!level.creators) level.creators = std::make_unique<DcmPrivateTagCache>();
    level.creators->updateCache(element);
    return Step::Next;
  }
  const Step step = skip(header.length);
  return step == Step::Lost && meta ? Step::Finished : step;
}

// DcmMetaInfo::read: a failure ends DCMTK's read, but within the group's first element.
Step Walk::meta_step() {
  Level& meta = levels_.back();
  if (!meta_first_) {
    if (in_->eos()) return meta_done();
    const bool more = meta.length < DCM_UndefinedLength
                          ? static_cast<Uint32>(in_->tell() - meta.start) < meta.length
                          : next_tag_is_meta();
    if (!more) return meta_done();
  }
  Header header;
  const Step step = read_header(meta, header);
  if (step != Step::Next) return Step::Finished;
  Made made = make(meta, header);
  if (made.what == Made::ItemEnd) {
    if (meta_first_) return Step::Finished;
    return meta_done();
  }
  return value(meta, header, made);
}

Step Walk::meta_done() {
  // With DCMTK's file-only read, a file without a transfer syntax it knows has no data set.
  if (syntax_nested_) return fail(Failure::Parse);
  if (data_set_syntax_ == EXS_Unknown || in_->eos()) return Step::Finished;
  const E_StreamCompression compression = DcmXfer(data_set_syntax_).getStreamCompression();
  if (compression == ESC_unsupported) return Step::Finished;
  if (compression != ESC_none) {
    auto stream = std::make_unique<DcmInputFileStream>(OFFilename(path_.c_str()));
    if (stream->status().bad() || stream->skip(in_->tell()) != in_->tell() ||
        stream->installCompressionFilter(compression).bad())
      return Step::Finished;
    inflated_ = std::make_unique<DcmtkSource>(std::move(stream));
    in_ = inflated_.get();
  }
  levels_.clear();
  levels_.emplace_back(Kind::DataSet, Syntax::of(data_set_syntax_), DCM_UndefinedLength, in_->tell());
  levels_.back().keeps_creators = true;
  return Step::Next;
}

// DcmItem::readUntilTag, for the data set and an item.
Step Walk::item_step() {
  Level& item = levels_.back();
  if (item.kind == Kind::Item && static_cast<Uint32>(in_->tell() - item.start) >= item.length) return close();
  Header header;
  const Step step = read_header(item, header);
  if (step != Step::Next) return step;
  if (item.kind == Kind::DataSet && scope_ == NestingScope::UntilPixelData && header.tag >= DCM_PixelData)
    return Step::Finished;
  Made made = make(item, header);
  if (made.what == Made::ItemEnd) {
    if (item.kind == Kind::DataSet) return Step::Finished;
    return close();
  }
  return value(item, header, made);
}

// DcmSequenceOfItems::read, for a sequence and for the fragments of pixel data.
Step Walk::sequence_step() {
  Level& sequence = levels_.back();
  if (static_cast<Uint32>(in_->tell() - sequence.start) >= sequence.length) return close();
  if (in_->eos()) return fail(Failure::Parse);
  if (!in_->has(8)) return fail(Failure::Stream);
  Uint8 b[8];
  in_->read(b, 8);
  const Uint16 group = sequence.syntax.u16(b), element = sequence.syntax.u16(b + 2);
  const Uint32 length = sequence.syntax.u32(b + 4);
  if (!is_item_or_delimiter(group, element)) return fail(Failure::Parse);
  const DcmTagKey key(group, element);
  if (key == DCM_SequenceDelimitationItem) return close();
  if (key != DCM_Item) return fail(Failure::Parse);
  if (sequence.kind == Kind::PixelSequence) return skip(length);
  Level item(Kind::Item, sequence.syntax, length, in_->tell());
  // Directory records, DCMTK's items of a DICOMDIR, do not check their values' lengths.
  item.checks_length = sequence.tag != DCM_DirectoryRecordSequence;
  item.keeps_creators = true;
  levels_.push_back(std::move(item));
  return Step::Next;
}

// Where the walk cannot follow DCMTK (DCMTK's read fails there, as far as the walk knows), DCMTK
// could still nest only as deep as the item headers after that point allow (an item tag in
// either byte order; inflated, for deflated data): a file within the bound so passes, and DCMTK's
// read says what is wrong with it. A file beyond it is refused: real files are not broken so.
std::string Walk::lost_reason() {
  const offile_off_t at = in_->tell();
  if (levels_.front().kind == Kind::Meta) {
    // DCMTK's read of the meta group ends at a failure, but for one inside its first element,
    // after which it looks for more elements of group 2 wherever the failure left the stream;
    // nor can a transfer syntax in a sequence be told from the one DCMTK finds.
    const bool goes_on = in_first_meta_element_ && failure_ == Failure::Parse && !in_->eos();
    if (!goes_on && !syntax_nested_) return {};
  } else {
    // Beyond the sequences open, one more may open without an item, and the header the walk
    // stopped at may have been an item: each further level needs an item header after it.
    const long room = kMaxSequenceNesting - depth_ - 2;
    long items = 0;
    std::vector<Uint8> chunk(1 << 16);
    Uint32 window = 0;  // the last four bytes read
    while (room >= 0 && items <= room && !in_->eos()) {
      const offile_off_t got = in_->read(chunk.data(), static_cast<offile_off_t>(chunk.size()));
      if (got <= 0) break;
      for (offile_off_t i = 0; i < got; ++i) {
        window = window << 8 | chunk[static_cast<std::size_t>(i)];
        if (window == 0xFEFF00E0u || window == 0xFFFEE000u) ++items;
      }
    }
    if (room >= 0 && items <= room) return {};
  }
  return "the data set cannot be followed past byte " + std::to_string(at) +
         ", and what follows could nest sequences deeper than " + std::to_string(kMaxSequenceNesting) +
         " levels";
}

}  // namespace

NestingCheck check_nesting(const std::filesystem::path& path, NestingScope scope) {
  try {
    return Walk(path, scope).run();
  } catch (const std::exception&) {
    // Out of memory: DCMTK's read would not fare better, and says so.
    return {true, true, {}};
  }
}

}  // namespace sonobrix::dicom
