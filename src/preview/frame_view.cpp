#include "preview/frame_view.h"

#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "core/app_state.h"
#include "core/logging.h"
#include "core/workers.h"
#include "preview/frame_render.h"
#include "preview/preview_state.h"
#include "preview/shared_dataset.h"

namespace sonobrix::preview {
namespace {

QFont ui_font(int points) { return QFont(QStringLiteral("Segoe UI"), points); }

class DoubleClickFilter : public QObject {
 public:
  DoubleClickFilter(QObject* parent, std::function<void()> handler)
      : QObject(parent), handler_(std::move(handler)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonDblClick &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
      handler_();
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> handler_;
};

// The picture a label shows, in the format the screen's pixmaps use, so that making the pixmap on
// the UI thread is no conversion.
QImage to_picture(const Image8& image) {
  QImage picture(image.width, image.height, QImage::Format_RGB32);
  for (int y = 0; y < image.height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
    const std::uint8_t* src = image.pixel(0, y);
    if (image.channels == 3) {
      for (int x = 0; x < image.width; ++x) line[x] = qRgb(src[3 * x], src[3 * x + 1], src[3 * x + 2]);
    } else {
      for (int x = 0; x < image.width; ++x) line[x] = qRgb(src[x], src[x], src[x]);
    }
  }
  return picture;
}

void set_apply_enabled(AppState& state, bool enabled) {
  if (state.crop_values_apply_btn) state.crop_values_apply_btn->setEnabled(enabled);
}

// A slider move or a double-click that fails shows the user nothing; the log keeps the reason.
void log_quiet_failure(const char* what, const std::exception& e) {
  log_record(LogLevel::Debug, QString::fromUtf8(what) + QStringLiteral(": ") + QString::fromUtf8(e.what()));
}

void log_quiet_failure(const char* what, const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    log_quiet_failure(what, e);
  } catch (...) {
  }
}

void show_drawn_frame(AppState& state, const FrameRequest& request, DrawnFrame drawn) {
  if (request.with_crop_area) set_apply_enabled(state, drawn.rectangle_drawn);
  if (!state.img_label) throw std::runtime_error("the preview has no image label");
  // The label holds its own pixmap, so the picture lives exactly while it is shown.
  state.img_label->setPixmap(QPixmap::fromImage(std::move(drawn.picture)));
}

// The drawing of the frame decoded into `buffers.frame`.
DrawnFrame draw_decoded(DrawBuffers& buffers, const FrameRequest& request) {
  take_8bit(buffers.frame, buffers.image);
  DrawnFrame drawn;
  if (request.with_crop_area) {
    drawn.rectangle_drawn = draw_crop_overlay(buffers.image, request.crop_x_start, request.crop_y_start,
                                              request.crop_x_end, request.crop_y_end, request.applied_value);
  }
  drawn.picture = to_picture(fit_for_display(buffers.image, buffers.fit));
  return drawn;
}

}  // namespace

// The drawings of one preview made on a worker: at most one being made and one waiting. A worker
// runs while there is work and ends when there is none; a request finding none running starts one.
// The queue also keeps the preview's drawing buffers, so that they outlive every drawing that uses
// them, whichever thread ends first.
struct FrameQueue {
  struct Job {
    FrameRequest request;
    std::shared_ptr<SharedDataset> ds;
    std::uint64_t sequence = 0;
    std::function<void(std::exception_ptr)> done;
  };

  std::mutex mutex;
  std::optional<Job> waiting;  // the newest request not yet taken by the worker
  bool working = false;

  // UI thread only: numbers of the last drawing asked for and of the last one shown, counting the
  // synchronous drawings too, so that an older drawing never replaces a newer one.
  std::uint64_t last_asked = 0;
  std::uint64_t last_shown = 0;

  // How long the last drawing took, in microseconds (-1: none made yet); any thread.
  std::atomic<std::int64_t> last_draw_us{-1};

