// Start-up to the first shown window, offscreen: the program's own start-up (SONOBRIX_BENCH_APP)
// or a bare Qt main window. Prints the time from main() to the window being shown, the number of
// shared libraries loaded and the resident memory then, and quits; time the whole processes from
// outside to compare them. With SONOBRIX_EXEC_NS set to the wall clock in nanoseconds just before
// the exec, as `SONOBRIX_EXEC_NS=$(date +%s%N) exec bench_startup_app` does, it also prints the time
// from the exec to the shown window, which includes what happens before main():
//   bench_startup_app        the program's start-up sequence, with a default settings file in a
//                            temporary profile folder (as on every start after the first)
//   bench_startup_bare       QApplication and an empty QMainWindow
//   bench_startup_text       the same with one line of text in it (a QLabel): what the first text
//                            of any window costs (font database, font file, shaping)
//   bench_startup_window     the program's main window alone: its style sheet, menu and content
//                            as start-up builds them, without the program's other steps (no
//                            settings file, log, data dictionary or library check); what Qt takes
//                            for this window, linked as the program is
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#if defined(SONOBRIX_BENCH_APP) || defined(SONOBRIX_BENCH_WINDOW)
#include "app/main_window.h"
#include "app/menu.h"
#include "app/styles.h"
#include "app/startup.h"
#include "core/app_state.h"
#include "core/settings.h"
#include "core/workers.h"
#include "dicom/codecs.h"
#include "platform/platform.h"
#endif

// Distinct shared objects mapped into the process.
static int loaded_libraries() {
  QFile maps(QStringLiteral("/proc/self/maps"));
  if (!maps.open(QIODevice::ReadOnly)) return -1;
  QSet<QByteArray> names;
  for (const QByteArray& line : maps.readAll().split('\n')) {
    const qsizetype slash = line.indexOf('/');
    if (slash >= 0 && line.contains(".so")) names.insert(line.mid(slash));
  }
  return static_cast<int>(names.size());
}

// A line of /proc/self/status ("VmRSS", "VmHWM") in kB, or -1.
static long status_kb(const char* key) {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith(key) && line.size() > qsizetype(std::strlen(key)) && line[std::strlen(key)] == ':') {
      return line.mid(static_cast<qsizetype>(std::strlen(key)) + 1).trimmed().split(' ').value(0).toLong();
    }
  }
  return -1;
}

// Milliseconds from the exec, when the caller put the wall clock of that moment into
// SONOBRIX_EXEC_NS; -1 otherwise.
static double ms_since_exec() {
  const char* exec_ns = std::getenv("SONOBRIX_EXEC_NS");
  if (!exec_ns || !*exec_ns) return -1;
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return static_cast<double>(now.count() - std::atoll(exec_ns)) / 1e6;
}

int main(int argc, char** argv) {
  QElapsedTimer clock;
  clock.start();
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
#ifdef SONOBRIX_BENCH_APP
  QTemporaryDir profile;
  qputenv("USERPROFILE", profile.path().toLocal8Bit());
  sonobrix::platform::set_process_dpi_unaware();
  const std::jthread dictionary = sonobrix::dicom::start_dictionary_load();
  sonobrix::platform::start_font_configuration_load();
#endif
  QApplication app(argc, argv);
  std::unique_ptr<QMainWindow> root;
#ifdef SONOBRIX_BENCH_APP
  QApplication::setApplicationName(QStringLiteral("Sonobrix"));
  const QString folder = profile.filePath(QStringLiteral(".anonymizer"));
  QDir().mkpath(folder);
  QFile settings(folder + QStringLiteral("/settings.ini"));
  if (!settings.open(QIODevice::WriteOnly) ||
      settings.write(sonobrix::default_settings_text(folder).toUtf8()) < 0) {
    return 1;
  }
  settings.close();
  sonobrix::AppState state;
  if (int status = sonobrix::start_up(state, root, sonobrix::check_libraries); status != 0) return status;
#elif defined(SONOBRIX_BENCH_WINDOW)
  QTemporaryDir output;
  sonobrix::AppState state;
  state.output_path = output.path();
  root = std::make_unique<QMainWindow>();
  state.root = root.get();
  root->setWindowTitle(QStringLiteral("Sonobrix"));
  sonobrix::configure_style(state);
  sonobrix::menubar(state);
  sonobrix::build_main_window_content(state);
  sonobrix::bind_keys(state);
#else
  root = std::make_unique<QMainWindow>();
#ifdef SONOBRIX_BENCH_TEXT
  root->setCentralWidget(new QLabel(QStringLiteral("Selected files 0")));
#endif
#endif
  root->showMaximized();
  QTimer::singleShot(0, [&] {
    const double from_exec = ms_since_exec();
    std::printf("window shown after %lld ms, %d shared libraries loaded, resident %ld kB (peak %ld kB)\n",
                static_cast<long long>(clock.elapsed()), loaded_libraries(), status_kb("VmRSS"),
                status_kb("VmHWM"));
    if (from_exec >= 0) std::printf("exec to window shown %.1f ms\n", from_exec);
    QApplication::quit();
  });
  const int status = QApplication::exec();
#ifdef SONOBRIX_BENCH_APP
  root->hide();
  sonobrix::wait_for_workers();
#endif
  return status;
}
