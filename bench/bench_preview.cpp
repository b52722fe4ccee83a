// Preview benchmark, run by hand without a display (offscreen): the time from the preview request
// to frame 0 on screen and to the attribute list's rows, the longest the UI thread was kept from
// its events meanwhile, the decode time of every frame, the time of one slider redraw (decode, fit,
// show, paint) over every frame and how long each move holds the UI thread, and the memory the
// previewed clip costs above the idle program. Optionally saves a picture of the window.
//
//   bench_preview FILE [--stage "Ordered files"] [--row X0 Y0 X1 Y1 APPLIED] [--opens N]
//                      [--grab WINDOW.png] [--plot PLOT.png]
//
// A 300-frame 768x1024 JPEG clip: bench_jpeg_floor --make-clip clip.dcm 300 768 1024
#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QPixmap>
#include <QSlider>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "core/app_state.h"
#include "core/settings.h"
#include "core/workers.h"
#include "dicom/codecs.h"
#include "dicom/frames.h"
#include "preview/frame_view.h"
#include "preview/preview_pane.h"
#include "preview/shared_dataset.h"

namespace {

// Resident memory of this process in MB (Linux; 0 elsewhere).
double rss_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0.0;
}

double ms(qint64 ns) { return static_cast<double>(ns) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(
        stderr,
        "usage: %s FILE [--stage STAGE] [--row X0 Y0 X1 Y1 APPLIED] [--opens N] [--grab PNG] [--plot PNG]\n",
        argv[0]);
    return 2;
  }
  const QString file = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
  QString stage = QStringLiteral("Selected files");
  QStringList row = {"0", "0", "0", "0", "0"};
  QString grab_path, plot_path;
  int opens = 5;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--stage" && i + 1 < argc)
      stage = QString::fromLocal8Bit(argv[++i]);
    else if (arg == "--opens" && i + 1 < argc)
      opens = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--grab" && i + 1 < argc)
      grab_path = QString::fromLocal8Bit(argv[++i]);
    else if (arg == "--plot" && i + 1 < argc)
      plot_path = QString::fromLocal8Bit(argv[++i]);
    else if (arg == "--row" && i + 5 < argc) {
      row.clear();
      for (int k = 0; k < 5; ++k) row << QString::fromLocal8Bit(argv[++i]);
    }
  }

  // As start-up does: decoders registered and the data dictionary loaded before any preview.
  sonobrix::dicom::register_codecs();
  if (const std::string error = sonobrix::dicom::check_codecs(); !error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  sonobrix::AppState state;
  // The default settings, as at a first start: the preview of an ordered file reads its device
  // table (and would otherwise stop at the "Read crop area" box).
  state.config.read_text(sonobrix::default_settings_text(QDir::tempPath()));
  auto window = std::make_unique<QMainWindow>();
  state.root = window.get();
  sonobrix::configure_style(state);
  sonobrix::build_main_window_content(state);
  window->resize(1600, 860);
  window->show();
  QTreeWidget* tree = stage == QLatin1String("Ordered files") ? state.ordered_files_treeview.data()
                                                              : state.selected_files_treeview.data();
  QStringList values = {QFileInfo(file).fileName(), file};
  if (stage == QLatin1String("Ordered files")) {
    values << QStringLiteral("none") << row.mid(0, 4) << QStringLiteral("1") << row.at(4);
  }
  auto* item = new QTreeWidgetItem(tree, values);
  tree->setCurrentItem(item);
  for (int i = 0; i < 10; ++i) QApplication::processEvents();
  const double idle_mb = rss_mb();
  // The waits below sleep until an event comes (as the program's event loop does, instead of
  // taking a core from the workers); this wakes them now and then to check the time limit.
  QTimer wake;
  wake.start(100);

  // How long the UI thread was kept from its events: the longest gap between two ticks of a
  // 1 ms timer while it runs.
  QElapsedTimer since_tick;
  double longest_gap_ms = 0;
  bool watching = false;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    if (watching) longest_gap_ms = std::max(longest_gap_ms, ms(since_tick.nsecsElapsed()));
    since_tick.start();
  });
  tick.start(1);
  auto attribute_rows = [&state] {
    auto* list = state.tags_tree_frame
                     ? state.tags_tree_frame->findChild<QAbstractItemView*>(QStringLiteral("tags_treeview"))
                     : nullptr;
    return list && list->model() ? list->model()->rowCount() : 0;
  };

  // Open: from the request (UI thread) to frame 0 in the label, the worker's read included; then
  // to the attribute list's rows in the list.
  std::vector<double> open_ms, rows_ms;
  for (int n = 0; n < opens; ++n) {
    QElapsedTimer timer;
    timer.start();
    since_tick.start();
    watching = true;
    sonobrix::preview::start_preview(state, file, stage, QString(), file, tree);
    while (!(state.img_label && !state.img_label->pixmap().isNull())) {
      QApplication::processEvents(QEventLoop::WaitForMoreEvents);
      if (timer.elapsed() > 20000) {
        std::fprintf(stderr, "frame 0 was not shown within 20 s\n");
        return 1;
      }
    }
    open_ms.push_back(ms(timer.nsecsElapsed()));
    while (attribute_rows() == 0) {
      QApplication::processEvents(QEventLoop::WaitForMoreEvents);
      if (timer.elapsed() > 600000) {
        std::fprintf(stderr, "the attribute list was not filled within 600 s\n");
        return 1;
      }
    }
    QApplication::processEvents();  // the list's first paint
    rows_ms.push_back(ms(timer.nsecsElapsed()));
    watching = false;
    sonobrix::wait_for_workers();
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
  }
  const double open_mb = rss_mb();

  auto* slider = qobject_cast<sonobrix::preview::FrameSlider*>(state.video_slider.data());
  // Decode only, the yardstick of the redraw: every frame once, through the preview's own decoder.
  std::vector<double> decode_ms;
  if (slider && state.ds) {
    sonobrix::dicom::Frame frame;
    for (int f = 0; f <= slider->slider()->maximum(); ++f) {
      QElapsedTimer timer;
      timer.start();
      state.ds->decode_frame(f, frame);
      decode_ms.push_back(ms(timer.nsecsElapsed()));
    }
  }
  // The drawing alone, on this thread: decode, 8 bits, fit and the picture for the label.
  std::vector<double> draw_ms;
  if (slider && state.ds) {
    sonobrix::preview::DrawBuffers buffers;  // kept from frame to frame, as the preview keeps its own
    for (int f = 0; f <= slider->slider()->maximum(); ++f) {
      QElapsedTimer timer;
      timer.start();
      (void)sonobrix::preview::draw_frame(*state.ds, sonobrix::preview::plain_frame_request(f), buffers);
      draw_ms.push_back(ms(timer.nsecsElapsed()));
    }
  }
  // Redraw: from the move to the new frame painted in the window (the drawing is made on the
  // preview's worker and shown on the UI thread); and how long the move itself holds the UI thread.
  std::vector<double> redraw_ms, move_ms, shown_ms;
  if (slider) {
    const int last = slider->slider()->maximum();
    for (int f = 1; f <= last; ++f) {
      const qint64 before = state.img_label ? state.img_label->pixmap().cacheKey() : 0;
      QElapsedTimer timer;
      timer.start();
      slider->setValue(f);
      move_ms.push_back(ms(timer.nsecsElapsed()));
      while (state.img_label && state.img_label->pixmap().cacheKey() == before) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (timer.elapsed() > 20000) {
          std::fprintf(stderr, "frame %d was not shown within 20 s\n", f);
          return 1;
        }
      }
      shown_ms.push_back(ms(timer.nsecsElapsed()));
      QApplication::processEvents();  // the label's repaint
      redraw_ms.push_back(ms(timer.nsecsElapsed()));
    }
    if (last > 0) slider->setValue(0);
    sonobrix::wait_for_workers();
    QApplication::processEvents();
  }
  const double slider_mb = rss_mb();

  std::sort(open_ms.begin(), open_ms.end());
  std::printf("file: %s (%s)\n", qPrintable(file), qPrintable(stage));
  std::printf("open to frame 0: median %.1f ms, best %.1f ms, worst %.1f ms over %zu opens\n",
              open_ms[open_ms.size() / 2], open_ms.front(), open_ms.back(), open_ms.size());
  std::sort(rows_ms.begin(), rows_ms.end());
  std::printf(
      "open to the attribute rows (%d rows): median %.1f ms, worst %.1f ms; longest UI thread "
      "stall meanwhile %.1f ms\n",
      attribute_rows(), rows_ms[rows_ms.size() / 2], rows_ms.back(), longest_gap_ms);
  auto print_times = [](const char* what, std::vector<double> times) {
    if (times.empty()) return;
    std::sort(times.begin(), times.end());
    double sum = 0;
    for (double v : times) sum += v;
    std::printf("%s: mean %.2f ms, median %.2f ms, p95 %.2f ms, max %.2f ms over %zu frames\n", what,
                sum / times.size(), times[times.size() / 2], times[times.size() * 95 / 100], times.back(),
                times.size());
  };
  print_times("decode only", decode_ms);
  print_times("drawing without showing", draw_ms);
  print_times("slider redraw before the paint", shown_ms);
  print_times("slider redraw", redraw_ms);
  print_times("UI thread per move", move_ms);
  std::printf("memory above idle: %.1f MB after open, %.1f MB after the slider run (idle %.1f MB)\n",
              open_mb - idle_mb, slider_mb - idle_mb, idle_mb);

  if (!grab_path.isEmpty()) window->grab().save(grab_path);
  if (!plot_path.isEmpty()) {
    sonobrix::preview::show_image_on_dclick(state, stage);
    if (state.plot_window) {
      for (int i = 0; i < 10; ++i) QApplication::processEvents();
      state.plot_window->grab().save(plot_path);
    }
  }
  sonobrix::preview::clear_preview(state);
  sonobrix::wait_for_workers();
  return 0;
}
