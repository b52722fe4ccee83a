// The daily log file and the console pane. `console_message` may be called from any thread:
// the log record is written on the calling thread, the console line is handed to the UI thread.
#pragma once

#include <QString>
#include <functional>

class QObject;

namespace sonobrix {

enum class LogLevel { Debug, Info, Warning, Error, Critical };

// Opens (appending) "<settings folder>/dicom_app_logs/<yyyyMMdd>_dicom_app.log" and routes every
// Qt log message of the process into it. A second call changes nothing. Returns false when the
// file cannot be opened; records are then dropped.
bool config_logging(const QString& app_directory);

// Writes one record to the log file (the log adds its own time stamp and level name).
void log_record(LogLevel level, const QString& message);

// The log level a console_message level argument maps to: only "error" and "debug" differ from info.
LogLevel log_level_for(const QString& level);

// "yyyy/MM/dd HH:mm:ss - LEVEL - message", as shown in the console pane.
QString console_line(const QString& message, const QString& level);

void console_message(const QString& message, const QString& level = QStringLiteral("info"));

// Attaches the console pane: `append` runs on `context`'s thread for every console line, in the
// order of the calls of each thread. Lines for a destroyed context are dropped.
void set_console_sink(QObject* context, std::function<void(const QString&)> append);
void clear_console_sink();

// Path of the log file in use (empty before config_logging); for tests and diagnostics.
QString log_file_path();

// Closes the log file so that a test can configure it again in another folder.
void reset_logging_for_tests();

}  // namespace sonobrix
