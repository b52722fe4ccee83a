/*
 * Recounts the output folder with count_files and stores the result in state.file_count before
 * showing it, so the stored count matches the footer.
 */
#include "lists/file_count.h"

#include <QLabel>

#include "core/app_state.h"
#include "lists/folder_scan.h"

namespace sonobrix {

QString file_count_text(int count) {
  return QString::number(count) + QStringLiteral(" files\nat temp folder");
}

void update_file_count(AppState& state) {
  state.file_count = count_files(state.output_path);
  if (state.foot_label1) state.foot_label1->setText(file_count_text(state.file_count));
}

}  // namespace sonobrix
