// The attribute list of the preview pane: built on the UI thread, filled by a listing on a worker
// of its own, and a right-click menu that copies a row's texts. Everything here but load_tags runs
// on the UI thread.
#pragma once

#include <QPoint>
#include <QString>
#include <QStringList>
#include <memory>

#include "preview/attribute_format.h"

class QMenu;
class QTreeView;

namespace sonobrix {
struct AppState;
}

namespace sonobrix::preview {

struct PreviewState;

// Builds `tags_treeview` with its scroll bars in `state.tags_tree_frame`, records it in `ps`, and
// starts load_tags on its own worker with the data set `state.ds`. Returns at once.
void build_attribute_browser(AppState& state, const std::shared_ptr<PreviewState>& ps);

// The listing's worker body: lists every attribute of `ds` and hands the rows, in one piece, to
// the UI thread, where they reach `ps->tags_treeview` while `ps` is still the active preview. A
// value that cannot be read ends it with no rows and no message. Touches no widget.
void load_tags(AppState& state, const std::shared_ptr<PreviewState>& ps,
               const std::shared_ptr<const SharedDataset>& ds);

// Replaces every row of `tags_treeview` by the rows of `tree_data`, which the list keeps and
// reads as it draws them.
void update_treeview(QTreeView* tags_treeview, std::shared_ptr<const TreeData> tree_data);

// The three texts of row `row` of `tags_treeview`; empty when there is no such row.
QStringList row_texts(const QTreeView* tags_treeview, int row);

// The right button at `pos` (viewport coordinates of the list): opens the copy menu for the row
// there at `global_pos` and returns it; nullptr, and no menu, when no row is there. The selection
// is left alone.
QMenu* on_right_click(QTreeView* tags_treeview, const QPoint& pos, const QPoint& global_pos);

// Replace the clipboard's contents by one text, or by a row's texts joined with TABs.
void copy_cell_to_clipboard(const QString& content);
void copy_line_to_clipboard(const QStringList& content);

}  // namespace sonobrix::preview
