/*
 * Writes a new device table entry to the settings file. The key comes from the local time and the
 * value from the identifier and the editor's four texts, which serve as the rectangle for both
 * single- and multi-frame files. rewrite_settings_file does the writing, and add_to_devices
 * reports the outcome in a dialog.
 */
#include "preview/device_registration.h"

#include "core/dialogs.h"
#include "core/settings.h"

namespace sonobrix::preview {

QString device_entry_key(const QDateTime& local_time) {
  // Seconds are the finest unit, so the key is "added" followed by twelve digits and only changes
  // once per second.
  return QStringLiteral("added") + local_time.toString(QStringLiteral("yyMMddHHmmss"));
}

QString device_entry_value(const QString& identifier, const std::array<QString, 4>& crop_texts) {
  // Texts are joined unchecked, e.g. identifier "ABC" with "0", "50", "800", "600" gives
  // "[ABC],[0,50,800,600],[0,50,800,600]".
  const QString rect = crop_texts[0] + QLatin1Char(',') + crop_texts[1] + QLatin1Char(',') + crop_texts[2] +
                       QLatin1Char(',') + crop_texts[3];
  return QLatin1Char('[') + identifier + QStringLiteral("],[") + rect + QStringLiteral("],[") + rect +
         QLatin1Char(']');
}

std::optional<DeviceAdded> register_device(const QString& settings_file_path, const QString& identifier,
                                           const std::array<QString, 4>& crop_texts,
                                           const QDateTime& local_time, QString* error) {
  // rewrite_settings_file returns an error text on failure; an empty optional means the change was
  // written.
  DeviceAdded added{device_entry_key(local_time), device_entry_value(identifier, crop_texts)};
  // A key added twice within one second takes the later value in its place.
  if (std::optional<QString> failure = rewrite_settings_file(
          settings_file_path, {SettingChange{QStringLiteral("devices"), added.key, added.value}})) {
    // `error` may be null when the caller does not need the text.
    if (error) *error = *failure;
    return std::nullopt;
  }
  return added;
}

void add_to_devices(QWidget* parent, const QString& settings_file_path,
                    const std::array<QString, 4>& crop_texts, const QString& crop_identifier) {
  QString error;
  const auto added =
      register_device(settings_file_path, crop_identifier, crop_texts, QDateTime::currentDateTime(), &error);
  // On failure only the error box appears; on success the box shows the key and value written.
  if (!added) {
    dialogs::show_error(parent, QStringLiteral("Add device"), QStringLiteral("Error: ") + error);
    return;
  }
  dialogs::show_info(parent, QStringLiteral("Add device"),
                     QStringLiteral("Crop areas added to settings file as ") + added->key +
                         QStringLiteral("\nwith values ") + added->value +
                         QStringLiteral("\nRestart the app to make effect."));
}

}  // namespace sonobrix::preview
