/*
 * Opens a wait window and closes it through a guarded pointer; close_popup accepts that pointer
 * even after the user has closed the window.
 */
#include "core/popup.h"

#include <QLabel>
#include <QMainWindow>
#include <QVBoxLayout>
#include <algorithm>

#include "core/app_state.h"

namespace sonobrix {

QPointer<QWidget> popup_message(AppState& state, const QString& title, const QString& message) {
  auto* popup = new QWidget(state.root, Qt::Window);
  // Closing, by the user or by close_popup, deletes the window, which turns the returned QPointer
  // null.
  popup->setAttribute(Qt::WA_DeleteOnClose);
  popup->setObjectName(QStringLiteral("popup_message"));
  popup->setWindowTitle(title);
  if (state.root) popup->move(state.root->x(), state.root->y() + 200);

  auto* label = new QLabel(message, popup);
  label->setObjectName(QStringLiteral("popup_label"));
  QFont font(QStringLiteral("Segoe UI"));
  font.setPointSize(14);
  label->setFont(font);
  // 350 by 100 pixels, or larger where the machine's font needs more for the whole message.
  const QSize needed = label->sizeHint() + QSize(40, 40);
  // Fixed, so the user cannot resize it.
  popup->setFixedSize(std::max(350, needed.width()), std::max(100, needed.height()));
  auto* layout = new QVBoxLayout(popup);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->addWidget(label, 0, Qt::AlignTop | Qt::AlignHCenter);
  layout->addStretch(1);

  popup->show();
  return popup;
}

void close_popup(const QPointer<QWidget>& popup) {
  if (popup) popup->close();
}

}  // namespace sonobrix
