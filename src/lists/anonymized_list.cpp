#include "lists/anonymized_list.h"

#include "app/core/app_state.h"

namespace sonobrix {

void clear_anon_treeview2(AppState&) {}

}  // namespace sonobrix
