#include "app/main_window.h"

#include "app/core/app_state.h"

namespace sonobrix {

void configure_style(AppState&) {}
void build_main_window_content(AppState&) {}
void bind_keys(AppState&) {}

}  // namespace sonobrix
