// The application style sheet: the button styles, the lists, and the colours of the main window's
// header band and footer.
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

// Sets up what drawing text needs (the font database, the faces of the application font and of
// the interface font, their metrics) ahead of the first widget. Shows nothing.
void warm_up_fonts();

}  // namespace sonobrix
