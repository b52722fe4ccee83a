// F6, F8, F9, Page Up and Page Down on the main window.
#include <QApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QWidget>

#include "core/app_state.h"
#include "app/main_window.h"
#include "conversion/batch.h"
#include "lists/ordered_list.h"
#include "lists/zip_export.h"

namespace sonobrix {

namespace {

constexpr KeyBinding kKeys[] = {
    {Qt::Key_F6, add_all_from_selected_file_to_ordered},
    {Qt::Key_F8, anonymize_selected_files},
    {Qt::Key_F9, zip_folder},
    {Qt::Key_PageUp, move_up},
    {Qt::Key_PageDown, move_down},
};

// Watches the key presses of the whole application and acts on those that reach a widget of the
// main window, whichever has the focus (the patient identifier entry and the lists included).
// Keys pressed in other windows (settings, About, wait popup) are left alone. The keys are
// consumed, so that a list does not also move its chosen row by a page.
class MainWindowKeys : public QObject {
 public:
  MainWindowKeys(AppState& state, QMainWindow* root) : QObject(root), state_(state), root_(root) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != root_) return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    for (const KeyBinding& binding : kKeys) {
      if (binding.key == key) {
        // Accepted, so that the key does not travel on to the parent widgets.
        event->accept();
        binding.handler(state_);
        return true;
      }
    }
    return false;
  }

 private:
  AppState& state_;
  QMainWindow* root_;
};

}  // namespace

std::span<const KeyBinding> main_window_keys() { return kKeys; }

void bind_keys(AppState& state) {
  if (!state.root) return;
  // Owned by the main window: the bindings end with it.
  qApp->installEventFilter(new MainWindowKeys(state, state.root));
}

}  // namespace sonobrix
