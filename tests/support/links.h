// Links for the tests of the rule that the program never follows one.
#pragma once

#include <QString>

namespace sonobrix::test_support {

// Makes `link` a symbolic link to `target` (a folder link when `target` is a folder). Returns why
// it could not, or an empty string. Under Wine a link to a file is made but reads as the file
// itself to Windows programs (is_link is false): only links to folders show as links there.
QString make_link(const QString& target, const QString& link);

// True when the tests run under Wine (whose links differ from Windows', see make_link).
bool running_under_wine();

}  // namespace sonobrix::test_support
