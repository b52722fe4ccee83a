// The settings file (an INI dialect) and the settings store read from it once at start-up.
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sonobrix {

struct SettingsSection {
  QString name;
  std::vector<std::pair<QString, QString>> entries;  // lower-case key -> value, in file order
};

class SettingsStore {
 public:
  // Parses `text` into this store (which is emptied first). Returns the reader's error text on
  // failure; the store then keeps what was read before the fault (for unparsable lines: every
  // other entry). `source` names the file in error texts.
  std::optional<QString> read_text(const QString& text, const QString& source = QStringLiteral("<string>"));

  // Reads a file. A file that cannot be opened leaves the store empty and is no error.
  // Bytes that are not valid UTF-8 end the read with an error at that point.
  std::optional<QString> read_file(const QString& path);

  bool has_section(const QString& section) const;
  const SettingsSection* section(const QString& name) const;
  // Keys are matched without regard to letter case; sections exactly.
  std::optional<QString> get(const QString& section, const QString& key) const;
  QString get(const QString& section, const QString& key, const QString& fallback) const;

  // Sets a key (adding the section at the end, and the key at the end of its section, if new).
  void set(const QString& section, const QString& key, const QString& value);

  // The file form of the store: header, "key = value" lines, an empty line after each section,
  // lower-case keys, CR LF line ends.
  QString to_text() const;

  const std::vector<SettingsSection>& sections() const { return sections_; }
  bool empty() const { return sections_.empty(); }

 private:
  SettingsSection* find_section(const QString& name);
  std::vector<SettingsSection> sections_;
};

// The default settings file text for a settings folder (CR LF line ends).
QString default_settings_text(const QString& app_directory);

// Writes the default file when nothing exists at `path`; shows the "Settings file" box then.
// Returns true when it wrote the file.
bool create_settings_file(const QString& path, const QString& app_directory);

// The rewrite both writers use: read the file afresh, apply `changes` (section, key, value),
// and replace the file atomically. A file that cannot be parsed is left untouched and the
// reader's error is returned.
struct SettingChange {
  QString section;
  QString key;
  QString value;
};
std::optional<QString> rewrite_settings_file(const QString& path, const std::vector<SettingChange>& changes);

// A device table entry: identifier, single-frame rectangle, and the multi-frame rectangle
// when present. std::nullopt when a number or a rectangle cannot be read.
struct CropRect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const CropRect&) const = default;
};
struct DeviceEntry {
  QString device_id;
  std::optional<CropRect> single_frame;
  std::optional<CropRect> multi_frame;
};
std::optional<DeviceEntry> parse_device_entry(const QString& value);

// The tag label list in its literal form "("a", "b",)"; never evaluated. std::nullopt when the
// value does not follow the form; `error` then says why.
std::optional<std::vector<QString>> parse_tag_labels(const QString& value, QString* error = nullptr);

// A tag label is one part of every output file's name, so it must be a plain Windows file-name
// part (see file_name_part_fault in core/text_checks.h). Returns why `label` is not such a part
// (for example: it holds the character "/"), or std::nullopt when it is. Plain code, no regular
// expression: the batch calls it on its worker.
std::optional<QString> tag_label_fault(const QString& label);

}  // namespace sonobrix