  // Used only by the queue's worker: one runs at a time (`working`), and a worker ends, setting
  // `working` under the mutex, only after its last drawing.
  DrawBuffers worker_buffers;
  // Used only on the UI thread (the drawings made there at once), which may draw while the worker
  // does.
  DrawBuffers ui_buffers;
};

namespace {

std::int64_t microseconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
      .count();
}

// The queue of `ps`, made on first use; UI thread.
const std::shared_ptr<FrameQueue>& frame_queue_of(PreviewState& ps) {
  if (!ps.frame_queue) ps.frame_queue = std::make_shared<FrameQueue>();
  return ps.frame_queue;
}

// A synchronous drawing was shown: drawings of the active preview asked for before it are stale.
void mark_shown_now(AppState& state) {
  if (!state.active_preview) return;
  std::shared_ptr<FrameQueue>& queue = state.active_preview->frame_queue;
  if (queue) queue->last_shown = ++queue->last_asked;
}

void draw_and_show(AppState& state, const FrameRequest& request) {
  state.current_frame_index = request.frame_index;
  if (!state.ds) throw std::runtime_error("no data set is previewed");
  // The UI thread's buffers of the active preview; a drawing without one (the pane was closed)
  // works in buffers of its own.
  const std::shared_ptr<FrameQueue> queue =
      state.active_preview ? frame_queue_of(*state.active_preview) : nullptr;
  DrawBuffers own;
  DrawnFrame drawn = draw_frame(*state.ds, request, queue ? queue->ui_buffers : own);
  show_drawn_frame(state, request, std::move(drawn));
  mark_shown_now(state);
}

void run_frame_queue(AppState* app, const std::shared_ptr<PreviewState>& ps,
                     const std::shared_ptr<FrameQueue>& queue) {
  for (;;) {
    FrameQueue::Job job;
    {
      std::lock_guard lock(queue->mutex);
      if (!queue->waiting || ps->cancelled) {
        queue->waiting.reset();
        queue->working = false;
        return;
      }
      job = std::move(*queue->waiting);
      queue->waiting.reset();
    }
    DrawnFrame drawn;
    std::exception_ptr error;
    const auto started = std::chrono::steady_clock::now();
    try {
      drawn = draw_frame(*job.ds, job.request, queue->worker_buffers);
    } catch (...) {
      error = std::current_exception();
    }
    queue->last_draw_us = microseconds_since(started);
    post_to_ui(ps->context,
               [app, ps, queue, job = std::move(job), drawn = std::move(drawn), error]() mutable {
                 if (app->active_preview != ps || job.sequence <= queue->last_shown) return;
                 if (!error) {
                   try {
                     show_drawn_frame(*app, job.request, std::move(drawn));
                     queue->last_shown = job.sequence;
                   } catch (...) {
                     error = std::current_exception();
                   }
                 }
                 if (job.done) job.done(error);
               });
  }
}

// A slider move: drawn at once on the UI thread when that is quick (the preview's last drawing took
// at most 20 ms, none is being made on the worker, and no other thread is using the data set at
// this moment), else asked of the worker. A fast clip thus shows each frame without a
// hand-over between threads, and a slow frame or a busy data set never holds up the window.
void draw_for_slider(AppState& state, const std::shared_ptr<PreviewState>& ps, FrameRequest request) {
  constexpr std::int64_t quick_drawing_us = 20000;
  auto log_failure = [](std::exception_ptr error) {
    if (error) log_quiet_failure("frame slider", error);
  };
  const std::shared_ptr<FrameQueue>& queue = ps->frame_queue;
  bool idle = false;
  if (queue && state.ds && state.active_preview == ps) {
    std::lock_guard lock(queue->mutex);
    idle = !queue->working && !queue->waiting;
  }
  if (idle) {
    const std::int64_t last = queue->last_draw_us;
    if (last >= 0 && last <= quick_drawing_us) {
      state.current_frame_index = request.frame_index;
      const auto started = std::chrono::steady_clock::now();
      DrawBuffers& buffers = queue->ui_buffers;
      if (state.ds->try_decode_frame(request.frame_index, buffers.frame)) {
        DrawnFrame drawn = draw_decoded(buffers, request);
        queue->last_draw_us = microseconds_since(started);
        show_drawn_frame(state, request, std::move(drawn));
        mark_shown_now(state);
        return;
      }
    }
  }
  request_frame(state, ps, std::move(request), log_failure);
}

}  // namespace

FrameRequest plain_frame_request(long frame_index) {
  FrameRequest request;
  request.frame_index = frame_index;
  return request;
}

FrameRequest crop_frame_request(long frame_index, const QString& crop_x_start, const QString& crop_y_start,
                                const QString& crop_x_end, const QString& crop_y_end, int applied_value) {
  FrameRequest request;
  request.frame_index = frame_index;
  request.with_crop_area = true;
  request.crop_x_start = crop_x_start.toStdString();
  request.crop_y_start = crop_y_start.toStdString();
  request.crop_x_end = crop_x_end.toStdString();
  request.crop_y_end = crop_y_end.toStdString();
  request.applied_value = applied_value;
  return request;
}

