#pragma once

#include <QString>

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

}  // namespace sonobrix
