#pragma once

#include <QString>
#include <QStringView>
#include <optional>

// Plain checks for the few patterns that worker threads test. Not QRegularExpression: it keeps a
// thread_local JIT stack, and MinGW-w64's runtime frees thread_local storage before running its
// destructors, so a thread that used one crashes as it ends.

namespace sonobrix {

// True when `text` is not empty and holds only A-Z, a-z, 0-9, "_" and "-".
inline bool only_id_characters(QStringView text) {
  if (text.isEmpty()) return false;
  for (QChar c : text) {
    const char16_t u = c.unicode();
    const bool ok = (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') ||
                    u == u'_' || u == u'-';
    if (!ok) return false;
  }
  return true;
}

// True when `text` is not empty and holds only 0-9.
inline bool only_digits(QStringView text) {
  if (text.isEmpty()) return false;
  for (QChar c : text) {
    if (c.unicode() < u'0' || c.unicode() > u'9') return false;
  }
  return true;
}

// Why `name` cannot be one part of a file name on Windows, or std::nullopt when it can: no "/" or
// backslash, none of : * ? " < > |, no control character, not "." or "..", no dot or blank at its
// end, and not a device name that Windows reserves (CON, PRN, AUX, NUL, COM0-9, LPT0-9 and
// COM/LPT with a superscript 1-3), also not followed by an extension ("CON.txt"), since Windows
// takes such a name for the device too: writing to it would write to the device. The empty name
// is not checked here.
inline std::optional<QString> file_name_part_fault(const QString& name) {
  for (const QChar c : name) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) return QStringLiteral("it holds a control character");
    if (QStringView(u"/\\:*?\"<>|").contains(c))
      return QStringLiteral("it holds the character \"%1\"").arg(c);
  }
  if (name == QLatin1String(".") || name == QLatin1String(".."))
    return QStringLiteral("it is \"%1\"").arg(name);
  if (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
    return QStringLiteral("it ends with a dot or a blank");

  // Windows takes the part before the first dot, without its trailing blanks, for the device.
  QString base = name.left(name.indexOf(QLatin1Char('.')));
  while (base.endsWith(QLatin1Char(' '))) base.chop(1);
  base = base.toUpper();
  bool reserved = base == QLatin1String("CON") || base == QLatin1String("PRN") ||
                  base == QLatin1String("AUX") || base == QLatin1String("NUL");
  if (base.size() == 4 && (base.startsWith(QLatin1String("COM")) || base.startsWith(QLatin1String("LPT")))) {
    const char16_t last = base[3].unicode();
    reserved = (last >= u'0' && last <= u'9') || last == u'\u00B9' || last == u'\u00B2' || last == u'\u00B3';
  }
  if (reserved) return QStringLiteral("Windows reserves the name %1 for a device").arg(base);
  return std::nullopt;
}

}  // namespace sonobrix
