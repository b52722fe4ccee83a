#include "lists/zip_import.h"

#include "app/core/app_state.h"

namespace sonobrix {

void load_zip_and_display(AppState&) {}

}  // namespace sonobrix
