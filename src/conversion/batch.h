// The batch anonymisation of the ordered list.
#pragma once

namespace sonobrix {

struct AppState;

// The anonymise button and F8.
void anonymize_selected_files(AppState& state);

}  // namespace sonobrix
