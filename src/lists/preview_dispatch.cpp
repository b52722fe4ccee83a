#include "lists/preview_dispatch.h"

#include <QGroupBox>
#include <QMainWindow>
#include <QTreeWidget>

#include "core/app_state.h"
#include "core/dialogs.h"
#include "preview/preview_pane.h"
#include "preview/preview_state.h"

namespace sonobrix {

void preview_selected_file(AppState& state, QTreeWidget* tree, const QString& source_stage) {
  // The title names the request's stage even when no row is chosen.
  if (state.frame_2) state.frame_2->setTitle(QStringLiteral("Image preview from ") + source_stage);
  QTreeWidgetItem* row = tree ? tree->currentItem() : nullptr;
  if (!row) {
    dialogs::show_warning(state.root, QStringLiteral("Warning"),
                          QStringLiteral("Please select a file to preview."));
    return;
  }
  // The worker gets plain values read here, on the UI thread, and the row's key to find it again.
  const QStringList values = preview::row_values(row);
  const QString file_path = values.value(1);
  const QString tag_value = values.size() > 2 ? values.at(2) : QString();
  preview::start_preview(state, file_path, source_stage, tag_value, file_path, tree);
}

void OnDoubleClick(AppState& state, QTreeWidget* tree, const QString&) {
  // The stage follows from the list that was double-clicked.
  QString stage;
  if (tree && tree == state.selected_files_treeview)
    stage = state.source_stage_sel;
  else if (tree && tree == state.ordered_files_treeview)
    stage = state.source_stage_ord;
  else if (tree && tree == state.anonimyzed_files_treeview)
    stage = state.source_stage_anon;
  if (!tree || !tree->currentItem()) return;
  preview_selected_file(state, tree, stage);
}

}  // namespace sonobrix
