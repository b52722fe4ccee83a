#include "lists/zip_export.h"

#include "app/core/app_state.h"

namespace sonobrix {

void zip_folder(AppState&) {}

void del_forlders(AppState&) {}

}  // namespace sonobrix
