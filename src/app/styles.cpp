#include "app/styles.h"

#include <QApplication>
#include <QFontMetrics>

#include "core/app_state.h"
#include "core/button_style.h"
#include "app/main_window.h"
#include "platform/platform.h"

namespace sonobrix {

namespace {

struct ButtonStyle {
  const char* name;
  const char* background;
  int font_points;
  const char* padding;
  // State maps. Empty values leave the plain value in place.
  const char* active_background;
  const char* pressed_background;
  const char* disabled_background;
  const char* disabled_foreground;
};

// In the order in which they are defined.
constexpr ButtonStyle kButtonStyles[] = {
    {"anon.TButton", "#00CD66", 10, "6px", "#96CDCD", "#90EE90", "#4D4D4D", "#8E8E8E"},
    {"small.TButton", "#E0E0E0", 8, "2px 4px", "#96CDCD", "#90EE90", "", "#8E8E8E"},
    {"preview.TButton", "#007FFF", 8, "2px 4px", "#96CDCD", "#90EE90", "", "#aa49f8"},
    {"clear.TButton", "#FF0000", 8, "2px 4px", "#F08080", "#F08080", "", "#F08080"},
    {"apply.TButton", "#4F94CD", 8, "2px 4px", "#BFEFFF", "#F08080", "", "#8E8E8E"},
};

QString button_rules(const ButtonStyle& style) {
  const QString selector = QStringLiteral("QPushButton[%1=\"%2\"]")
                               .arg(QLatin1String(kButtonStyleProperty), QLatin1String(style.name));
  // Raised when not pressed, sunken while pressed. A button is drawn with its own border so that
  // the platform theme does not paint over the background colour.
  QString rules = selector + QStringLiteral(
                                 " { background-color: %1; color: black; font-family: \"Segoe UI\"; "
                                 "font-size: %2pt; padding: %3; text-align: center; "
                                 "border: 2px outset #A0A0A0; }\n")
                                 .arg(QLatin1String(style.background))
                                 .arg(style.font_points)
                                 .arg(QLatin1String(style.padding));
  // Later rules win: the first entry of each state map is written last, so that a pressed
  // button under the pointer (pressed and active at once) shows the "active" background.
  rules += selector + QStringLiteral(":disabled { color: %1;").arg(QLatin1String(style.disabled_foreground));
  if (*style.disabled_background) {
    rules += QStringLiteral(" background-color: %1;").arg(QLatin1String(style.disabled_background));
  }
  rules += QStringLiteral(" }\n");
  rules += selector + QStringLiteral(":pressed { background-color: %1; border-style: inset; }\n")
                          .arg(QLatin1String(style.pressed_background));
  rules += selector + QStringLiteral(":hover:enabled { background-color: %1; }\n")
                          .arg(QLatin1String(style.active_background));
  return rules;
}

}  // namespace

QFont ui_font(int points) {
  QFont font(QStringLiteral("Segoe UI"));
  font.setPointSize(points);
  return font;
}

void warm_up_fonts() {
  platform::wait_for_font_configuration();
  const QString sample = QStringLiteral("Selected files 0");
  QFontMetrics(QApplication::font()).horizontalAdvance(sample);
  QFontMetrics(ui_font(8)).horizontalAdvance(sample);
}

QString application_style_sheet() {
  QString sheet = QStringLiteral(
                      "QTreeView { font-family: \"Segoe UI\"; font-size: 8pt; }\n"
                      "QTreeView::item { height: %1px; }\n"
                      "QHeaderView { font-family: \"Segoe UI\"; font-size: 8pt; }\n"
                      // The main window's header band and footer with their labels. Rules of the
                      // one application sheet, rather than a sheet per widget, which Qt would
                      // parse and apply to each widget and its children on its own.
                      "#frame_head, #label_head { background-color: #33A1C9; }\n"
                      "#frame_footer, #foot_label1, #ver_label, #log_label { background-color: #00d0c0; }\n")
                      .arg(kListRowHeight);
  for (const ButtonStyle& style : kButtonStyles) sheet += button_rules(style);
  return sheet;
}

void configure_style(AppState&) { qApp->setStyleSheet(application_style_sheet()); }

}  // namespace sonobrix
