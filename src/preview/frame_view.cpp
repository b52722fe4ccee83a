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
#include <cmath>
#include <functional>
#include <stdexcept>

#include "core/app_state.h"
#include "core/logging.h"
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

// Drawing buffers of the UI thread, reused from one drawing to the next so that a slider run
// does not allocate (and fault in) a few megabytes per frame. Only their capacity carries over.
dicom::Frame& scratch_frame() {
  thread_local dicom::Frame frame;
  return frame;
}

Image8& prepare_frame(AppState& state, long frame_index) {
  state.current_frame_index = frame_index;
  if (!state.ds) throw std::runtime_error("no data set is previewed");
  thread_local Image8 image;
  state.ds->decode_frame(frame_index, scratch_frame());
  take_8bit(scratch_frame(), image);
  return image;
}

void show_image(AppState& state, const Image8& image) {
  if (!state.img_label) throw std::runtime_error("the preview has no image label");
  thread_local Image8 fitted;
  const Image8& shown = fit_for_display(image, fitted);
  const QImage::Format format = shown.channels == 3 ? QImage::Format_RGB888 : QImage::Format_Grayscale8;
  QImage picture(shown.data.data(), shown.width, shown.height, shown.width * shown.channels, format);
  // The label holds its own copy, so the picture lives exactly while it is shown.
  state.img_label->setPixmap(QPixmap::fromImage(picture.copy()));
}

void set_apply_enabled(AppState& state, bool enabled) {
  if (state.crop_values_apply_btn) state.crop_values_apply_btn->setEnabled(enabled);
}

// A slider move or a double-click that fails shows the user nothing; the log keeps the reason.
void log_quiet_failure(const char* what, const std::exception& e) {
  log_record(LogLevel::Debug, QString::fromUtf8(what) + QStringLiteral(": ") + QString::fromUtf8(e.what()));
}

}  // namespace

void bind_double_click(QWidget* widget, std::function<void()> handler) {
  widget->installEventFilter(new DoubleClickFilter(widget, std::move(handler)));
}

void update_image(AppState& state, long frame_index) { show_image(state, prepare_frame(state, frame_index)); }

void update_image_with_crop_area(AppState& state, long frame_index, const QString& crop_x_start,
                                 const QString& crop_y_start, const QString& crop_x_end,
                                 const QString& crop_y_end, int applied_value) {
  Image8& image = prepare_frame(state, frame_index);
  const bool drawn = draw_crop_overlay(image, crop_x_start.toStdString(), crop_y_start.toStdString(),
                                       crop_x_end.toStdString(), crop_y_end.toStdString(), applied_value);
  set_apply_enabled(state, drawn);
  show_image(state, image);
}

void build_slider_and_label(AppState& state, const std::shared_ptr<PreviewState>& ps) {
  if (!state.info_frame || !state.preview_frame) throw std::runtime_error("the preview pane is not built");
  auto* slider = new FrameSlider(ps->num_frames, state.info_frame);
  auto* info_grid = static_cast<QGridLayout*>(state.info_frame->layout());
  info_grid->addWidget(slider, 0, 0, 1, 2);
  state.video_slider = slider;

  AppState* app = &state;
  if (ps->num_frames > 1 && ps->source_stage == QLatin1String("Ordered files")) {
    // The rectangle and colour of the time the pane was built, not later edits.
    const QString x0 = ps->crop_x_start, y0 = ps->crop_y_start, x1 = ps->crop_x_end, y1 = ps->crop_y_end;
    const int applied = ps->applied_value;
    QObject::connect(slider, &FrameSlider::frameChanged, slider,
                     [app, x0, y0, x1, y1, applied](int position) {
                       try {
                         update_image_with_crop_area(*app, position, x0, y0, x1, y1, applied);
                       } catch (const std::exception& e) {
                         log_quiet_failure("frame slider", e);
                       }
                     });
  } else {
    QObject::connect(slider, &FrameSlider::frameChanged, slider, [app](int position) {
      try {
        update_image(*app, position);
      } catch (const std::exception& e) {
        log_quiet_failure("frame slider", e);
      }
    });
  }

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

int FrameSlider::handle_centre(int value) const {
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
  const int span = std::max(groove.width() - handle.width(), 0);
  const int offset =
      QStyle::sliderPositionFromValue(slider_->minimum(), slider_->maximum(), value, span, option.upsideDown);
  return slider_->x() + groove.x() + handle.width() / 2 + offset;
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
  const int tick_top = slider_->geometry().bottom() + 1;
  int last_right = -1000;
  for (int v = 0; v <= slider_->maximum(); v += tick_interval_) {
    const int x = handle_centre(v);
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
