/*
 * Reads the tag selector's label list and help-page address from the settings store, and decides
 * whether an address may be opened in the web browser.
 */
#include "preview/tag_values.h"

#include <QUrl>

#include "core/settings.h"

namespace sonobrix::preview {

std::optional<std::vector<QString>> read_tag_values(const SettingsStore& config, QString* error) {
  const QString section = QStringLiteral("tag_values");
  // The section and the key are checked apart so that `error`, filled only when the caller passes
  // one, names which is missing; the list text itself is parsed by parse_tag_labels.
  if (!config.has_section(section)) {
    if (error) *error = QStringLiteral("No section: 'tag_values'");
    return std::nullopt;
  }
  const std::optional<QString> text = config.get(section, QStringLiteral("tag_values"));
  if (!text) {
    if (error) *error = QStringLiteral("No option 'tag_values' in section: 'tag_values'");
    return std::nullopt;
  }
  return parse_tag_labels(*text, error);
}

QString read_web_link(const SettingsStore& config) {
  return config.get(QStringLiteral("tags_link"), QStringLiteral("tags_link")).value_or(QString());
}

bool is_web_address(const QString& address) {
  const QUrl url(address.trimmed(), QUrl::StrictMode);
  // An address without a host, such as "mailto:x", is refused before its scheme is compared in
  // lower case.
  if (!url.isValid() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  return scheme == QStringLiteral("https") || scheme == QStringLiteral("http");
}

}  // namespace sonobrix::preview
