// The crop editor ("Crop area" box) of an ordered file's preview: four spin boxes that redraw the
// frame with the rectangle while it is edited, "Apply" (one row, or every row of the same kind),
// "Auto" and "+ to settings". UI thread only.
#pragma once

#include <QAbstractSpinBox>
#include <QGroupBox>
#include <QString>
#include <QStringList>
#include <array>
#include <memory>
#include <optional>

class QCheckBox;
class QPushButton;
class QTreeWidget;

namespace sonobrix {
struct AppState;
}

namespace sonobrix::preview {

struct PreviewState;

// A spin box that keeps its text as typed (it need not be a number): the arrows step by 1 between
// the bounds, starting from the bound below when the text is no whole number.
class CropSpinBox : public QAbstractSpinBox {
  Q_OBJECT
 public:
  CropSpinBox(int minimum, int maximum, QWidget* parent = nullptr);
  QString text_value() const;
  void set_text_value(const QString& text);
  void stepBy(int steps) override;
  int minimum() const { return minimum_; }
  int maximum() const { return maximum_; }

 signals:
  void textValueChanged(const QString& text);

 protected:
  StepEnabled stepEnabled() const override;

 private:
  int minimum_;
  int maximum_;
};

// The value an arrow gives: `steps` added to the text's number and kept within the bounds; the
// lower bound for a text that is no whole number.
QString stepped_crop_text(const QString& text, int steps, int minimum, int maximum);

// Rows of the ordered list that "to all" changes: with more than one frame for a clip, exactly
// one otherwise (the frame count read as a whole number; a row whose count is not one never
// qualifies).
bool row_qualifies(const QString& num_of_frames, bool is_multiframe);

// The nine values of an ordered row with the rectangle texts and applied flag 1.
QStringList applied_row(QStringList values, const std::array<QString, 4>& crop_texts);

class CropEditor : public QGroupBox {
  Q_OBJECT
 public:
  CropEditor(AppState& state, std::shared_ptr<PreviewState> ps, QWidget* parent);

  // The four spin box texts, x0, y0, x1, y1 (`crop_values`).
  std::array<QString, 4> crop_values() const;
  CropSpinBox* spin_box(int index) const { return spin_boxes_[index]; }
  QPushButton* apply_button() const { return apply_; }
  QPushButton* add_button() const { return add_; }
  QPushButton* auto_button() const { return auto_; }
  QCheckBox* apply_to_all_box() const { return apply_to_all_; }

  // The handlers of the editor's controls.
  void apply_crop_frames();
  void apply_crop_values();
  void trigger_auto_crop();
  void add_to_devices();

 private:
  AppState& state_;
  std::shared_ptr<PreviewState> ps_;
  std::array<CropSpinBox*, 4> spin_boxes_{};
  QPushButton* apply_ = nullptr;
  QPushButton* add_ = nullptr;
  QPushButton* auto_ = nullptr;
  QCheckBox* apply_to_all_ = nullptr;
};

// Builds the editor in the preview's `info_frame` (row 1, column 0) with the starting rectangle
// of `ps`, makes its "Apply" the pane's `crop_values_apply_btn`, and sets "+ to settings" from the
// proposal's identifier status. Returns nullptr when the pane is gone.
CropEditor* build_crop_editor(AppState& state, const std::shared_ptr<PreviewState>& ps);

}  // namespace sonobrix::preview
