/*
 * Builds the names a batch writes: the number text feeds the stem, and the stem feeds the path.
 */
#include "conversion/output_naming.h"

#include <QDir>

namespace sonobrix {

QString file_number_text(long long fileNo) {
  const bool negative = fileNo < 0;
  // A negative number is padded and grouped by its magnitude, then gets "-" in front: -5 gives
  // "-0_005".
  QString digits = QString::number(negative ? -fileNo : fileNo).rightJustified(4, QLatin1Char('0'));
  QString out;
  for (qsizetype i = 0; i < digits.size(); ++i) {
    // An underscore goes before a digit when the count of digits from it to the end is a multiple
    // of three: "0007" becomes "0_007".
    if (i > 0 && (digits.size() - i) % 3 == 0) out += QLatin1Char('_');
    out += digits[i];
  }
  return negative ? QLatin1Char('-') + out : out;
}

QString output_name_stem(const QString& files_folder, long long fileNo, const QString& tag_value) {
  return files_folder + QLatin1Char('_') + file_number_text(fileNo) + QLatin1Char('_') + tag_value;
}

QString output_file_path(const QString& output_directory, const QString& stem) {
  QString dir = QDir::toNativeSeparators(output_directory);
  if (!dir.endsWith(QDir::separator())) dir += QDir::separator();
  return dir + stem + QStringLiteral(".dcm");
}

}  // namespace sonobrix