DrawnFrame draw_frame(const SharedDataset& ds, const FrameRequest& request, DrawBuffers& buffers) {
  ds.decode_frame(request.frame_index, buffers.frame);
  return draw_decoded(buffers, request);
}

void request_frame(AppState& state, const std::shared_ptr<PreviewState>& ps, FrameRequest request,
                   std::function<void(std::exception_ptr)> done) {
  state.current_frame_index = request.frame_index;
  if (!state.ds) throw std::runtime_error("no data set is previewed");
  const std::shared_ptr<FrameQueue> queue = frame_queue_of(*ps);
  FrameQueue::Job job{std::move(request), state.ds, ++queue->last_asked, std::move(done)};
  bool start = false;
  {
    std::lock_guard lock(queue->mutex);
    queue->waiting = std::move(job);
    start = !queue->working;
    queue->working = true;
  }
  if (start) {
    AppState* app = &state;
    start_worker([app, ps, queue] { run_frame_queue(app, ps, queue); });
  }
}

void bind_double_click(QWidget* widget, std::function<void()> handler) {
  widget->installEventFilter(new DoubleClickFilter(widget, std::move(handler)));
}

void update_image(AppState& state, long frame_index) {
  draw_and_show(state, plain_frame_request(frame_index));
}

void update_image_with_crop_area(AppState& state, long frame_index, const QString& crop_x_start,
                                 const QString& crop_y_start, const QString& crop_x_end,
                                 const QString& crop_y_end, int applied_value) {
  draw_and_show(state, crop_frame_request(frame_index, crop_x_start, crop_y_start, crop_x_end, crop_y_end,
                                          applied_value));
}

void build_slider_and_label(AppState& state, const std::shared_ptr<PreviewState>& ps) {
  if (!state.info_frame || !state.preview_frame) throw std::runtime_error("the preview pane is not built");
  auto* slider = new FrameSlider(ps->num_frames, state.info_frame);
  auto* info_grid = static_cast<QGridLayout*>(state.info_frame->layout());
  info_grid->addWidget(slider, 0, 0, 1, 2);
  state.video_slider = slider;

  // A move asks for its frame on the preview's worker: a slow decode never holds up the window,
  // and a fast run of moves skips the frames the worker cannot keep up with.
  AppState* app = &state;
  std::function<FrameRequest(int)> request_for = plain_frame_request;
  if (ps->num_frames > 1 && ps->source_stage == QLatin1String("Ordered files")) {
    // The rectangle and colour of the time the pane was built, not later edits.
    request_for = [x0 = ps->crop_x_start, y0 = ps->crop_y_start, x1 = ps->crop_x_end, y1 = ps->crop_y_end,
                   applied = ps->applied_value](int position) {
      return crop_frame_request(position, x0, y0, x1, y1, applied);
    };
  }
  std::weak_ptr<PreviewState> weak = ps;
  QObject::connect(slider, &FrameSlider::frameChanged, slider, [app, weak, request_for](int position) {
    const std::shared_ptr<PreviewState> owner = weak.lock();
    if (!owner) return;
    try {
      draw_for_slider(*app, owner, request_for(position));
    } catch (const std::exception& e) {
      log_quiet_failure("frame slider", e);
    }
  });

  auto* label = new QLabel(state.preview_frame);
  label->setAccessibleName(QStringLiteral("Image preview"));
  auto* preview_grid = static_cast<QGridLayout*>(state.preview_frame->layout());
  preview_grid->addWidget(label, 0, 0, Qt::AlignCenter);
  state.img_label = label;
  const QString stage = ps->source_stage;
  bind_double_click(label, [app, stage] { show_image_on_dclick(*app, stage); });
}

void show_image_on_dclick(AppState& state, const QString& source_stage) {
  if (!state.ds) return;
  try {
    const dicom::Frame frame = state.ds->decode_frame(state.current_frame_index);
    plot_image(state, frame, source_stage);
  } catch (const std::exception& e) {
    // Nothing to show: no window is opened and the user is not bothered.
    log_quiet_failure("plot of the current frame", e);
  }
}

