/*
 * Reads, edits and writes an INI-like settings store whose sections and entries keep their file
 * order, and parses device and tag-label values. read_file decodes the bytes strictly as UTF-8 and
 * passes the text to read_text, which rebuilds sections_ line by line. In read_text,
 * deeper-indented lines continue the open entry, a duplicate section or key stops the read, and
 * lines that are neither header nor entry are gathered into one error. get and set match keys in
 * lower case, and to_text writes a form that read_text reads back. rewrite_settings_file chains
 * read_file, set and an all-or-nothing write.
 */
#include "core/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QStringDecoder>

#include "core/dialogs.h"
#include "core/text_checks.h"
#include "platform/platform.h"

namespace sonobrix {
namespace {

// Quotes a text the way error messages show a line: in single quotes, with escapes.
QString quoted(const QString& text) {
  // A line break inside becomes backslash-n and a single quote becomes backslash-quote, so the
  // quoted text stays on one line.
  QString out;
  for (QChar c : text) {
    if (c == QLatin1Char('\\')) out += QStringLiteral("\\\\");
    else if (c == QLatin1Char('\n')) out += QStringLiteral("\\n");
    else if (c == QLatin1Char('\r')) out += QStringLiteral("\\r");
    else if (c == QLatin1Char('\t')) out += QStringLiteral("\\t");
    else if (c == QLatin1Char('\'')) out += QStringLiteral("\\'");
    else out += c;
  }
  return QLatin1Char('\'') + out + QLatin1Char('\'');
}

// Right-aligned to width 2: 7 gives " 7", 12 gives "12".
QString line_number(int n) { return QStringLiteral("%1").arg(n, 2); }

int indent_of(const QString& line) {
  int i = 0;
  while (i < line.size() && line[i].isSpace()) ++i;
  // A line of blanks only counts as indent 0.
  return i == line.size() ? 0 : i;
}

// The two kinds of line, matched by hand: a regular expression costs more to compile (and to
// compile to machine code, which Qt does for every pattern) than a whole settings file takes to
// read, and the file is read on the way to the main window. A text with a broken UTF-16 sequence
// (a caller's own string; a file's text never has one) is neither kind.

// A section header: "[", a name of at least one character, and "]" (the line's last one; anything
// may follow it). Returns the name.
std::optional<QString> section_header(const QString& line) {
  if (!line.startsWith(QLatin1Char('[')) || !line.isValidUtf16()) return std::nullopt;
  const qsizetype close = line.lastIndexOf(QLatin1Char(']'));
  // close is the last "]". "[]" (close 1) and a line with no "]" (close -1) are refused. "[a]"
  // (close 2) gives "a", and "[a]b]" gives "a]b".
  if (close < 2) return std::nullopt;
  return line.mid(1, close - 1);
}

// An entry: split at its first "=" or ":" into the key (lower case) and the value, both trimmed.
// The key may come out empty.
struct EntryParts {
  QString key;
  QString value;
};

std::optional<EntryParts> entry_parts(const QString& line) {
  if (!line.isValidUtf16()) return std::nullopt;
  for (qsizetype i = 0; i < line.size(); ++i) {
    // Whichever of "=" or ":" comes first splits the line: "a: b=c" gives key "a" and value "b=c".
    if (line[i] == QLatin1Char('=') || line[i] == QLatin1Char(':')) {
      return EntryParts{line.left(i).trimmed().toLower(), line.mid(i + 1).trimmed()};
    }
  }
  return std::nullopt;
}

// One entry being read: its value lines are joined when the read ends, trailing blank lines dropped.
struct PendingValue {
  // -1 means no entry is waiting, and flush then does nothing. The entry is held by index, not by
  // pointer, because later push_backs may move the entries.
  int section = -1;
  int entry = -1;
  QStringList lines;
};

}  // namespace

SettingsSection* SettingsStore::find_section(const QString& name) {
  for (SettingsSection& s : sections_)
    if (s.name == name) return &s;
  return nullptr;
}

const SettingsSection* SettingsStore::section(const QString& name) const {
  for (const SettingsSection& s : sections_)
    if (s.name == name) return &s;
  return nullptr;
}

bool SettingsStore::has_section(const QString& name) const { return section(name) != nullptr; }

std::optional<QString> SettingsStore::get(const QString& section_name, const QString& key) const {
  const SettingsSection* s = section(section_name);
  if (!s) return std::nullopt;
  // Keys are stored in lower case, so "Patient_S_ID" finds the entry written as "patient_s_ID" in
  // the file.
  const QString wanted = key.toLower();
  for (const auto& [k, v] : s->entries)
    if (k == wanted) return v;
  return std::nullopt;
}

QString SettingsStore::get(const QString& section_name, const QString& key, const QString& fallback) const {
  return get(section_name, key).value_or(fallback);
}

void SettingsStore::set(const QString& section_name, const QString& key, const QString& value) {
  SettingsSection* s = find_section(section_name);
  if (!s) {
    // A new section goes at the end, so to_text writes it after all the ones read. set keeps every
    // existing order.
    sections_.push_back({section_name, {}});
    s = &sections_.back();
  }
  const QString k = key.toLower();
  for (auto& entry : s->entries) {
    if (entry.first == k) {
      entry.second = value;
      return;
    }
  }
  s->entries.emplace_back(k, value);
}

std::optional<QString> SettingsStore::read_text(const QString& text, const QString& source) {
  // Cleared first. When the read stops on an error, the store keeps the sections and entries read
  // before the failing line.
  sections_.clear();

  QStringList lines = text.split(QLatin1Char('\n'));
  // Drops the empty piece after a final newline so that it is not taken for a blank line.
  if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();

  int current = -1;
  bool have_entry = false;
  int indent_level = 0;
  PendingValue pending;
  // Duplicates are looked up in sets: a scan of the section per key made reading quadratic.
  QSet<QString> seen_sections;
  QSet<QString> section_keys;
  QStringList parse_errors;

  auto flush = [&] {
    if (pending.section < 0) return;
    // Trailing blank continuation lines go with the trailing whitespace: lines "a", "b", "" join
    // to "a\nb".
    QString value = pending.lines.join(QLatin1Char('\n'));
    while (!value.isEmpty() && value.back().isSpace()) value.chop(1);
    sections_[pending.section].entries[pending.entry].second = value;
    pending = {};
  };

  std::optional<QString> fatal;
  for (int i = 0; i < lines.size() && !fatal; ++i) {
    QString line = lines[i];
    // Removes the carriage return of CRLF files, which splitting at "\n" leaves behind.
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    const int lineno = i + 1;
    const QString value = line.trimmed();
    // A comment must start the line (after blanks); a "#" later in a line stays part of the value.
    if (value.isEmpty() || value.startsWith(QLatin1Char('#')) || value.startsWith(QLatin1Char(';'))) {
      // An empty line inside a continued value is kept (and trimmed off the end later).
      if (value.isEmpty() && have_entry && pending.section >= 0) pending.lines << QString();
      continue;
    }
    const int indent = indent_of(line);
    // A line indented deeper than the line that opened the entry continues its value, trimmed: "k
    // = a" then "\tb" gives "a\nb". An indented header in that position is taken as a continuation
    // too.
    if (current >= 0 && have_entry && indent > indent_level) {
      pending.lines << value;
      continue;
    }
    // Only a line that is not a continuation sets the level that the next lines are compared to.
    indent_level = indent;
    if (std::optional<QString> header = section_header(value)) {
      flush();
      const QString name = *header;
      // A repeated section name stops the read, and this error wins over any parse errors gathered
      // so far.
      if (seen_sections.contains(name)) {
        fatal = QStringLiteral("While reading from %1 [line %2]: section %3 already exists")
                    .arg(quoted(source), line_number(lineno), quoted(name));
        break;
      }
      seen_sections.insert(name);
      // Keys are unique per section only; the same key may appear under another header.
      section_keys.clear();
      sections_.push_back({name, {}});
      current = static_cast<int>(sections_.size()) - 1;
      // Right after a header no entry is open, so an indented line there is read as a new entry,
      // not a continuation.
      have_entry = false;
      continue;
    }
    // An entry before the first header is fatal, unlike a malformed line.
    if (current < 0) {
      fatal = QStringLiteral("File contains no section headers.\nfile: %1, line: %2\n%3")
                  .arg(quoted(source))
                  .arg(lineno)
                  .arg(quoted(line + QLatin1Char('\n')));
      break;
    }
    const std::optional<EntryParts> entry = entry_parts(value);
    const QString key = entry ? entry->key : QString();
    // A line with no "=" or ":", or with an empty key as in "= x", is recorded and skipped.
    // Reading goes on, and lines indented under it are read as entries of their own.
    if (!entry || key.isEmpty()) {
      parse_errors << QStringLiteral("\n\t[line %1]: %2").arg(line_number(lineno), quoted(line + QLatin1Char('\n')));
      have_entry = false;
      continue;
    }
    // The previous entry is completed before the duplicate check, so its value is whole even when
    // the read stops here.
    flush();
    SettingsSection& s = sections_[current];
    // Keys are already lower case, so "A = 1" and "a = 2" in one section collide.
    if (section_keys.contains(key)) {
      fatal = QStringLiteral("While reading from %1 [line %2]: option %3 in section %4 already exists")
                  .arg(quoted(source), line_number(lineno), quoted(key), quoted(s.name));
      break;
    }
    section_keys.insert(key);
    s.entries.emplace_back(key, entry->value);
    pending = {current, static_cast<int>(s.entries.size()) - 1, {entry->value}};
    have_entry = true;
  }
  // Completes the last entry, also after a fatal break.
  flush();
  if (fatal) return fatal;
  if (!parse_errors.isEmpty()) {
    // All malformed lines go into one message, each shown as "\n\t[line nn]: 'text\n'".
    return QStringLiteral("Source contains parsing errors: %1").arg(quoted(source)) + parse_errors.join(QString());
  }
  return std::nullopt;
}

std::optional<QString> SettingsStore::read_file(const QString& path) {
  // A file that cannot be opened, a missing one included, leaves the store empty and reports no
  // error.
  sections_.clear();
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray bytes = file.readAll();

  // Decode strictly: a byte that is not UTF-8 ends the read there, keeping the lines before it.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  qsizetype bad = -1;
  // Each line is decoded with a fresh decoder. A "\n" byte never occurs inside a UTF-8 multi-byte
  // sequence, so cutting there splits none. The loop ends at the first line that fails.
  for (qsizetype start = 0; start < bytes.size();) {
    qsizetype end = bytes.indexOf('\n', start);
    end = end < 0 ? bytes.size() : end + 1;
    QStringDecoder line_decoder(QStringDecoder::Utf8);
    (void)line_decoder.decode(bytes.mid(start, end - start)).operator QString();
    if (line_decoder.hasError()) {
      bad = start;
      break;
    }
    start = end;
  }
  // No bad line: the whole file is parsed.
  if (bad < 0) return read_text(QString::fromUtf8(bytes), path);

  // Find the exact offending byte for the message: the first byte after which the line so far
  // fails to decode (fed one at a time, so a long line costs no more than its length).
  qsizetype position = bad;
  QStringDecoder probe(QStringDecoder::Utf8);
  for (qsizetype i = bad; i < bytes.size(); ++i) {
    (void)probe.decode(QByteArrayView(bytes).sliced(i, 1)).operator QString();
    if (probe.hasError()) {
      position = i;
      break;
    }
  }
  // Stop before a partial multi-byte sequence too.
  while (position > bad && (static_cast<unsigned char>(bytes[position]) & 0xC0) == 0x80) --position;
  // Only the lines before the bad one are parsed, and their own error is reported in preference to
  // the decoding one. Either way, the store keeps those lines' sections.
  std::optional<QString> earlier = read_text(QString::fromUtf8(bytes.left(bad)), path);
  if (earlier) return earlier;
  // position is the byte offset from the start of the file. The message shows the byte as two hex
  // digits and the offset in decimal.
  return QStringLiteral("'utf-8' codec can't decode byte 0x%1 in position %2: invalid start byte")
      .arg(static_cast<unsigned char>(bytes[position]), 2, 16, QLatin1Char('0'))
      .arg(position);
}

QString SettingsStore::to_text() const {
  QString out;
  for (const SettingsSection& s : sections_) {
    // Writes CRLF line ends and a blank line after each section.
    out += QLatin1Char('[') + s.name + QStringLiteral("]\r\n");
    for (const auto& [key, value] : s.entries) {
      QString v = value;
      // A multi-line value is written with each further line tab-indented, which read_text reads
      // back as a continuation: "a\nb" becomes "key = a\r\n\tb".
      v.replace(QLatin1Char('\n'), QStringLiteral("\r\n\t"));
      out += key + QStringLiteral(" = ") + v + QStringLiteral("\r\n");
    }
    out += QStringLiteral("\r\n");
  }
  return out;
}

QString default_settings_text(const QString& app_directory) {
  // Label and tag text pairs, written in this order as the entries of [tags_to_del]. The labels
  // become keys, so they are lower-cased when the file is read back.
  static const char* const tags_to_del[][2] = {
      {"Instance Creation Date", "0008,0012"},
      {"Instance Creation Time", "0008,0013"},
      {"Study Date", "0008,0020"},
      {"Series Date", "0008,0021"},
      {"Acquisition Date", "0008,0022"},
      {"Content Date", "0008,0023"},
      {"Acquisition DateTime", "0008,002A"},
      {"Study Time", "0008,0030"},
      {"Series Time", "0008,0031"},
      {"Acquisition Time", "0008,0032"},
      {"Content Time", "0008,0033"},
      {"Accession Number", "0008,0050"},
      {"Institurion Name", "0008,0080"},
      {"Institution Address", "0008,0081"},
      {"Referring Physician's Name", "0008,0090"},
      {"Consulting Physician Name", "0008,0090C"},
      {"Timezone offset from utc", "0008,0201"},
      {"Station Name", "0008,1010"},
      {"Study Description", "0008,1030"},
      {"Series Description", "0008,103E"},
      {"Institutional Deparment Name", "0008,1040"},
      {"Physician(s) of Record", "0008,1048"},
      {"Performing Physician's Name2", "0008,1050"},
      {"Name of Physicians Reading Study", "0008,1060"},
      {"Performing Physician's Name", "0008,1070"},
      {"Admitting Diagnoses Description", "0008,1080"},
      {"Referenced performed procedure step", "0008,1111"},
      {"Referenced sop class uid", "0008,1150"},
      {"Referenced sop instance uid", "0008,1155"},
      {"Patient's Name", "0010,0010"},
      {"Issuer of Patient id", "0010,0021"},
      {"Patient's Birth Date", "0010,0030"},
      {"Patient's Birth Time", "0010,0032"},
      {"Patient Birth Date In Alternative Calendar", "0010,0033"},
      {"Patient's sex", "0010,0040"},
      {"Other Patient ids", "0010,1000"},
      {"Other Patient Names", "0010,1001"},
      {"Patient's Nirth Name", "0010,1005"},
      {"Patient's Age", "0010,1010"},
      {"Patient's Size", "0010,1020"},
      {"Patient's Weight", "0010,1030"},
      {"Patient's Address", "0010,1040"},
      {"Patient's Mother's Birth Name", "0010,1060"},
      {"Military Rank", "0010,1080"},
      {"branch of Service", "0010,1081"},
      {"Medical Record Locator", "0010,1090"},
      {"Medical Alerts", "0010,2000"},
      {"Allergies", "0010,2110"},
      {"Country of Residence", "0010,2150"},
      {"Tegion of Residence", "0010,2152"},
      {"Patient's Relephone Numbers", "0010,2154"},
      {"Ethnic Group", "0010,2160"},
      {"Occupation", "0010,2180"},
      {"Smoking Status", "0010,21A0"},
      {"Sdditional Patient History", "0010,21B0"},
      {"Last menstrual date", "0010,21D0"},
      {"Patient's Religious Preference", "0010,21F0"},
      {"Patient Comments", "0010,4000"},
      {"Body Part Examined", "0018,0015"},
      {"Device Serial Number", "0018,1000"},
      {"Protocol Name", "0018,1030"},
      {"Study ID", "0020,0010"},
      {"Patient Orientation", "0020,0020"},
      {"Lossy Image Compression Ratio", "0028,2112"},
      {"Scheduled Study Start Date", "0032,1000"},
      {"Scheduled Study start Time", "0032,1001"},
      {"Requesting Physician", "0032,1032"},
      {"Requesting Service", "0032,1033"},
      {"Study Comments", "0032,4000"},
      {"Special Needs", "0038,0050"},
      {"Patient State", "0038,0500"},
      {"Performed Procedure Step Start Date", "0040,0244"},
      {"Performed Procedure Step Start Time", "0040,0245"},
      {"Performed Procedure Step ID", "0040,0253"},
      {"Performed Procedure Step Description", "0040,0254"},
      {"Comments on the Performed Procedure Step", "0040,0280"},
      {"Confidentiality Constraint on Patient Data Description", "0040,3001"},
      {"Unknown Date", "200D,2637"},
      {"Unknown Time", "200D,2638"},
  };
  const QString nl = QStringLiteral("\r\n");
  auto entry = [&](const QString& key, const QString& value) { return key + QStringLiteral(" = ") + value + nl; };

  // The text opens with an empty line, which read_text skips.
  QString text = nl;
  text += QStringLiteral("[settings]") + nl;
  text += entry(QStringLiteral("user_can_change_compression_level"), QStringLiteral("yes"));
  text += entry(QStringLiteral("compression_level"), QStringLiteral("85"));
  // Joined with the platform's separator.
  text += entry(QStringLiteral("output_path"), app_directory + platform::separator() + QStringLiteral("output"));
  text += entry(QStringLiteral("show_imageJ_button"), QStringLiteral("no"));
  text += entry(QStringLiteral("convert_all_to_jpeg"), QStringLiteral("yes"));
  text += entry(QStringLiteral("patient_s_ID"), QStringLiteral("keep"));
  text += nl;
  text += QStringLiteral("[crop_area]") + nl;
  text += entry(QStringLiteral("x0_value"), QStringLiteral("10"));
  text += entry(QStringLiteral("y0_value"), QStringLiteral("0"));
  text += entry(QStringLiteral("x1_value"), QStringLiteral("990"));
  text += entry(QStringLiteral("y1_value"), QStringLiteral("1000"));
  text += nl;
  text += QStringLiteral("[tags_to_del]") + nl;
  for (const auto& tag : tags_to_del) text += entry(QString::fromLatin1(tag[0]), QString::fromLatin1(tag[1]));
  text += nl;
  text += QStringLiteral("[tag_values]") + nl;
  // The list is in the parenthesised, double-quoted form that parse_tag_labels reads, with "none"
  // as its first label.
  text += entry(QStringLiteral("tag_values"),
                QStringLiteral("(\"none\",\"CFVr-L\", \"CFV-L\", \"CFVr-R\", \"CFV-R\",\"GSVr-L\", \"GSV-L\", "
                               "\"GSVr-R\", \"GSV-R\",\"FVr-L\", \"FV-L\", \"FVr-R\", \"FV-R\",\"FV-Dr-L\", "
                               "\"FV-D-L\", \"FV-Dr-R\", \"FV-D-R\",\"PVr-L\", \"PV-L\", \"PVr-R\", \"PV-R\","
                               "\"OPT-L\", \"OPT-R\")"));
  text += nl;
  text += QStringLiteral("[tags_link]") + nl;
  text += entry(QStringLiteral("tags_link"), QStringLiteral("https://sonobrix.org/studies/a"));
  text += nl;
  text += QStringLiteral("[devices]") + nl;
  // Values in the form parse_device_entry reads: a bracketed identifier followed by two
  // four-number rectangles.
  text += entry(QStringLiteral("device0"), QStringLiteral("[379046942],[337,69,686,727],[263,53,536,569]"));
  text += entry(QStringLiteral("device1"), QStringLiteral("[323075254],[260,130,835,735],[200,100,650,575]"));
  text += nl;
  return text;
}

bool create_settings_file(const QString& path, const QString& app_directory) {
  // Anything at the path, even something that is not a readable file, is left alone.
  if (QFileInfo(path).exists() || QFileInfo(path).isSymLink()) return false;
  QFile file(path);
  // NewOnly fails if a file appears at the path between the check and the open.
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return false;
  file.write(default_settings_text(app_directory).toUtf8());
  file.close();
  // No parent window. The box goes through the dialogs seam, so a test can answer it.
  dialogs::show_info(nullptr, QStringLiteral("Settings file"),
                     QStringLiteral("File settings.ini created with default values."));
  return true;
}

std::optional<QString> rewrite_settings_file(const QString& path, const std::vector<SettingChange>& changes) {
  // A file that is there but cannot be opened (held by another program, no read access) reads as
  // empty; written back, it would lose every entry but the writer's own.
  if (QFileInfo::exists(path)) {
    QFile existing(path);
    if (!existing.open(QIODevice::ReadOnly)) return existing.errorString();
  }
  SettingsStore store;
  // A missing file reads as an empty store, so the rewrite then creates a file holding only the
  // changes. A read or parse error stops the rewrite before anything is written.
  if (std::optional<QString> error = store.read_file(path)) return error;
  // New sections and keys go to the end. Comment and blank lines of the old file are not written
  // back, since to_text writes entries only.
  for (const SettingChange& c : changes) store.set(c.section, c.key, c.value);
  // Written to a new file and renamed over the old one, so a failure never leaves half a file.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return file.errorString();
  file.write(store.to_text().toUtf8());
  // commit replaces the old file only if every write succeeded; on failure the old file stays.
  if (!file.commit()) return file.errorString();
  return std::nullopt;
}

namespace {

// Removes any run of "[" or "]" at either end and keeps inner ones: "[[1,2]]" gives "1,2".
QString strip_brackets(QString s) {
  while (!s.isEmpty() && (s.front() == QLatin1Char('[') || s.front() == QLatin1Char(']'))) s.remove(0, 1);
  while (!s.isEmpty() && (s.back() == QLatin1Char('[') || s.back() == QLatin1Char(']'))) s.chop(1);
  return s;
}

std::optional<CropRect> parse_rect(const QString& piece) {
  const QStringList parts = strip_brackets(piece).split(QLatin1Char(','));
  // Exactly four comma-separated numbers are needed. Each may carry blanks and a sign, and any one
  // that is not an integer refuses the whole rectangle.
  if (parts.size() != 4) return std::nullopt;
  int values[4];
  for (int i = 0; i < 4; ++i) {
    bool ok = false;
    values[i] = parts[i].trimmed().toInt(&ok);
    if (!ok) return std::nullopt;
  }
  return CropRect{values[0], values[1], values[2], values[3]};
}

}  // namespace

std::optional<DeviceEntry> parse_device_entry(const QString& value) {
  // Split at "]," so that "[7],[1,2,3,4],[5,6,7,8]" gives "[7", "[1,2,3,4" and "[5,6,7,8]". split
  // always yields at least one piece, so pieces[0] exists.
  const QStringList pieces = value.split(QStringLiteral("],"));
  DeviceEntry entry;
  entry.device_id = strip_brackets(pieces[0]);
  // Both rectangles are optional, but one that is present and malformed refuses the whole entry.
  // Pieces past the third are ignored.
  if (pieces.size() > 1) {
    entry.single_frame = parse_rect(pieces[1]);
    if (!entry.single_frame) return std::nullopt;
  }
  if (pieces.size() > 2) {
    entry.multi_frame = parse_rect(pieces[2]);
    if (!entry.multi_frame) return std::nullopt;
  }
  return entry;
}

std::optional<std::vector<QString>> parse_tag_labels(const QString& value, QString* error) {
  auto fail = [&](const QString& why) -> std::optional<std::vector<QString>> {
    if (error) *error = why;
    return std::nullopt;
  };
  const QString text = value.trimmed();
  if (!text.startsWith(QLatin1Char('(')) || !text.endsWith(QLatin1Char(')')) || text.size() < 2) {
    return fail(QStringLiteral("the tag list must be enclosed in parentheses"));
  }
  std::vector<QString> labels;
  const QString body = text.mid(1, text.size() - 2);
  qsizetype i = 0;
  auto skip_blanks = [&] {
    while (i < body.size() && body[i].isSpace()) ++i;
  };
  bool expect_label = true;
  bool saw_comma_after_last = false;
  skip_blanks();
  while (i < body.size()) {
    if (!expect_label) {
      // After a label, only blanks and then a comma may follow.
      if (body[i] != QLatin1Char(',')) return fail(QStringLiteral("a comma is missing after \"%1\"").arg(labels.back()));
      ++i;
      expect_label = true;
      saw_comma_after_last = true;
      skip_blanks();
      continue;
    }
    if (body[i] != QLatin1Char('"')) return fail(QStringLiteral("a tag label must be in double quotes"));
    // The next double quote closes the label. There is no escape, so a label cannot contain a
    // double quote.
    const qsizetype close = body.indexOf(QLatin1Char('"'), i + 1);
    if (close < 0) return fail(QStringLiteral("a tag label has no closing quote"));
    // The label is kept as written, inner blanks and an empty "" included.
    labels.push_back(body.mid(i + 1, close - i - 1));
    i = close + 1;
    expect_label = false;
    saw_comma_after_last = false;
    skip_blanks();
  }
  if (expect_label && !labels.empty() && !saw_comma_after_last) return fail(QStringLiteral("a tag label is missing"));
  if (labels.empty() && body.contains(QLatin1Char(','))) return fail(QStringLiteral("a tag label is missing"));
  // "()" or "( )" gives an empty list, which check_batch reads as tags switched off.
  return labels;
}

std::optional<QString> tag_label_fault(const QString& label) { return file_name_part_fault(label); }

}  // namespace sonobrix
