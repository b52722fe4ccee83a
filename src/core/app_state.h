// Application-wide state: created by start-up, owned by main, handed to every handler, so that a
// test can build a fresh one. Widgets are owned by Qt's parent tree; the pointers here only name them.
#pragma once

#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

#include "core/settings.h"

class QWidget;
class QMainWindow;
class QGroupBox;
class QTreeWidget;
class QLabel;
class QLineEdit;
class QPushButton;
class QPlainTextEdit;
class QScrollBar;
class QFrame;

namespace sonobrix::preview {
class SharedDataset;
struct PreviewState;
}  // namespace sonobrix::preview

namespace sonobrix {

struct AppState {
  // Start-up.
  QString version = QStringLiteral("4.16");
  QString app_directory;
  QString settings_file_path;
  SettingsStore config;
  QString output_path;
  std::optional<QString> temp_output_dir;  // a ZIP import's folder waiting for load_folder
  int zcount = 0;
  int tree_flag = 0;
  int screen_width = 0;
  int screen_height = 0;
  QString source_stage_sel = QStringLiteral("Selected files");
  QString source_stage_ord = QStringLiteral("Ordered files");
  QString source_stage_anon = QStringLiteral("Anonymized files");
  int file_count = 0;

  // Main window and the widgets other actions reach by name.
  QPointer<QMainWindow> root;
  QPointer<QGroupBox> frame_0, frame_1, frame_2, frame_3, frame_0_1, frame_1_1;
  QPointer<QTreeWidget> selected_files_treeview;
  QPointer<QTreeWidget> ordered_files_treeview;
  QPointer<QTreeWidget> anonimyzed_files_treeview;
  QPointer<QLineEdit> patient_id_entry;
  QPointer<QLineEdit> output_path_entry;
  QPointer<QPushButton> anonymize_button;
  QPointer<QLabel> foot_label1;
  QPointer<QPlainTextEdit> console;

  // Main window: the other widgets of its frames (main window and lists area).
  QPointer<QFrame> frame_head, frame_footer;
  QPointer<QLabel> label_head;
  QPointer<QFrame> sub_frame_0_L, sub_frame_0_R, sub_frame_1_L, sub_frame_1_R;
  QPointer<QScrollBar> tree1_scrollbar, tree2_scrollbar, tree3_scrollbar_v;
  QPointer<QPushButton> button_load_file, button_load_folder, button_load_zip, button_add, button_preview1,
      button_clear;
  QPointer<QPushButton> button_up, button_down, button_remove, button_preview2;
  QPointer<QPushButton> button_preview, zip_button, button_clear2, delete_button1;
  QPointer<QLabel> id_entry_label, ver_label, log_label;
  QPointer<QPlainTextEdit> save_path_text;  // the read-only output folder box (holds output_path)

  // Last batch (used by the export).
  QString files_folder;
  QString output_directory2;
  // Batch and output folder (src/conversion/batch, src/lists/zip_export): true from the start of
  // a batch until its last UI step; UI thread only.
  bool batch_running = false;

  // Preview pane (src/preview). Touched on the UI thread only; the data set itself is shared with
  // the preview's workers through its own lock.
  std::shared_ptr<preview::SharedDataset> ds;      // not cleared when the pane closes
  long current_frame_index = 0;                    // frame last drawn; not cleared either
  std::shared_ptr<preview::PreviewState> active_preview;  // the preview whose steps the pane accepts
  QPointer<QFrame> preview_frame, info_frame, tags_tree_frame;
  QPointer<QLabel> img_label;
  QPointer<QWidget> video_slider;
  QPointer<QPushButton> crop_values_apply_btn;
  QPointer<QWidget> plot_window;  // reused while open
};

}  // namespace sonobrix
