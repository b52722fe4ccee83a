// The list of anonymised files.
#pragma once

namespace sonobrix {

struct AppState;

// "Clear" under the anonymised list.
void clear_anon_treeview2(AppState& state);

}  // namespace sonobrix
