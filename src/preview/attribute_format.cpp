#include "preview/attribute_format.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <QStringList>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "dicom/names.h"
#include "preview/shared_dataset.h"

namespace sonobrix::preview {
namespace {

const QString kSequenceText = QStringLiteral("---- Sequence ----");

// Once a text holds this many UTF-16 units it has more than kMaxValueChars characters whatever
// its surrogates, so producing more of it cannot change what is shown.
constexpr qsizetype kEnoughUnits = 2 * (kMaxValueChars + 1);

// Raw bytes shown at most: enough for more than kMaxValueChars characters of "xx\" groups.
constexpr unsigned long kEnoughBytes = kMaxValueChars / 3 + 2;
constexpr unsigned long kEnoughWords = kMaxValueChars / 5 + 2;

[[noreturn]] void fail(DcmElement& element, const OFCondition& status) {
  const DcmTag& tag = element.getTag();
  throw std::runtime_error("cannot read the value of " +
                           tag_text(tag.getGTag(), tag.getETag()).toStdString() + ": " + status.text());
}

void check(DcmElement& element, const OFCondition& status) {
  if (status.bad()) fail(element, status);
}

// "a" for one value, "[a, b, c]" for several; stops once the text is long enough to be cut.
template <typename ValueAt>
QString list_text(unsigned long count, ValueAt value_at) {
  if (count == 0) return {};
  if (count == 1) return value_at(0);
  QString text = QStringLiteral("[");
  for (unsigned long i = 0; i < count; ++i) {
    if (i > 0) text += QStringLiteral(", ");
    text += value_at(i);
    if (text.size() >= kEnoughUnits) return text;
  }
  return text + QStringLiteral("]");
}

// The shortest text that reads back as the same number, written with a decimal point or an
// exponent so that it reads as a real number ("1.0", "0.1", "1e-05").
template <typename Float>
QString float_text(Float value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  if (text.find_first_of(".en") == std::string::npos) text += ".0";  // "n": inf, nan
  return QString::fromStdString(text);
}

template <typename Int>
QString int_text(Int value) {
  return QString::number(value);
}

// The values of a binary number element, read as one array of `T`.
template <typename T, typename Getter, typename Format>
QString numbers_text(DcmElement& element, Getter getter, Format format) {
  const unsigned long count = element.getLength() / sizeof(T);
  if (count == 0) return {};
  T* values = nullptr;
  check(element, (element.*getter)(values));
  if (!values) return {};
  return list_text(count, [&](unsigned long i) { return format(values[i]); });
}

QString decode_text(const OFString& raw, bool utf8) {
  // A text longer than this has more characters than are shown, whatever its encoding.
  const std::size_t length = std::min<std::size_t>(raw.size(), 4 * (kMaxValueChars + 1));
  const auto size = static_cast<qsizetype>(length);
  // Values end at their first NUL byte, as a C string would.
  const qsizetype end = static_cast<qsizetype>(std::string_view(raw.c_str(), length).find('\0'));
  const qsizetype used = end < 0 ? size : end;
  return utf8 ? QString::fromUtf8(raw.c_str(), used) : QString::fromLatin1(raw.c_str(), used);
}

QString texts_text(DcmElement& element, bool utf8) {
  if (element.getLength() == 0) return {};
  const unsigned long count = element.getVM();
  return list_text(count, [&](unsigned long i) {
    OFString value;
    check(element, element.getOFString(value, i, OFTrue));
    return decode_text(value, utf8);
  });
}

QString tags_text(DcmElement& element) {
  const unsigned long count = element.getLength() / 4;
  return list_text(count, [&](unsigned long i) {
    DcmTagKey key;
    check(element, element.getTagVal(key, i));
    return tag_text(key.getGroup(), key.getElement());
  });
}

void append_hex(QString& text, unsigned value, int digits) {
  if (!text.isEmpty()) text += QLatin1Char('\\');
  text += QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0'));
}

QString bytes_text(const Uint8* bytes, unsigned long length) {
  QString text;
  for (unsigned long i = 0; i < std::min(length, kEnoughBytes); ++i) append_hex(text, bytes[i], 2);
  return text;
}

QString words_text(DcmElement& element) {
  const unsigned long count = element.getLength() / 2;
  if (count == 0) return {};
  Uint16* words = nullptr;
  check(element, element.getUint16Array(words));
  QString text;
  for (unsigned long i = 0; words && i < std::min(count, kEnoughWords); ++i) append_hex(text, words[i], 4);
  return text;
}

QString raw_text(DcmElement& element) {
  const DcmEVR vr = element.getVR();
  if (vr == EVR_OW || vr == EVR_lt) return words_text(element);
  const unsigned long length = element.getLength();
  if (length == 0) return {};
  Uint8* bytes = nullptr;
  const OFCondition status = element.getUint8Array(bytes);
  if (status.bad()) return words_text(element);  // a polymorphic OB/OW value held as words
  return bytes ? bytes_text(bytes, length) : QString();
}

// Encapsulated pixel data as the bytes it is stored as: each item's tag (FFFE,E000) and length,
// then its fragment, little endian.
QString encapsulated_text(DcmElement& element, DcmPixelSequence& sequence) {
  std::string bytes;
  for (DcmObject* object = sequence.nextInContainer(nullptr); object && bytes.size() < kEnoughBytes;
       object = sequence.nextInContainer(object)) {
    auto& item = static_cast<DcmPixelItem&>(*object);
    const Uint32 length = item.getLength();
    bytes += std::string("\xfe\xff\x00\xe0", 4);
    for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((length >> shift) & 0xff);
    if (length > 0) {
      Uint8* data = nullptr;
      check(element, item.getUint8Array(data));
      if (data) {
        bytes.append(reinterpret_cast<const char*>(data), std::min<std::size_t>(length, kEnoughBytes));
      }
    }
  }
  return bytes_text(reinterpret_cast<const Uint8*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
}

QString pixel_data_text(DcmElement& element) {
  auto& pixel_data = static_cast<DcmPixelData&>(element);
  E_TransferSyntax xfer = EXS_Unknown;
  const DcmRepresentationParameter* parameter = nullptr;
  pixel_data.getCurrentRepresentationKey(xfer, parameter);
  if (DcmXfer(xfer).isEncapsulated()) {
    DcmPixelSequence* sequence = nullptr;
    check(element, pixel_data.getEncapsulatedRepresentation(xfer, parameter, sequence));
    return sequence ? encapsulated_text(element, *sequence) : QString();
  }
  return raw_text(element);
}

// Specific Character Set of `item` when it has one, else the inherited setting.
bool texts_are_utf8(DcmItem& item, bool inherited) {
  OFString charset;
  if (item.findAndGetOFStringArray(DCM_SpecificCharacterSet, charset, OFFalse).bad()) return inherited;
  return std::string_view(charset.c_str()).find("ISO_IR 192") != std::string_view::npos;
}

QString name_text(const DcmTag& tag) {
  // Odd groups are private: the dictionary's repeating groups (such as 7Fxx) must not name them.
  if (tag.getGTag() % 2 == 1) return {};
  const std::string_view name = dicom::tag_name(tag.getGTag(), tag.getETag());
  return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

AttributeRow attribute_row(DcmElement& element, bool utf8) {
  const DcmTag& tag = element.getTag();
  QString value = element_value_text(element, utf8);
  if (element.getVR() == EVR_UI) value = with_uid_description(value);
  return {tag_text(tag.getGTag(), tag.getETag()), name_text(tag), value};
}

// The listing as a walk that can stop after any step and go on later, so that a reader of a
// shared data set can let others have it in between. Depth-first: the elements of a data set in
// tag order, each sequence followed by the elements of its items. Each list (elements of an item,
// items of a sequence) is walked from the child last listed with nextInContainer, one step each;
// DCMTK's indexed access would walk the list from its start for every child. When another thread
// has looked something up in a list between two turns, DCMTK's next step in it searches the list
// from its start for the child last listed: the walk stays right, at the cost of that search.
class Listing {
 public:
  // Lists on from where the last call stopped: true once every row is made, false when
  // `stop()`, asked after each step, said so first.
  template <typename Stop>
  bool advance(DcmFileFormat& file, Stop stop) {
    if (!started_) start(file);
    while (!stack_.empty()) {
      step();
      if (stack_.empty() && dataset_pending_) enter_dataset(file);
      if (stop()) return stack_.empty();
    }
    return true;
  }
  TreeData take() { return std::move(rows_); }

 private:
  enum class Kind { Meta, Item, Sequence };
  struct Level {
    Kind kind;
    bool utf8;  // for a sequence: its own data set's setting, which its items inherit
    DcmObject* container;
    DcmObject* last = nullptr;  // the child last listed; none before the first
  };

  void start(DcmFileFormat& file) {
    started_ = true;
    DcmDataset* dataset = file.getDataset();
    const bool utf8 = dataset ? texts_are_utf8(*dataset, false) : false;
    DcmMetaInfo* meta = file.getMetaInfo();
    if (meta && meta->card() > 0) {
      rows_.push_back({QString(), QStringLiteral("Metadata"), QString()});
      stack_.push_back({Kind::Meta, utf8, meta});
    }
    if (stack_.empty()) enter_dataset(file);
  }

  void enter_dataset(DcmFileFormat& file) {
    dataset_pending_ = false;
    rows_.push_back({QString(), QStringLiteral("DataSet"), QString()});
    if (DcmDataset* dataset = file.getDataset()) enter_item(*dataset, false);
  }

  void enter_item(DcmItem& item, bool inherited_utf8) {
    stack_.push_back({Kind::Item, texts_are_utf8(item, inherited_utf8), &item});
  }

  void step() {
    Level& level = stack_.back();
    DcmObject* child = level.container->nextInContainer(level.last);
    if (!child) {
      stack_.pop_back();
      return;
    }
    level.last = child;
    const bool utf8 = level.utf8;
    switch (level.kind) {
      case Kind::Meta: rows_.push_back(attribute_row(static_cast<DcmElement&>(*child), utf8)); return;
      case Kind::Sequence: enter_item(static_cast<DcmItem&>(*child), utf8); return;
      case Kind::Item: {
        auto& element = static_cast<DcmElement&>(*child);
        AttributeRow row = attribute_row(element, utf8);
        if (element.ident() != EVR_SQ) {
          rows_.push_back(std::move(row));
          return;
        }
        row.value = kSequenceText;
        rows_.push_back(std::move(row));
        stack_.push_back({Kind::Sequence, utf8, &element});  // `level` is stale from here
        return;
      }
    }
  }

  bool started_ = false;
  bool dataset_pending_ = true;
  std::vector<Level> stack_;
  TreeData rows_;
};

// How long one turn of a listing holds a shared data set: others wait at most about this long.
constexpr auto kTurn = std::chrono::milliseconds(4);

}  // namespace

QString tag_text(std::uint16_t group, std::uint16_t element) {
  return QStringLiteral("(%1,%2)")
      .arg(group, 4, 16, QLatin1Char('0'))
      .arg(element, 4, 16, QLatin1Char('0'))
      .toUpper();
}

QString shorten_value(const QString& text) {
  if (text.size() <= kMaxValueChars) return text;
  qsizetype cut = 0;
  for (int characters = 0; characters < kMaxValueChars && cut < text.size(); ++characters) {
    const bool pair = text[cut].isHighSurrogate() && cut + 1 < text.size() && text[cut + 1].isLowSurrogate();
    cut += pair ? 2 : 1;
  }
  if (cut >= text.size()) return text;
  return text.left(cut) + QStringLiteral("...");
}

bool is_valid_uid(const QString& text) {
  if (text.isEmpty() || text.size() > 64) return false;
  for (const QString& component : text.split(QLatin1Char('.'))) {
    if (component.isEmpty()) return false;
    if (component.size() > 1 && component[0] == QLatin1Char('0')) return false;
    for (QChar c : component) {
      if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    }
  }
  return true;
}

QString with_uid_description(const QString& value_text) {
  QString description = QStringLiteral("Unknown UID");
  if (is_valid_uid(value_text)) {
    const std::string_view name = dicom::uid_name(value_text.toStdString());
    description =
        name.empty() ? value_text : QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
  }
  if (description == value_text) return value_text;
  return value_text + QStringLiteral(" (") + description + QStringLiteral(")");
}

QString element_value_text(DcmElement& element, bool utf8) {
  QString text;
  switch (element.ident()) {
    case EVR_SQ: return {};
    case EVR_AE:
    case EVR_AS:
    case EVR_CS:
    case EVR_DA:
    case EVR_DS:
    case EVR_DT:
    case EVR_IS:
    case EVR_LO:
    case EVR_LT:
    case EVR_PN:
    case EVR_SH:
    case EVR_ST:
    case EVR_TM:
    case EVR_UC:
    case EVR_UI:
    case EVR_UR:
    case EVR_UT: text = texts_text(element, utf8); break;
    case EVR_US: text = numbers_text<Uint16>(element, &DcmElement::getUint16Array, int_text<Uint16>); break;
    case EVR_SS: text = numbers_text<Sint16>(element, &DcmElement::getSint16Array, int_text<Sint16>); break;
    case EVR_UL:
    case EVR_OL:
    case EVR_up: text = numbers_text<Uint32>(element, &DcmElement::getUint32Array, int_text<Uint32>); break;
    case EVR_SL: text = numbers_text<Sint32>(element, &DcmElement::getSint32Array, int_text<Sint32>); break;
    case EVR_UV:
    case EVR_OV: text = numbers_text<Uint64>(element, &DcmElement::getUint64Array, int_text<Uint64>); break;
    case EVR_SV: text = numbers_text<Sint64>(element, &DcmElement::getSint64Array, int_text<Sint64>); break;
    case EVR_FL:
    case EVR_OF:
      text = numbers_text<Float32>(element, &DcmElement::getFloat32Array, float_text<Float32>);
      break;
    case EVR_FD:
    case EVR_OD:
      text = numbers_text<Float64>(element, &DcmElement::getFloat64Array, float_text<Float64>);
      break;
    case EVR_AT: text = tags_text(element); break;
    case EVR_PixelData: text = pixel_data_text(element); break;
    default: text = raw_text(element); break;
  }
  return shorten_value(text);
}

TreeData list_attributes(DcmFileFormat& file) {
  Listing listing;
  listing.advance(file, [] { return false; });
  return listing.take();
}

TreeData list_attributes(const SharedDataset& ds) {
  Listing listing;
  ds.read_in_turns([&](DcmFileFormat& file) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point begun = Clock::now();
    Clock::time_point last = begun;
    Clock::duration longest{};
    return listing.advance(file, [&] {
      // A step that took long had to search a list for its place again (another reader's look-up
      // moved DCMTK's position in it): the turn lasts twice that step's time longer, so that the
      // listing gets on between such searches however often they come.
      const Clock::time_point now = Clock::now();
      longest = std::max(longest, now - last);
      last = now;
      return now >= begun + kTurn + 2 * longest;
    });
  });
  return listing.take();
}

}  // namespace sonobrix::preview
