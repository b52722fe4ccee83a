// Application-wide state: created by start-up, owned by main, handed to every handler, so that a
// test can build a fresh one. Widgets are owned by Qt's parent tree; the pointers here only name them.
#pragma once

#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

#include "app/core/settings.h"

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

  // Last batch (used by the export).
  QString files_folder;
  QString output_directory2;
};

}  // namespace sonobrix
