#include "conversion/batch.h"

#include "app/core/app_state.h"

namespace sonobrix {

void anonymize_selected_files(AppState&) {}

}  // namespace sonobrix
