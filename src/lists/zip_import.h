// Importing the DICOM members of a ZIP archive into the selected list.
#pragma once

namespace sonobrix {

struct AppState;

// "Load\nDICOM .zip".
void load_zip_and_display(AppState& state);

}  // namespace sonobrix
