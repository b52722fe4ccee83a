// The ordered list: moves between the selected and the ordered list, reordering, and the frame
// title with the row count. UI thread only.
#pragma once

#include <QStringList>

namespace sonobrix {

struct AppState;

// Columns of an ordered row, every value held as text.
enum OrderedColumn {
  kOrderedName = 0,
  kOrderedPath,
  kOrderedTag,
  kOrderedX0,
  kOrderedY0,
  kOrderedX1,
  kOrderedY1,
  kOrderedFrames,
  kOrderedApplied,
  kOrderedColumnCount
};

// A new ordered row: tag "none", crop 0, 0, 0, 0, the frame count, applied flag 0.
QStringList new_ordered_row(const QString& name, const QString& path, long nr_frames);

// "Add ->": the chosen selected row to the end of the ordered list.
void add_selected_file_to_ordered(AppState& state);

// F6: every selected row to the ordered list (rows listed there already are dropped).
void add_all_from_selected_file_to_ordered(AppState& state);

// "<-\nRemove": the chosen ordered row back to the selected list.
void from_ordered_to_selected_file(AppState& state);

// "Up" / Page Up and "Down" / Page Down: the chosen ordered row one place up or down.
void move_up(AppState& state);
void move_down(AppState& state);

// The title of frame_1: the number of ordered rows followed by " Ordered files".
void update_ordered_count(AppState& state);

}  // namespace sonobrix
