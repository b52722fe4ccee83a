// The wait popup that a long task shows while it works. UI thread only.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

namespace sonobrix {

struct AppState;

// Opens a 350 x 100 window belonging to the main window (destroyed with it), at the main
// window's x and 200 pixels below its y, with `message` in it. It has no buttons and grabs no
// input; the user may close it. The pointer becomes null once the popup is gone.
QPointer<QWidget> popup_message(AppState& state, const QString& title, const QString& message);

// Closes (and destroys) the popup; a popup that is gone already is no error.
void close_popup(const QPointer<QWidget>& popup);

}  // namespace sonobrix
