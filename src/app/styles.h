// The application style sheet of the button styles and the lists.
#pragma once

#include <QFont>
#include <QString>

namespace sonobrix {

// Height of a list row in pixels.
inline constexpr int kListRowHeight = 14;

// The style sheet that configure_style installs on the application.
QString application_style_sheet();

// "Segoe UI" at `points` points (the platform substitutes a near font where it is missing).
QFont ui_font(int points);

}  // namespace sonobrix
