// The widget-free part of the settings window: the device list lines, the check of a typed
// compression level and the write of "Save". UI thread or any thread; touches no widget.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace sonobrix {

class SettingsStore;

// The device list of the settings window: for every entry of section `devices`, in file order,
// one line for its single-frame and one for its multi-frame rectangle (those present).
// `error` is set at the first failure (no section `devices`, an unreadable entry); `lines` then
// holds the lines made before it.
struct DeviceListLines {
  QStringList lines;
  std::optional<QString> error;
};
DeviceListLines device_list_lines(const SettingsStore& config);

// One or more decimal digits whose value lies from 0 to 95.
bool is_valid_compression_level(const QString& text);

// Rewrites the settings file at `settings_file_path` with `compression_level` (as typed) and
// `output_path` of section `settings`, keeping every other entry. Returns the error text when the
// file could not be read or written; the file is then unchanged.
std::optional<QString> write_saved_settings(const QString& settings_file_path,
                                            const QString& compression_level, const QString& output_path);

}  // namespace sonobrix