QImage plot_picture(const dicom::Frame& image) {
  if (image.rows <= 0 || image.columns <= 0) throw std::runtime_error("the frame has no pixels");
  const int spp = image.samples_per_pixel;
  if (spp != 1 && spp != 3) throw std::runtime_error("unsupported samples per pixel");
  if (image.bits_allocated != 8 && image.bits_allocated != 16)
    throw std::runtime_error("unsupported sample size");
  const std::size_t count = static_cast<std::size_t>(image.rows) * image.columns * spp;
  if (image.data.size() < count * image.bytes_per_sample())
    throw std::runtime_error("the frame is truncated");
  const bool is_signed = image.pixel_representation == 1;
  auto sample = [&](std::size_t i) -> int {
    if (image.bits_allocated == 8) {
      return is_signed ? static_cast<int>(static_cast<std::int8_t>(image.data[i])) : image.data[i];
    }
    const std::uint16_t v = reinterpret_cast<const std::uint16_t*>(image.data.data())[i];
    return is_signed ? static_cast<int>(static_cast<std::int16_t>(v)) : static_cast<int>(v);
  };
  QImage picture(image.columns, image.rows, spp == 3 ? QImage::Format_RGB888 : QImage::Format_Grayscale8);
  for (int y = 0; y < image.rows; ++y) {
    uchar* line = picture.scanLine(y);
    const std::size_t base = static_cast<std::size_t>(y) * image.columns * spp;
    for (int k = 0; k < image.columns * spp; ++k)
      line[k] = static_cast<uchar>(std::clamp(sample(base + k), 0, 255));
  }
  return picture;
}

void plot_image(AppState& state, const dicom::Frame& image, const QString& source_stage) {
  const QImage picture = plot_picture(image);
  PlotWindow* window = qobject_cast<PlotWindow*>(state.plot_window.data());
  if (!window) {
    // A window of its own, modeless; it outlives the preview pane but not the main window, and
    // does not keep the application running once the main window is closed.
    window = new PlotWindow(state.root);
    window->setAttribute(Qt::WA_QuitOnClose, false);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->resize(640, 560);
    state.plot_window = window;
  }
  window->set_frame(picture, QStringLiteral("DICOM image from ") + source_stage);
  window->show();
  window->raise();
  window->activateWindow();
}

// ---------------------------------------------------------------------------------------------
// FrameSlider

FrameSlider::FrameSlider(long num_frames, QWidget* parent) : QWidget(parent) {
  const int frames = static_cast<int>(std::clamp<long>(num_frames, 1, 1 << 30));
  tick_interval_ = tick_interval(frames);
  setFont(ui_font(8));
  setAccessibleName(QStringLiteral("Video Slider"));
  slider_ = new QSlider(Qt::Horizontal, this);
  slider_->setRange(0, frames - 1);
  slider_->setSingleStep(1);
  slider_->setPageStep(1);
  slider_->setAccessibleName(QStringLiteral("Video Slider"));
  slider_->setStyleSheet(QStringLiteral(
      "QSlider::groove:horizontal { height: 8px; background: #d9d9d9; border: 1px solid #a0a0a0; }"
      "QSlider::handle:horizontal { width: 30px; margin: -5px 0; background: #e1e1e1;"
      " border: 1px solid #707070; border-radius: 2px; }"
      "QSlider::handle:horizontal:hover { background: #33A1C9; }"));
  const int text_height = fontMetrics().height();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(2, text_height + 2, 2, text_height + 6);
  layout->addWidget(slider_);
  connect(slider_, &QSlider::valueChanged, this, [this](int position) {
    update();
    emit frameChanged(position);
  });
}

int FrameSlider::value() const { return slider_->value(); }
void FrameSlider::setValue(int value) { slider_->setValue(value); }

QSize FrameSlider::sizeHint() const {
  const QSize inner = slider_->sizeHint();
  return {std::max(inner.width(), 200), inner.height() + 2 * fontMetrics().height() + 8};
}

QSize FrameSlider::minimumSizeHint() const {
  const QSize inner = slider_->minimumSizeHint();
  return {inner.width(), inner.height() + 2 * fontMetrics().height() + 8};
}

FrameSlider::TickGeometry FrameSlider::tick_geometry() const {
  QStyleOptionSlider option;
  option.initFrom(slider_);
  option.orientation = Qt::Horizontal;
  option.minimum = slider_->minimum();
  option.maximum = slider_->maximum();
  option.sliderPosition = slider_->sliderPosition();
  option.sliderValue = slider_->value();
  option.singleStep = slider_->singleStep();
  option.pageStep = slider_->pageStep();
  const QRect groove =
      slider_->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, slider_);
  const QRect handle =
      slider_->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider_);
  return {slider_->x() + groove.x() + handle.width() / 2, std::max(groove.width() - handle.width(), 0)};
}

