// The record one preview shares with the callbacks of its pane (`preview_state`). Every preview
// has its own; a callback always works with the record of the preview that built it.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>

class QComboBox;
class QTreeView;
class QTreeWidget;
class QTreeWidgetItem;

namespace sonobrix::preview {

struct FrameQueue;

struct PreviewState {
  // Handed over by the dispatch; fixed for the preview's life.
  QString file_path;
  QString source_stage;
  QString tag_value;
  // The previewed row: its work-list key (the file path, unique in its list). The row is looked
  // up again whenever it is needed, so a row that has left its list is simply not found.
  QString selected_item;
  QPointer<QTreeWidget> treeview;

  // Where the worker hands its steps (the main window); set on the UI thread before the worker runs.
  QObject* context = nullptr;

  // Set by the worker before it hands over the steps that read them.
  long num_frames = 1;
  int columnsNo = 0;
  int rowsNo = 0;
  bool has_pixel_data = false;

  // Starting crop rectangle and applied flag of an ordered file, fixed when the pane is built;
  // the frame slider keeps drawing them. Texts, as the ordered list holds them.
  bool is_multiframe = false;
  QString crop_x_start = QStringLiteral("0"), crop_y_start = QStringLiteral("0");
  QString crop_x_end = QStringLiteral("0"), crop_y_end = QStringLiteral("0");
  int applied_value = 0;

  // Crop proposal (written by the worker before it hands over the crop editor's step): the device
  // identifier as text ("None" when the file has none) and 1 when the device table knew it.
  QString crop_identifier = QStringLiteral("None");
  int crop_identifier_status = 0;

  // Attribute browser (every preview) and tag selector (ordered files only); UI thread.
  QPointer<QTreeView> tags_treeview;
  QString web_link_str;
  QPointer<QComboBox> tag_combobox;  // none when the tag label list cannot be read

  // UI thread: a failed display step ends the display steps after it.
  bool display_failed = false;

  // The drawings of this preview made on a worker (frame 0, slider moves); made on the first one.
  std::shared_ptr<FrameQueue> frame_queue;

  // Set when the preview stops being active, so its worker can stop early.
  std::atomic<bool> cancelled{false};
};

// The row of `treeview` whose key (value 2, the file path) is `key`; nullptr when it is gone.
QTreeWidgetItem* find_row(QTreeWidget* treeview, const QString& key);

// The values of a row, as texts, in column order.
QStringList row_values(const QTreeWidgetItem* item);

}  // namespace sonobrix::preview
