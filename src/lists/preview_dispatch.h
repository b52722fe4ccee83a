// Starting a preview of the chosen row of one of the three lists.
#pragma once

#include <QString>

class QTreeWidget;

namespace sonobrix {

struct AppState;

// Previews the chosen row of `tree`; `source_stage` names the list the row comes from.
void preview_selected_file(AppState& state, QTreeWidget* tree, const QString& source_stage);

// Double-click on a row of `tree`: previews that row.
void OnDoubleClick(AppState& state, QTreeWidget* tree, const QString& source_stage);

}  // namespace sonobrix
