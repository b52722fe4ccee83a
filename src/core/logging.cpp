/*
 * Keeps a daily log file and a console pane, both fed from any thread. Two static states, each
 * behind its own mutex, hold the open file and the console sink. config_logging opens the file
 * once; until it has, log_record drops every record. console_message writes the record first, then
 * appends the formatted line to the sink. The line is appended at once on the sink's thread, or
 * queued to it from any other thread.
 */
#include "core/logging.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <mutex>

#include "platform/platform.h"

namespace sonobrix {
namespace {

constexpr auto kStampFormat = "yyyy/MM/dd HH:mm:ss";

struct LogState {
  std::mutex mutex;
  QFile file;
  bool configured = false;
};

LogState& log_state() {
  static LogState state;
  return state;
}

struct ConsoleSink {
  std::mutex mutex;
  QPointer<QObject> context;
  std::function<void(const QString&)> append;
};

ConsoleSink& console_sink() {
  static ConsoleSink sink;
  return sink;
}

const char* level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return "INFO";
    case LogLevel::Warning: return "WARNING";
    case LogLevel::Error: return "ERROR";
    case LogLevel::Critical: return "CRITICAL";
  }
  return "INFO";
}

// Library messages (Qt's own and anything else logging through Qt) reach the same file.
void qt_message_handler(QtMsgType type, const QMessageLogContext&, const QString& message) {
  switch (type) {
    case QtDebugMsg: log_record(LogLevel::Debug, message); break;
    case QtInfoMsg: log_record(LogLevel::Info, message); break;
    case QtWarningMsg: log_record(LogLevel::Warning, message); break;
    case QtCriticalMsg: log_record(LogLevel::Error, message); break;
    case QtFatalMsg: log_record(LogLevel::Critical, message); break;
  }
}

}  // namespace

bool config_logging(const QString& app_directory) {
  const QString folder = platform::join_path(app_directory, QStringLiteral("dicom_app_logs"));
  QDir().mkpath(folder);
  LogState& state = log_state();
  {
    std::lock_guard lock(state.mutex);
    // A later call neither reopens nor renames the file. It reports whether the first call's open
    // worked, so the file keeps the first call's date.
    if (state.configured) return state.file.isOpen();
    // Set before the open, so a failed open is not retried and every later call returns false.
    state.configured = true;
    const QString name =
        QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral("_dicom_app.log");
    state.file.setFileName(platform::join_path(folder, name));
    if (!state.file.open(QIODevice::WriteOnly | QIODevice::Append)) return false;
  }
  // Installed only after a successful open, and outside the lock. Qt's messages then come back
  // through log_record, which takes the mutex itself.
  qInstallMessageHandler(qt_message_handler);
  return true;
}

void log_record(LogLevel level, const QString& message) {
  LogState& state = log_state();
  const QByteArray line = (QDateTime::currentDateTime().toString(QString::fromLatin1(kStampFormat)) +
                           QStringLiteral(" - ") + QString::fromLatin1(level_name(level)) +
                           QStringLiteral(" - ") + message + QLatin1Char('\n'))
                              .toUtf8();
  std::lock_guard lock(state.mutex);
  if (!state.file.isOpen()) return;
  state.file.write(line);
  // Flushed per record, so each record is in the file when the call returns.
  state.file.flush();
}

LogLevel log_level_for(const QString& level) {
  // Exact lower-case match: "Error" or "warning" map to Info.
  if (level == QLatin1String("error")) return LogLevel::Error;
  if (level == QLatin1String("debug")) return LogLevel::Debug;
  return LogLevel::Info;
}

QString console_line(const QString& message, const QString& level) {
  return QDateTime::currentDateTime().toString(QString::fromLatin1(kStampFormat)) +
         QStringLiteral(" - ") + level.toUpper() + QStringLiteral(" - ") + message;
}

void console_message(const QString& message, const QString& level) {
  const QString line = console_line(message, level);
  // The file record gets the mapped level, so a "warning" console line shows WARNING in the pane
  // but INFO in the log.
  log_record(log_level_for(level), message);

  ConsoleSink& sink = console_sink();
  std::lock_guard lock(sink.mutex);
  QObject* context = sink.context.data();
  // With no sink attached, the message has still reached the log file above.
  if (!context || !sink.append) return;
  if (QThread::currentThread() == context->thread()) {
    sink.append(line);
  } else {
    // Queued calls from one thread keep their order; a destroyed context drops them.
    QMetaObject::invokeMethod(
        context, [append = sink.append, line] { append(line); }, Qt::QueuedConnection);
  }
}

void set_console_sink(QObject* context, std::function<void(const QString&)> append) {
  ConsoleSink& sink = console_sink();
  std::lock_guard lock(sink.mutex);
  sink.context = context;
  sink.append = std::move(append);
  if (context) {
    // When the context is destroyed the sink is emptied, which releases the append function and
    // whatever it captured.
    QObject::connect(context, &QObject::destroyed, [] { clear_console_sink(); });
  }
}

void clear_console_sink() {
  ConsoleSink& sink = console_sink();
  std::lock_guard lock(sink.mutex);
  sink.context = nullptr;
  sink.append = nullptr;
}

QString log_file_path() {
  LogState& state = log_state();
  std::lock_guard lock(state.mutex);
  return state.file.fileName();
}

void reset_logging_for_tests() {
  qInstallMessageHandler(nullptr);
  LogState& state = log_state();
  std::lock_guard lock(state.mutex);
  state.file.close();
  // An empty name makes log_file_path read empty again, as before config_logging.
  state.file.setFileName(QString());
  state.configured = false;
}

}  // namespace sonobrix
