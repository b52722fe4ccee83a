// The footer's count of the files in the output folder. UI thread only.
#pragma once

#include <QString>

namespace sonobrix {

struct AppState;

// The footer text for `count` files.
QString file_count_text(int count);

// Counts the files in the output folder and all folders below it and shows the count in
// foot_label1.
void update_file_count(AppState& state);

}  // namespace sonobrix
