/*
 * Decides whether a batch may start, and turns a row's crop text into an integer. check_batch runs
 * its gates in a fixed order and returns at the first that fails, so each gate may assume the
 * earlier ones passed. It writes and changes nothing. crop_value stands apart and accepts only an
 * optional sign followed by decimal digits.
 */
#include "conversion/batch_checks.h"

#include <algorithm>

#include "conversion/output_naming.h"
#include "core/settings.h"

namespace sonobrix {

namespace {

// Patient ID is LO: at most 64 characters.
constexpr qsizetype kPatientIdLimit = 64;

// Exact text compare: a row is uncropped only when all four values are the text "0". So "00", " 0"
// or an empty field count as a crop, and one nonzero corner is enough to pass.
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
  // Both failures end at the same refusal below: a missing key fills `error` here, and a list that
  // does not parse fills it through parse_tag_labels.
  if (!tag_text) {
    error = QStringLiteral("no key 'tag_values' in section 'tag_values'");
  } else {
    labels = parse_tag_labels(*tag_text, &error);
  }
  if (!labels) {
    return BatchRefusal{dialogs::Kind::Error, QStringLiteral("Read tag_values"), error + QStringLiteral("."),
                        QStringLiteral("error while reading tag values from settings.ini")};
  }

  // An empty list ("()") switches tags off: rows then need only a crop rectangle, and a "none" tag
  // is accepted.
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
    // The tag is part of the output file's name: a label from an edited settings file must not
    // lead the file out of the batch folder or name something Windows cannot write.
    if (const std::optional<QString> fault = tag_label_fault(row.tag)) {
      return BatchRefusal{
          dialogs::Kind::Error,
          QStringLiteral("Tag label error"),
          QStringLiteral("The tag label \"%1\" cannot be part of a file name: %2.").arg(row.tag, *fault),
          {}};
    }
  }

  if (patient_id.isEmpty()) {
    return BatchRefusal{
        dialogs::Kind::Error, QStringLiteral("Patient's ID error"), QStringLiteral("Give Patient's ID"), {}};
  }
  // Plain ASCII ranges on the UTF-16 code unit: a space, an accented letter or a digit of another
  // script is refused.
  const auto allowed = [](QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'_' ||
           u == u'-';
  };
  if (!std::all_of(patient_id.begin(), patient_id.end(), allowed)) {
    return BatchRefusal{dialogs::Kind::Error,
                        QStringLiteral("Patient's ID error"),
                        QStringLiteral("Patient ID contains invalid characters"),
                        {}};
  }
  // Each file's Patient ID is its name stem: the identifier with "anonymized_" before it and the
  // file number and the tag after it. The file numbers of this batch count from 1, and a row's
  // number and tag are known now: the longest of them decides, before anything is written.
  if (settings.get(QStringLiteral("settings"), QStringLiteral("patient_s_ID"), QStringLiteral("delete")) !=
      QLatin1String("delete")) {
    const QString files_folder = QStringLiteral("anonymized_") + patient_id;
    qsizetype longest = 0;
    // Row i gets file number i + 1, as in the written batch. For identifier "P17" and tag "CFV-L",
    // row 1's stem is "anonymized_P17_0_001_CFV-L", 26 characters. A later row with a longer tag
    // can be the longest.
    for (std::size_t i = 0; i < rows.size(); ++i) {
      longest = std::max(longest,
                         output_name_stem(files_folder, static_cast<long long>(i) + 1, rows[i].tag).size());
    }
    if (longest > kPatientIdLimit) {
      // How many characters the identifier may have so that the longest stem fits. An identifier
      // of 50 characters with a longest stem of 70 gives 50 - 6 = 44. Zero or less means the fixed
      // parts and the tag alone pass the limit.
      const qsizetype room = patient_id.size() - (longest - kPatientIdLimit);
      return BatchRefusal{
          dialogs::Kind::Error,
          QStringLiteral("Patient's ID error"),
          QStringLiteral("Patient ID is too long: the written Patient ID (\"anonymized_\", the ID, the file "
                         "number and the tag) would be %1 characters, longer than the %2 characters DICOM "
                         "allows. %3")
              .arg(longest)
              .arg(kPatientIdLimit)
              .arg(room > 0 ? QStringLiteral("Give at most %1 characters.").arg(room)
                            : QStringLiteral("The tag labels leave no room for the ID.")),
          {}};
    }
  }
  return std::nullopt;
}

std::optional<int> crop_value(const QString& text) {
  const QString trimmed = text.trimmed();
  const qsizetype digits_from =
      trimmed.startsWith(QLatin1Char('+')) || trimmed.startsWith(QLatin1Char('-')) ? 1 : 0;
  // Empty text, or a sign with nothing after it, has no digits.
  if (trimmed.size() == digits_from) return std::nullopt;
  for (qsizetype i = digits_from; i < trimmed.size(); ++i) {
    if (trimmed[i] < QLatin1Char('0') || trimmed[i] > QLatin1Char('9')) return std::nullopt;
  }
  bool ok = false;
  const int value = trimmed.toInt(&ok, 10);
  // toInt also fails when the digits are beyond int's range, e.g. "99999999999", which then reads
  // as no value.
  if (!ok) return std::nullopt;
  return value;
}

}  // namespace sonobrix
