#include "conversion/batch_checks.h"

#include <QRegularExpression>

#include "core/settings.h"

namespace sonobrix {

namespace {

bool crop_missing(const BatchRow& row) {
  const QString zero = QStringLiteral("0");
  return row.x0 == zero && row.y0 == zero && row.x1 == zero && row.y1 == zero;
}

}  // namespace

std::optional<BatchRefusal> check_batch(const std::vector<BatchRow>& rows, const SettingsStore& settings,
                                        const QString& patient_id) {
  if (rows.empty()) {
    return BatchRefusal{
        dialogs::Kind::Information, QStringLiteral("No files"), QStringLiteral("Not ordered files."), {}};
  }

  const std::optional<QString> tag_text =
      settings.get(QStringLiteral("tag_values"), QStringLiteral("tag_values"));
  QString error;
  std::optional<std::vector<QString>> labels;
  if (!tag_text) {
    error = QStringLiteral("no key 'tag_values' in section 'tag_values'");
  } else {
    labels = parse_tag_labels(*tag_text, &error);
  }
  if (!labels) {
    return BatchRefusal{dialogs::Kind::Error, QStringLiteral("Read tag_values"), error + QStringLiteral("."),
                        QStringLiteral("error while reading tag values from settings.ini")};
  }

  const bool tagged = !labels->empty();
  for (const BatchRow& row : rows) {
    if (tagged && (row.tag == QStringLiteral("none") || crop_missing(row))) {
      return BatchRefusal{dialogs::Kind::Error,
                          QStringLiteral("Crop area missing"),
                          QStringLiteral("Apply crop area/tag for all files."),
                          {}};
    }
    if (!tagged && crop_missing(row)) {
      return BatchRefusal{dialogs::Kind::Error,
                          QStringLiteral("Crop area missing"),
                          QStringLiteral("Apply crop area for all files."),
                          {}};
    }
  }

  if (patient_id.isEmpty()) {
    return BatchRefusal{
        dialogs::Kind::Error, QStringLiteral("Patient's ID error"), QStringLiteral("Give Patient's ID"), {}};
  }
  static const QRegularExpression allowed(
      QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]+")));
  if (!allowed.match(patient_id).hasMatch()) {
    return BatchRefusal{dialogs::Kind::Error,
                        QStringLiteral("Patient's ID error"),
                        QStringLiteral("Patient ID contains invalid characters"),
                        {}};
  }
  return std::nullopt;
}

std::optional<int> crop_value(const QString& text) {
  static const QRegularExpression decimal(QRegularExpression::anchoredPattern(QStringLiteral("[+-]?[0-9]+")));
  const QString trimmed = text.trimmed();
  if (!decimal.match(trimmed).hasMatch()) return std::nullopt;
  bool ok = false;
  const int value = trimmed.toInt(&ok, 10);
  if (!ok) return std::nullopt;
  return value;
}

}  // namespace sonobrix