int FrameSlider::handle_centre(int value) const {
  const TickGeometry geometry = tick_geometry();
  return geometry.left +
         QStyle::sliderPositionFromValue(slider_->minimum(), slider_->maximum(), value, geometry.span);
}

void FrameSlider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(font());
  const QFontMetrics metrics = fontMetrics();
  const int top = slider_->y() - 2;
  painter.drawText(2, top - metrics.descent(), QStringLiteral("Video Slider"));
  const QString position = QString::number(slider_->value());
  const int centre = handle_centre(slider_->value());
  const int label_left = std::max(metrics.horizontalAdvance(QStringLiteral("Video Slider ")) + 4,
                                  centre - metrics.horizontalAdvance(position) / 2);
  painter.drawText(label_left, top - metrics.descent(), position);

  // Numbered ticks from 0; a number that would overlap its left neighbour is left out, its tick stays.
  // The frame count may come from a damaged file (billions of frames): ticks closer than
  // min_tick_spacing pixels could not be told apart, so the step grows to a multiple of the tick
  // interval that keeps them apart, and the loop stays within the slider's width. 64-bit values:
  // the last step may lie past the largest int.
  constexpr std::int64_t min_tick_spacing = 2;
  const TickGeometry geometry = tick_geometry();
  const std::int64_t minimum = slider_->minimum(), maximum = slider_->maximum();
  const std::int64_t range = std::max<std::int64_t>(maximum - minimum, 1);
  const std::int64_t span = std::max(geometry.span, 1);
  std::int64_t step = std::max(tick_interval_, 1);
  if (step * span < min_tick_spacing * range) {
    const std::int64_t per_spacing = (min_tick_spacing * range + span - 1) / span;  // frames per 2 px
    step *= (per_spacing + step - 1) / step;
  }
  const int tick_top = slider_->geometry().bottom() + 1;
  int last_right = -1000;
  for (std::int64_t v = 0; v <= maximum; v += step) {
    const int x = geometry.left + QStyle::sliderPositionFromValue(slider_->minimum(), slider_->maximum(),
                                                                  static_cast<int>(v), geometry.span);
    painter.drawLine(x, tick_top, x, tick_top + 3);
    const QString text = QString::number(v);
    const int w = metrics.horizontalAdvance(text);
    if (x - w / 2 > last_right + 3) {
      painter.drawText(x - w / 2, tick_top + 3 + metrics.ascent(), text);
      last_right = x - w / 2 + w;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// PlotWindow

PlotWindow::PlotWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
  setAccessibleName(QStringLiteral("DICOM image plot"));
  setFocusPolicy(Qt::StrongFocus);
  auto* home = new QPushButton(QStringLiteral("Home"), this);
  home->setToolTip(QStringLiteral("Show the whole frame (zoom with the mouse wheel, drag to pan)"));
  home->setFocusPolicy(Qt::NoFocus);
  connect(home, &QPushButton::clicked, this, &PlotWindow::reset_view);
  auto* bar = new QHBoxLayout;
  bar->addWidget(home);
  bar->addStretch(1);
  auto* layout = new QVBoxLayout(this);
  layout->addStretch(1);
  layout->addLayout(bar);
}

void PlotWindow::set_frame(const QImage& picture, const QString& title) {
  picture_ = picture;
  title_ = title;
  setWindowTitle(title);
  reset_view();
}

void PlotWindow::reset_view() {
  view_ = QRectF(0, 0, picture_.width(), picture_.height());
  update();
}

QRectF PlotWindow::plot_area() const {
  const QFontMetrics metrics = fontMetrics();
  const int left = metrics.horizontalAdvance(QStringLiteral("00000")) + 2 * metrics.height() + 6;
  const int top = 2 * metrics.height() + 6;
  const int bottom = 3 * metrics.height() + 48;  // tick numbers, "Columns", tool bar
  QRectF area(left, top, std::max(width() - left - 20, 10), std::max(height() - top - bottom, 10));
  if (view_.isEmpty()) return area;
  // Keep square pixels: shrink the area to the view's aspect ratio.
  const double scale = std::min(area.width() / view_.width(), area.height() / view_.height());
  const QSizeF size(view_.width() * scale, view_.height() * scale);
  return QRectF(area.left() + (area.width() - size.width()) / 2, area.top(), size.width(), size.height());
}

namespace {

// A "nice" step (1, 2 or 5 times a power of ten) giving about `target` ticks over `range`.
double tick_step(double range, int target) {
  const double raw = range / std::max(target, 1);
  const double power = std::pow(10.0, std::floor(std::log10(std::max(raw, 1e-9))));
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (raw <= m * power) return m * power;
  return 10.0 * power;
}

}  // namespace

void PlotWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  if (picture_.isNull()) return;
  const QRectF area = plot_area();
  const QFontMetrics metrics = fontMetrics();
  painter.drawText(QRectF(0, 4, width(), metrics.height() + 4), Qt::AlignHCenter, title_);
  painter.save();
  painter.setClipRect(area);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.drawImage(area, picture_, view_);
  painter.restore();
  painter.setPen(Qt::black);
  painter.drawRect(area);

  // Ticks at pixel centres: value v sits at the middle of pixel v, as plotting libraries draw images.
  const double sx = area.width() / view_.width(), sy = area.height() / view_.height();
  const double xstep = tick_step(view_.width(), std::max(2, static_cast<int>(area.width() / 70)));
  for (double v = std::ceil((view_.left() - 0.5) / xstep) * xstep; v + 0.5 <= view_.right(); v += xstep) {
    const double x = area.left() + (v + 0.5 - view_.left()) * sx;
    painter.drawLine(QPointF(x, area.bottom()), QPointF(x, area.bottom() + 4));
    const QString text = QString::number(v, 'g', 6);
    painter.drawText(QPointF(x - metrics.horizontalAdvance(text) / 2.0, area.bottom() + 6 + metrics.ascent()),
                     text);
  }
  const double ystep = tick_step(view_.height(), std::max(2, static_cast<int>(area.height() / 50)));
  for (double v = std::ceil((view_.top() - 0.5) / ystep) * ystep; v + 0.5 <= view_.bottom(); v += ystep) {
    const double y = area.top() + (v + 0.5 - view_.top()) * sy;
    painter.drawLine(QPointF(area.left() - 4, y), QPointF(area.left(), y));
    const QString text = QString::number(v, 'g', 6);
    painter.drawText(
        QPointF(area.left() - 6 - metrics.horizontalAdvance(text), y + metrics.ascent() / 2.0 - 1), text);
  }
  const QString columns = QStringLiteral("Columns");
  painter.drawText(QPointF(area.center().x() - metrics.horizontalAdvance(columns) / 2.0,
                           area.bottom() + 8 + metrics.height() + metrics.ascent()),
                   columns);
  painter.save();
  painter.translate(metrics.height(), area.center().y());
  painter.rotate(-90);
  const QString rows = QStringLiteral("Rows");
  painter.drawText(QPointF(-metrics.horizontalAdvance(rows) / 2.0, metrics.ascent() / 2.0), rows);
  painter.restore();
}

