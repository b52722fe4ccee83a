// The main window's content, styles and key bindings.
#pragma once

namespace sonobrix {

struct AppState;

// Defines the button styles and the lists' font and row height.
void configure_style(AppState& state);

// Builds the header band, the frames, lists, buttons and footer inside state.root, and sets the
// column weights.
void build_main_window_content(AppState& state);

// Binds F6, F8, F9, Page Up and Page Down on the main window.
void bind_keys(AppState& state);

}  // namespace sonobrix
