/*
 * Builds the crop area box of the preview panel: four CropSpinBox fields, an Apply button with a
 * "to all" check box, a "+ to settings" button and an Auto button. Every text change in a field
 * redraws the current frame through update_image_with_crop_area with the four texts. Apply writes
 * the texts into the previewed row of the ordered list, or into every row of the same single- or
 * multi-frame kind, and colours those rows light green. Auto runs detect_crop_area on the shared
 * data set and puts the result into the fields, and "+ to settings" passes the texts to
 * add_to_devices. build_crop_editor places the editor in the application's info frame.
 */
#include "preview/crop_editor.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTreeWidget>
#include <algorithm>
#include <stdexcept>

#include "core/app_state.h"
#include "core/button_style.h"
#include "core/dialogs.h"
#include "core/logging.h"
#include "preview/crop_detect.h"
#include "preview/device_registration.h"
#include "preview/frame_render.h"
#include "preview/frame_view.h"
#include "preview/preview_state.h"
#include "preview/shared_dataset.h"

namespace sonobrix::preview {
namespace {

// Columns of an ordered-list row.
constexpr int kX0 = 3;
// Index of the row column that holds the number of frames, which row_qualifies reads.
constexpr int kFrames = 7;
// Index of the column that takes the applied flag "1".
constexpr int kApplied = 8;
// Number of values a row is padded to before it is written back.
constexpr int kRowValues = 9;

const QColor kLightGreen(0x90, 0xEE, 0x90);

QFont ui_font(int points) { return QFont(QStringLiteral("Segoe UI"), points); }

// Returns nullopt when parse_crop_value gives no value; otherwise the value is converted with
// static_cast to a whole number.
std::optional<long long> whole_number(const QString& text) {
  const auto value = parse_crop_value(text.toStdString());
  if (!value) return std::nullopt;
  return static_cast<long long>(*value);
}

// Writes `values` into `row` and marks it as applied: a light green background for the whole row.
void write_applied_row(QTreeWidgetItem* row, const QStringList& values) {
  for (int i = 0; i < values.size(); ++i) row->setText(i, values[i]);
  // The values may cover fewer columns than the row has, but every column still gets the
  // background.
  for (int i = 0; i < row->columnCount(); ++i) row->setBackground(i, kLightGreen);
}

}  // namespace

QString stepped_crop_text(const QString& text, int steps, int minimum, int maximum) {
  const auto value = whole_number(text);
  // A text that does not parse restarts at the minimum. Otherwise the step is added and the result
  // clamped: "598" stepped up by 5 with maximum 600 gives "600".
  long long next = value ? *value + steps : minimum;
  // std::clamp needs its lower bound not above its upper one, so a maximum below the minimum
  // collapses both bounds to the minimum.
  next = std::clamp<long long>(next, minimum, std::max(minimum, maximum));
  return QString::number(next);
}

// A multi-frame preview takes rows with more than one frame and a single-frame preview takes rows
// with exactly one; a count that does not parse never qualifies.
bool row_qualifies(const QString& num_of_frames, bool is_multiframe) {
  const auto frames = whole_number(num_of_frames);
  if (!frames) return false;
  return is_multiframe ? *frames > 1 : *frames == 1;
}

QStringList applied_row(QStringList values, const std::array<QString, 4>& crop_texts) {
  while (values.size() < kRowValues) values << QString();
  for (int i = 0; i < 4; ++i) values[kX0 + i] = crop_texts[i];
  values[kApplied] = QStringLiteral("1");
  return values;
}

CropSpinBox::CropSpinBox(int minimum, int maximum, QWidget* parent)
    : QAbstractSpinBox(parent), minimum_(minimum), maximum_(maximum) {
  setButtonSymbols(QAbstractSpinBox::UpDownArrows);
  setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
  setKeyboardTracking(true);
  // Every change of the line edit's text emits textValueChanged, whether it was typed, stepped or
  // set through set_text_value.
  connect(lineEdit(), &QLineEdit::textChanged, this, &CropSpinBox::textValueChanged);
}

QString CropSpinBox::text_value() const { return lineEdit()->text(); }

void CropSpinBox::set_text_value(const QString& text) { lineEdit()->setText(text); }

// Arrow buttons, arrow keys and wheel steps all go through stepped_crop_text, so a stepped value
// always lies within minimum_ to maximum_.
void CropSpinBox::stepBy(int steps) {
  set_text_value(stepped_crop_text(text_value(), steps, minimum_, maximum_));
}

QAbstractSpinBox::StepEnabled CropSpinBox::stepEnabled() const {
  // At a bound its arrow stops; a typed text beyond a bound steps back onto it either way.
  const auto value = whole_number(text_value());
  // When the text does not parse, both arrows stay enabled, and a step then sets the minimum.
  if (!value) return StepUpEnabled | StepDownEnabled;
  StepEnabled enabled = StepNone;
  if (*value != maximum_) enabled |= StepUpEnabled;
  if (*value != minimum_) enabled |= StepDownEnabled;
  return enabled;
}

CropEditor::CropEditor(AppState& state, std::shared_ptr<PreviewState> ps, QWidget* parent)
    : QGroupBox(QStringLiteral("Crop area"), parent), state_(state), ps_(std::move(ps)) {
  setObjectName(QStringLiteral("crop_info_frame"));
  setFont(ui_font(8));
  setMinimumHeight(35);
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(4, 2, 4, 2);
  grid->setHorizontalSpacing(2);
  grid->setVerticalSpacing(2);

  static const char* const kLabels[4] = {"X_min", "Y_min", "X_max", "Y_max"};
  static const char* const kNames[4] = {"x0_spnb", "y0_spnb", "x1_spnb", "y1_spnb"};
  // The starting texts come from the preview state, not from the frame size.
  const QString start[4] = {ps_->crop_x_start, ps_->crop_y_start, ps_->crop_x_end, ps_->crop_y_end};
  const QFontMetrics metrics(ui_font(8));
  for (int i = 0; i < 4; ++i) {
    // Two fields go on each grid row, X_min and Y_min on row 0 and X_max and Y_max on row 1, each
    // label in an even column with its field beside it.
    const int row = i / 2, column = (i % 2) * 2;
    auto* label = new QLabel(QString::fromLatin1(kLabels[i]), this);
    label->setFont(ui_font(8));
    grid->addWidget(label, row, column);
    // X fields are bounded by the column count and Y fields by the row count.
    const int maximum = (i % 2 == 0) ? ps_->columnsNo : ps_->rowsNo;
    auto* spin = new CropSpinBox(0, maximum, this);
    spin->setObjectName(QString::fromLatin1(kNames[i]));
    spin->setAccessibleName(QString::fromLatin1(kLabels[i]));
    spin->set_text_value(start[i]);
    spin->setMinimumWidth(metrics.horizontalAdvance(QStringLiteral("0000")) + 28);
    spin->setMaximumWidth(metrics.horizontalAdvance(QStringLiteral("00000")) + 30);
    label->setBuddy(spin);
    grid->addWidget(spin, row, column + 1);
    spin_boxes_[i] = spin;
  }

  apply_ = new QPushButton(QStringLiteral("Apply"), this);
  apply_->setObjectName(QStringLiteral("crop_values_apply_btn"));
  set_button_style(apply_, QStringLiteral("apply.TButton"));
  grid->addWidget(apply_, 0, 4, Qt::AlignLeft);
  apply_to_all_ = new QCheckBox(QStringLiteral("to all"), this);
  apply_to_all_->setObjectName(QStringLiteral("apply_to_all_cb"));
  apply_to_all_->setFont(ui_font(8));
  grid->addWidget(apply_to_all_, 0, 5, Qt::AlignLeft);
  add_ = new QPushButton(QStringLiteral("+ to settings"), this);
  add_->setObjectName(QStringLiteral("crop_values_add_btn"));
  set_button_style(add_, QStringLiteral("small.TButton"));
  grid->addWidget(add_, 1, 4, Qt::AlignLeft);
  auto_ = new QPushButton(QStringLiteral("Auto"), this);
  auto_->setObjectName(QStringLiteral("auto_btn"));
  set_button_style(auto_, QStringLiteral("small.TButton"));
  auto_->setMinimumWidth(metrics.averageCharWidth() * 6 + 12);
  grid->addWidget(auto_, 1, 5, Qt::AlignLeft);
  grid->setColumnStretch(6, 1);

  // Connected after the starting values are in, so that building the editor draws nothing.
  for (CropSpinBox* spin : spin_boxes_)
    connect(spin, &CropSpinBox::textValueChanged, this, [this] { apply_crop_frames(); });
  connect(apply_, &QPushButton::clicked, this, [this] { apply_crop_values(); });
  connect(add_, &QPushButton::clicked, this, [this] { add_to_devices(); });
  connect(auto_, &QPushButton::clicked, this, [this] { trigger_auto_crop(); });
}

std::array<QString, 4> CropEditor::crop_values() const {
  return {spin_boxes_[0]->text_value(), spin_boxes_[1]->text_value(), spin_boxes_[2]->text_value(),
          spin_boxes_[3]->text_value()};
}

void CropEditor::apply_crop_frames() {
  const auto v = crop_values();
  try {
    // A drawing error after a typed value is shown in a dialog, while Apply and Auto only log
    // theirs.
    update_image_with_crop_area(state_, state_.current_frame_index, v[0], v[1], v[2], v[3], 0);
  } catch (const std::exception& e) {
    dialogs::show_error(state_.root, QStringLiteral("Error"), QString::fromUtf8(e.what()));
  }
}

void CropEditor::apply_crop_values() {
  const bool to_all = apply_to_all_->isChecked();
  // The question is asked only when "to all" is checked, and declining leaves every row unchanged.
  if (to_all && !dialogs::ask_yes_no(state_.root, QStringLiteral("Apply to all?"),
                                     QStringLiteral("Do you want to apply this\ncrop area to all files?"))) {
    return;
  }
  const auto texts = crop_values();
  QTreeWidget* tree = ps_->treeview;
  // The previewed row is looked up in the "to all" case as well, so Apply to all does nothing once
  // that row is gone.
  QTreeWidgetItem* previewed = find_row(tree, ps_->selected_item);
  if (!previewed) return;  // the row has left the ordered list: nothing to store it in

  if (!to_all) {
    // row_values reads the row's current texts, so its other columns are written back unchanged.
    write_applied_row(previewed, applied_row(row_values(previewed), texts));
    try {
      // Only the single-row Apply redraws, and a failure there is only logged.
      update_image_with_crop_area(state_, state_.current_frame_index, texts[0], texts[1], texts[2], texts[3],
                                  1);
    } catch (const std::exception& e) {
      log_record(LogLevel::Debug, QStringLiteral("redraw after Apply: ") + QString::fromUtf8(e.what()));
    }
    return;
  }
  // Every row of the previewed file's kind, the previewed row among them; the frame keeps the
  // colour of its last drawing.
  for (int i = 0; i < tree->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = tree->topLevelItem(i);
    const QStringList values = row_values(row);
    // A row with no more than kFrames values has no frame count and is skipped.
    if (values.size() <= kFrames || !row_qualifies(values[kFrames], ps_->is_multiframe)) continue;
    write_applied_row(row, applied_row(values, texts));
  }
}

void CropEditor::trigger_auto_crop() {
  // The data set shown at the moment of the click; frame count and size of this editor's preview.
  const std::shared_ptr<SharedDataset> ds = state_.ds;
  if (!ds) return;
  CropRect found;
  try {
    // If detection fails, the failure is logged and the fields keep their values.
    found = detect_crop_area(*ds, ps_->num_frames, ps_->columnsNo, ps_->rowsNo);
  } catch (const std::exception& e) {
    log_record(LogLevel::Debug, QStringLiteral("automatic crop: ") + QString::fromUtf8(e.what()));
    return;
  }
  // Each value set redraws, as a typed change does.
  const int values[4] = {found.x0, found.y0, found.x1, found.y1};
  for (int i = 0; i < 4; ++i) spin_boxes_[i]->set_text_value(QString::number(values[i]));
  const auto v = crop_values();
  // This redraw comes after all four new values are in place, and its errors are logged, not
  // shown.
  try {
    update_image_with_crop_area(state_, state_.current_frame_index, v[0], v[1], v[2], v[3], 0);
  } catch (const std::exception& e) {
    log_record(LogLevel::Debug, QStringLiteral("redraw after Auto: ") + QString::fromUtf8(e.what()));
  }
  console_message(QStringLiteral("Auto-crop manually triggered."), QStringLiteral("info"));
}

void CropEditor::add_to_devices() {
  // The current texts go to add_to_devices together with the preview's crop_identifier.
  preview::add_to_devices(state_.root, state_.settings_file_path, crop_values(), ps_->crop_identifier);
}

CropEditor* build_crop_editor(AppState& state, const std::shared_ptr<PreviewState>& ps) {
  // Without an info frame, no editor is built and nullptr is returned.
  if (!state.info_frame) return nullptr;
  auto* editor = new CropEditor(state, ps, state.info_frame);
  // The static_cast requires the info frame's layout to be a QGridLayout, and the editor goes into
  // row 1, column 0.
  static_cast<QGridLayout*>(state.info_frame->layout())->addWidget(editor, 1, 0);
  editor->show();
  state.crop_values_apply_btn = editor->apply_button();
  // Offered only for a device the table did not know (or could not be read for).
  editor->add_button()->setEnabled(ps->crop_identifier_status == 0);
  return editor;
}

}  // namespace sonobrix::preview
