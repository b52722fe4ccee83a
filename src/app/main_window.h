// The main window's content, styles and key bindings.
#pragma once

#include <span>

namespace sonobrix {

struct AppState;

// One key of the main window and the action it runs (Qt::Key values).
struct KeyBinding {
  int key;
  void (*handler)(AppState&);
};

// F6, F8, F9, Page Up and Page Down with their actions.
std::span<const KeyBinding> main_window_keys();

// Defines the button styles and the lists' font and row height.
void configure_style(AppState& state);

// Builds the header band, the frames, lists, buttons and footer inside state.root, and sets the
// column weights.
void build_main_window_content(AppState& state);

// Binds the keys of main_window_keys() on the main window: they act whichever of its widgets has
// the focus, and not in other windows.
void bind_keys(AppState& state);

}  // namespace sonobrix
