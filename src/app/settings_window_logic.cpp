/*
 * Turns section `devices` into the lines of the settings window's list, checks a typed compression
 * level, and hands the two keys that "Save" writes to rewrite_settings_file. Each function works
 * on plain values and the settings store only.
 */
#include "app/settings_window_logic.h"

#include "core/settings.h"

namespace sonobrix {

namespace {

// Device "A1", kind "Singleframe" and rectangle (10, 20, 300, 400) give "SN: A1, Singleframe area:
// X0: 10, Y0: 20, X1: 300, Y1: 400".
QString rect_line(const QString& device_id, const char* kind, const CropRect& r) {
  return QStringLiteral("SN: %1, %2 area: X0: %3, Y0: %4, X1: %5, Y1: %6")
      .arg(device_id, QLatin1String(kind))
      .arg(r.x0)
      .arg(r.y0)
      .arg(r.x1)
      .arg(r.y1);
}

}  // namespace

DeviceListLines device_list_lines(const SettingsStore& config) {
  DeviceListLines result;
  const SettingsSection* devices = config.section(QStringLiteral("devices"));
  if (!devices) {
    result.error = QStringLiteral("No section: 'devices'");
    return result;
  }
  // Entries are read in the store's order. The first one that cannot be parsed ends the list, and
  // the lines made so far are kept.
  for (const auto& [key, value] : devices->entries) {
    const std::optional<DeviceEntry> entry = parse_device_entry(value);
    if (!entry) {
      result.error = QStringLiteral("unreadable device entry '%1': %2").arg(key, value);
      return result;
    }
    if (entry->single_frame) result.lines << rect_line(entry->device_id, "Singleframe", *entry->single_frame);
    // The multi-frame line has two blanks before "area".
    if (entry->multi_frame) result.lines << rect_line(entry->device_id, "Multiframe ", *entry->multi_frame);
  }
  return result;
}

bool is_valid_compression_level(const QString& text) {
  if (text.isEmpty()) return false;
  for (QChar c : text) {
    // Only the ASCII digits pass, so a sign, a space or a digit of another script is refused.
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
  }
  // Leading zeros are allowed ("085"); strip them before the range check so that a long run of
  // zeros cannot overflow the conversion.
  qsizetype first = 0;
  while (first + 1 < text.size() && text[first] == QLatin1Char('0')) ++first;
  const QStringView digits = QStringView(text).mid(first);
  // At least one digit is always kept. "085" becomes "85" and passes; "000" becomes "0" and
  // passes; "096" becomes 96 and fails; "100" keeps three digits and fails.
  return digits.size() <= 2 && digits.toInt() <= 95;
}

std::optional<QString> write_saved_settings(const QString& settings_file_path,
                                            const QString& compression_level, const QString& output_path) {
  const QString section = QStringLiteral("settings");
  return rewrite_settings_file(settings_file_path,
                               {{section, QStringLiteral("compression_level"), compression_level},
                                {section, QStringLiteral("output_path"), output_path}});
}

}  // namespace sonobrix
