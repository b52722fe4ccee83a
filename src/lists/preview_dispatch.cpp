#include "lists/preview_dispatch.h"

#include "app/core/app_state.h"

namespace sonobrix {

void preview_selected_file(AppState&, QTreeWidget*, const QString&) {}

void OnDoubleClick(AppState&, QTreeWidget*, const QString&) {}

}  // namespace sonobrix
