// Export of the last batch as a ZIP archive, and the clean-up of the output folder.
#pragma once

namespace sonobrix {

struct AppState;

// "Export to\nZIP files" and F9.
void zip_folder(AppState& state);

// "Delete files" in the footer.
void del_forlders(AppState& state);

}  // namespace sonobrix
