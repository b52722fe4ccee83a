// Putting one frame of the previewed data set on screen: the image label, the frame slider, the
// two drawings and the plotting window. UI thread only.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

#include "dicom/frames.h"

class QSlider;

namespace sonobrix {
struct AppState;
}

namespace sonobrix::preview {

struct PreviewState;

// Draws frame `frame_index` of `state.ds` into `state.img_label` without overlay. Sets
// `current_frame_index` first; on failure throws (the label keeps its image).
void update_image(AppState& state, long frame_index);

// The same with the crop overlay: the rectangle in green for applied value 1, red otherwise, or a
// red cross when it cannot be drawn; enables or disables `crop_values_apply_btn` accordingly.
void update_image_with_crop_area(AppState& state, long frame_index, const QString& crop_x_start,
                                 const QString& crop_y_start, const QString& crop_x_end,
                                 const QString& crop_y_end, int applied_value);

// Builds `video_slider` and `img_label` for the preview `ps` in the pane's frames, with the
// slider command that suits the file.
void build_slider_and_label(AppState& state, const std::shared_ptr<PreviewState>& ps);

// Runs `handler` on a left-button double-click on `widget` (Tk's "<Double-Button-1>"); the click
// goes no further.
void bind_double_click(QWidget* widget, std::function<void()> handler);

// Decodes frame `current_frame_index` again, as the DICOM layer returns it, and plots it. Does
// nothing when no frame can be decoded.
void show_image_on_dclick(AppState& state, const QString& source_stage);

// Shows `image` in the plotting window titled "DICOM image from " + `source_stage`, reusing the
// window while it is open.
void plot_image(AppState& state, const dicom::Frame& image, const QString& source_stage);

// The picture `plot_image` shows: grey samples through a grey map fixed to 0..255 (below black,
// above white), colour samples in their own colours (clipped to 0..255).
QImage plot_picture(const dicom::Frame& image);

// The frame slider: a horizontal scale with the label "Video Slider", the position shown above the
// handle and numbered ticks under it every `tick_interval` frames.
class FrameSlider : public QWidget {
  Q_OBJECT
 public:
  FrameSlider(long num_frames, QWidget* parent = nullptr);
  QSlider* slider() const { return slider_; }
  int value() const;
  void setValue(int value);
  int tickInterval() const { return tick_interval_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  void frameChanged(int position);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int handle_centre(int value) const;
  QSlider* slider_ = nullptr;
  int tick_interval_ = 5;
};

// The plotting window: one frame on pixel axes "Columns" and "Rows" (row 0 at the top), with zoom
// (mouse wheel) and pan (drag); "Home" shows the whole frame again.
class PlotWindow : public QWidget {
  Q_OBJECT
 public:
  explicit PlotWindow(QWidget* parent = nullptr);
  void set_frame(const QImage& picture, const QString& title);
  QString title() const { return title_; }
  const QImage& picture() const { return picture_; }
  void reset_view();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QRectF plot_area() const;
  QImage picture_;
  QString title_;
  QRectF view_;  // the part of the frame shown, in pixel coordinates
  QPointF drag_origin_;
  QRectF drag_view_;
  bool dragging_ = false;
};

}  // namespace sonobrix::preview
