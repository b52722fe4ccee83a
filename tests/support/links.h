// Links for the tests of the rule that the program never follows one.
#pragma once

#include <QString>

namespace sonobrix::test_support {

// Makes `link` a symbolic link to `target` (a folder link when `target` is a folder). Returns why
// it could not, or an empty string.
QString make_link(const QString& target, const QString& link);

}  // namespace sonobrix::test_support
