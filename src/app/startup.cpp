#include "app/startup.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QImageReader>
#include <QMainWindow>
#include <QScreen>

#include "core/app_state.h"
#include "core/dialogs.h"
#include "core/logging.h"
#include "core/workers.h"
#include "app/main_window.h"
#include "app/menu.h"
#include "app/styles.h"
#include "dicom/codecs.h"
#include "dicom/dcmtk_log.h"
#include "lists/zip_export.h"
#include "platform/platform.h"

namespace sonobrix {

QString check_libraries() {
  // The image plug-ins are loaded first (the list loads every one of them), while the data
  // dictionary may still be read on its own thread; their result is told after the DICOM check,
  // in the order of the checks.
  const QList<QByteArray> formats = QImageReader::supportedImageFormats();
  dicom::register_codecs();
  if (std::string error = dicom::check_codecs(); !error.empty()) return QString::fromStdString(error);
  for (const char* needed : {"png", "ico"}) {
    if (!formats.contains(needed)) {
      return QStringLiteral("no image reader for %1 files").arg(QString::fromLatin1(needed).toUpper());
    }
  }
  return {};
}

namespace {

// Start-up steps 2 to 7: settings folder and file, log, settings store, output folder.
// Returns an error text when the program cannot work (no profile folder, a folder that cannot
// be made).
QString prepare_settings_and_log(AppState& state) {
  const QString profile = platform::user_profile_dir();
  if (profile.isEmpty()) return QStringLiteral("the environment variable USERPROFILE is not set");
  state.app_directory = platform::join_path(profile, QStringLiteral(".anonymizer"));
  if (!QDir().mkpath(state.app_directory)) {
    return QStringLiteral("the settings folder '%1' cannot be created").arg(state.app_directory);
  }
  state.settings_file_path = platform::join_path(state.app_directory, QStringLiteral("settings.ini"));
  create_settings_file(state.settings_file_path, state.app_directory);

  config_logging(state.app_directory);
  dicom::route_dcmtk_log([](dicom::LibraryLogLevel level, const std::string& message) {
    static constexpr LogLevel levels[] = {LogLevel::Debug, LogLevel::Info, LogLevel::Warning, LogLevel::Error};
    log_record(levels[static_cast<int>(level)], QString::fromStdString(message));
  });
  log_record(LogLevel::Info, QStringLiteral("app started"));

  if (std::optional<QString> error = state.config.read_file(state.settings_file_path)) {
    dialogs::show_error(nullptr, QStringLiteral("Read settings.ini"), *error + QLatin1Char('.'));
  }

  // An empty value would make the working folder the output folder, whose sub-folders the
  // clean-up actions remove: use the default folder instead.
  QString output = state.config.get(QStringLiteral("settings"), QStringLiteral("output_path"), QString()).trimmed();
  if (output.isEmpty()) output = platform::join_path(state.app_directory, QStringLiteral("output"));
  state.output_path = platform::normalize_path(output);
  if (!QDir().mkpath(state.output_path)) {
    return QStringLiteral("the output folder '%1' cannot be created").arg(state.output_path);
  }
  return {};
}

}  // namespace

int start_up(AppState& state, std::unique_ptr<QMainWindow>& root,
             const std::function<QString()>& library_check) {
  if (QString error = prepare_settings_and_log(state); !error.isEmpty()) {
    dialogs::show_error(nullptr, QStringLiteral("Error"), QStringLiteral("An error occurred: ") + error);
    log_record(LogLevel::Error, QStringLiteral("while starting: ") + error);
    return 1;
  }

  // The text set-up (font database, the face that stands in for the interface font) is the
  // costliest part of building the window; done here, it overlaps the dictionary's reading.
  warm_up_fonts();

  if (QString error = library_check(); !error.isEmpty()) {
    dialogs::show_error(nullptr, QStringLiteral("Error"), QStringLiteral("An error occurred: ") + error);
    log_record(LogLevel::Error, QStringLiteral("while import some libraries: ") + error);
    return 1;
  }

  root = std::make_unique<QMainWindow>();
  state.root = root.get();
  root->setWindowTitle(QStringLiteral("Sonobrix"));
  root->setWindowIcon(QIcon(QDir::current().filePath(QStringLiteral("icon.ico"))));
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    state.screen_width = screen->size().width();
    state.screen_height = screen->size().height();
  }
  root->resize(state.screen_width, state.screen_height - 50);

  configure_style(state);
  del_unzipped_folders(state);
  menubar(state);
  build_main_window_content(state);
  bind_keys(state);
  log_record(LogLevel::Info, QStringLiteral("loaded all functions successfully"));
  return 0;
}

int run_application(int argc, char** argv) {
  // The process is declared not DPI-aware before any window exists.
  platform::set_process_dpi_unaware();
  const std::jthread dictionary = dicom::start_dictionary_load();
  platform::start_font_configuration_load();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Sonobrix"));

  AppState state;
  // The main window outlives the event loop until every worker has finished, so that a worker
  // can always hand its steps to it; steps arriving after the loop has ended are never run.
  std::unique_ptr<QMainWindow> root;
  if (int status = start_up(state, root, check_libraries); status != 0) return status;

  root->showMaximized();
  const int status = QApplication::exec();
  root->hide();
  wait_for_workers();
  clear_console_sink();
  return status;
}

}  // namespace sonobrix