void PlotWindow::wheelEvent(QWheelEvent* event) {
  if (picture_.isNull()) return;
  const QRectF area = plot_area();
  const QPointF at = event->position();
  if (!area.contains(at)) return;
  const double factor = event->angleDelta().y() > 0 ? 0.8 : 1.25;
  const QPointF anchor(view_.left() + (at.x() - area.left()) / area.width() * view_.width(),
                       view_.top() + (at.y() - area.top()) / area.height() * view_.height());
  const double w = std::clamp(view_.width() * factor, 2.0, picture_.width() * 4.0);
  const double h = w * view_.height() / view_.width();
  view_ = QRectF(anchor.x() - (anchor.x() - view_.left()) * (w / view_.width()),
                 anchor.y() - (anchor.y() - view_.top()) * (h / view_.height()), w, h);
  update();
  event->accept();
}

void PlotWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  dragging_ = true;
  drag_origin_ = event->position();
  drag_view_ = view_;
  setCursor(Qt::ClosedHandCursor);
}

void PlotWindow::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) return;
  const QRectF area = plot_area();
  const QPointF delta = event->position() - drag_origin_;
  view_ = drag_view_.translated(-delta.x() / area.width() * drag_view_.width(),
                                -delta.y() / area.height() * drag_view_.height());
  update();
}

void PlotWindow::mouseReleaseEvent(QMouseEvent*) {
  dragging_ = false;
  unsetCursor();
}

void PlotWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Home || event->key() == Qt::Key_H) {
    reset_view();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace sonobrix::preview
