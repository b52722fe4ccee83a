// "+ to settings": adds the previewed file's device to the device table of settings.ini, with the
// crop editor's rectangle for single-frame and multi-frame files. The file is read afresh and
// replaced as a whole; the running settings store is not changed. UI thread (a button command).
#pragma once

#include <QDateTime>
#include <QString>
#include <array>
#include <optional>

class QWidget;

namespace sonobrix::preview {

// The key of a new entry: "added" and the local time as yyMMddHHmmss (twelve digits).
QString device_entry_key(const QDateTime& local_time);

// "[id],[x0,y0,x1,y1],[x0,y0,x1,y1]": the four texts as the editor holds them, unchecked.
QString device_entry_value(const QString& identifier, const std::array<QString, 4>& crop_texts);

struct DeviceAdded {
  QString key;
  QString value;
};

// Sets the entry in section `devices` (added at the end of the file when missing) and rewrites the
// file. Returns the entry, or the error text; the file is left untouched on an error.
std::optional<DeviceAdded> register_device(const QString& settings_file_path, const QString& identifier,
                                           const std::array<QString, 4>& crop_texts,
                                           const QDateTime& local_time, QString* error);

// The button's command: register_device with the current time, then the "Add device" box that
// reports the entry or the error.
void add_to_devices(QWidget* parent, const QString& settings_file_path,
                    const std::array<QString, 4>& crop_texts, const QString& crop_identifier);

}  // namespace sonobrix::preview
