// Putting one frame of the previewed data set on screen: the image label, the frame slider, the
// two drawings and the plotting window. Everything that touches a widget runs on the UI thread;
// the drawing itself (draw_frame) runs on any thread, and the preview's worker makes frame 0 and
// the slower slider moves with it.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "dicom/frames.h"
#include "preview/frame_render.h"

class QSlider;

namespace sonobrix {
struct AppState;
}

namespace sonobrix::preview {

struct PreviewState;

class SharedDataset;

// What one drawing asks for: a frame and, for a drawing with the crop overlay, the rectangle's
// four texts and the applied flag.
struct FrameRequest {
  long frame_index = 0;
  bool with_crop_area = false;
  std::string crop_x_start, crop_y_start, crop_x_end, crop_y_end;
  int applied_value = 0;
};

FrameRequest plain_frame_request(long frame_index);
FrameRequest crop_frame_request(long frame_index, const QString& crop_x_start, const QString& crop_y_start,
                                const QString& crop_x_end, const QString& crop_y_end, int applied_value);

// A drawing made but not yet shown: the picture the label is to show, and for a drawing with the
// overlay whether the rectangle was drawn (false: the cross was).
struct DrawnFrame {
  QImage picture;
  bool rectangle_drawn = false;
};

// What a drawing works in: the decoded frame, its 8-bit samples with the overlay, and the fit for
// display. Kept by the caller from one drawing to the next, so that a slider run does not allocate
// (and fault in) a few megabytes per frame; only the capacity carries over. One drawing at a time
// uses a set: each thread that draws has its own, owned by what owns the thread's work and living
// as long as that work (never thread-local: see platform/per_thread.h).
struct DrawBuffers {
  dicom::Frame frame;
  Image8 image;
  FitBuffers fit;
};

// Everything of a drawing but the showing: decode, 8 bits, overlay, fit. Widget-free; any thread.
// Throws what the drawing throws (a frame that does not decode, an index outside the file).
DrawnFrame draw_frame(const SharedDataset& ds, const FrameRequest& request, DrawBuffers& buffers);

// Draws frame `frame_index` of `state.ds` into `state.img_label` without overlay. Sets
// `current_frame_index` first; on failure throws (the label keeps its image). A drawing still
// being made off the UI thread is dropped (see request_frame).
void update_image(AppState& state, long frame_index);

// The same with the crop overlay: the rectangle in green for applied value 1, red otherwise, or a
// red cross when it cannot be drawn; enables or disables `crop_values_apply_btn` accordingly.
void update_image_with_crop_area(AppState& state, long frame_index, const QString& crop_x_start,
                                 const QString& crop_y_start, const QString& crop_x_end,
                                 const QString& crop_y_end, int applied_value);

// The same drawing as update_image / update_image_with_crop_area, made on a worker so that the UI
// thread never waits for a decode, and shown on the UI thread when it is done. Sets
// `current_frame_index` at once. While a drawing is being made only the newest request waits;
// older waiting ones are dropped (a slider run shows the frames the worker can keep up with and
// always ends on the last). A drawing is shown only while `ps` is the active preview and no newer
// drawing has been shown meanwhile (including a synchronous one); then `done` runs on the UI thread
// with nullptr, or with the error when the drawing failed (the label keeps its image).
void request_frame(AppState& state, const std::shared_ptr<PreviewState>& ps, FrameRequest request,
                   std::function<void(std::exception_ptr)> done = {});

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
  // Where the scale's minimum lies (the handle's centre there) and how many pixels the handle's
  // centre travels from the minimum to the maximum.
  struct TickGeometry {
    int left = 0;
    int span = 0;
  };
  TickGeometry tick_geometry() const;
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
