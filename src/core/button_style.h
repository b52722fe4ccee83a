// The named button styles: a button takes its look from the application style sheet through
// this property, whose value is the style's name ("anon.TButton", "small.TButton", ...).
#pragma once

#include <QAbstractButton>
#include <QString>

namespace sonobrix {

inline constexpr char kButtonStyleProperty[] = "style_role";

inline void set_button_style(QAbstractButton* button, const QString& style) {
  button->setProperty(kButtonStyleProperty, style);
}

}  // namespace sonobrix
