// The rows of the attribute list: every attribute of a DICOM file as tag text, name and printed
// value, meta information first, then the data set depth-first. Widget-free; any thread may call it
// with a data set that no other thread changes meanwhile.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

class DcmElement;
class DcmFileFormat;

namespace sonobrix::preview {

class SharedDataset;

// One row of the list: "(gggg,eeee)", the dictionary name, the value text. Heading rows have an
// empty tag and value text.
struct AttributeRow {
  QString tag;
  QString name;
  QString value;
  bool operator==(const AttributeRow&) const = default;
};
using TreeData = std::vector<AttributeRow>;

// Longest value text shown whole; a longer one is cut to this many characters and "..." added.
inline constexpr int kMaxValueChars = 200;

// "(0002,0010)": group and element as four upper-case hexadecimal digits each.
QString tag_text(std::uint16_t group, std::uint16_t element);

// The value text cut to kMaxValueChars characters (code points) followed by "...", when longer.
QString shorten_value(const QString& text);

// A valid UID: at most 64 characters, decimal components separated by ".", none with a leading
// zero other than "0" itself. The empty text is not one.
bool is_valid_uid(const QString& text);

// The value text of a UI element: followed by " (", its description and ")" when the description
// differs from it. The description of a valid UID is its dictionary name or, for a UID the
// dictionary does not hold, the UID itself; of anything else "Unknown UID".
QString with_uid_description(const QString& value_text);

// An element's value as printed in the list, before the UID and sequence rules, already cut to
// kMaxValueChars: texts as stored (in the data set's character set, padding removed), numbers in
// decimal, AT values as "(gggg,eeee)", several values as "[a, b, c]", raw bytes as hexadecimal
// bytes (OW as 16-bit words) separated by "\". Only the first characters are produced for long
// values. `utf8` says whether the texts are UTF-8 (Specific Character Set "ISO_IR 192"); other
// texts are read as Latin-1. A sequence gives the empty text. Throws std::runtime_error when a
// value cannot be read.
QString element_value_text(DcmElement& element, bool utf8);

// The rows of a whole file: the heading "Metadata" and the meta elements (when the file has
// meta information), the heading "DataSet" and the data set's elements, each sequence followed
// by the elements of its items. Throws std::runtime_error (or dicom::DicomError) at the first
// element that cannot be read.
TreeData list_attributes(DcmFileFormat& file);

// The same, read in short turns of the shared data set's lock (a few milliseconds each), so that
// the window and the frame drawings wait no longer than one turn however long the listing takes.
// Time and memory grow linearly with the elements and items of the file.
TreeData list_attributes(const SharedDataset& ds);

}  // namespace sonobrix::preview
