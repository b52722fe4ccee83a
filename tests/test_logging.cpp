/*
 * Checks the logging module against a fresh log folder per test: the daily file's name, the level
 * each call writes, the form of console lines, repeated configuration, and delivery of lines to a
 * console sink. Delivery is tested from another thread and after the sink's owner is gone. SetUp
 * resets the module and configures it in a temporary folder; TearDown drops the sink and resets
 * again, so no test inherits another's state.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <thread>

#include "core/logging.h"

using namespace sonobrix;

namespace {

// If the log cannot be opened, the current test fails but keeps running, and an empty text is
// returned.
QString read_text(const QString& path) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  return QString::fromUtf8(f.readAll());
}

class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_logging_for_tests();
    ASSERT_TRUE(config_logging(dir.path()));
  }
  void TearDown() override {
    clear_console_sink();
    reset_logging_for_tests();
  }
  QTemporaryDir dir;
};

}  // namespace

TEST_F(LoggingTest, FileNameFormatAndLevelMapping) {
  // The log goes into a dicom_app_logs subfolder, with today's date as yyyyMMdd in its name.
  const QString expected_path =
      dir.filePath("dicom_app_logs/" + QDate::currentDate().toString("yyyyMMdd") + "_dicom_app.log");
  EXPECT_EQ(log_file_path(), expected_path);

  console_message("plain");
  console_message("careful", "warning");
  console_message("broken", "error");
  console_message("capital", "Error");
  console_message("detail", "debug");
  console_message("two\nlines");
  console_message("");
  qWarning("from a library");

  const QString text = read_text(expected_path);
  const QString stamp = "\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}";
  // In the file, only "error" and "debug" change the level: "warning" and the capitalised "Error"
  // are written as INFO. A multi-line message stays one entry, and a Qt warning is written as
  // WARNING.
  const QStringList expected = {"INFO - plain",   "INFO - careful", "ERROR - broken",
                                "INFO - capital", "DEBUG - detail", "INFO - two\nlines",
                                "INFO - ",        "WARNING - from a library"};
  // The pattern is anchored at both ends, so the file must hold exactly these eight entries, each
  // stamped and ended by a newline.
  QString pattern = "^";
  for (const QString& line : expected) pattern += stamp + " - " + QRegularExpression::escape(line) + "\n";
  EXPECT_TRUE(QRegularExpression(pattern + "$").match(text).hasMatch()) << text.toStdString();
}

// Unlike the file, the console line shows the level argument as given, upper-cased, whatever its
// spelling.
TEST_F(LoggingTest, ConsoleLineShowsTheLevelArgumentInCapitals) {
  QRegularExpression form("^\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} - WARNING - careful$");
  EXPECT_TRUE(form.match(console_line("careful", "warning")).hasMatch());
  EXPECT_TRUE(console_line("", "info").endsWith(" - INFO - "));
  EXPECT_TRUE(console_line("x", "Error").endsWith(" - ERROR - x"));
}

// A repeated config_logging succeeds without writing again. After a reset, the same file is
// reopened and appended to, so it holds both lines in order and no more.
TEST_F(LoggingTest, SecondConfigurationChangesNothingAndAppends) {
  console_message("first");
  EXPECT_TRUE(config_logging(dir.path()));
  reset_logging_for_tests();
  ASSERT_TRUE(config_logging(dir.path()));
  console_message("second");
  const QString text = read_text(log_file_path());
  EXPECT_LT(text.indexOf("first"), text.indexOf("second"));
  EXPECT_EQ(text.count('\n'), 2);
}

// Worker lines arrive only when events are processed, while the UI thread's line is delivered at
// once. It therefore comes first, and the 200 worker lines follow in their order.
TEST_F(LoggingTest, WorkerLinesReachTheConsoleInOrder) {
  QObject context;
  QStringList lines;
  set_console_sink(&context, [&](const QString& line) { lines << line; });

  constexpr int kCount = 200;
  std::thread worker([] {
    for (int i = 0; i < kCount; ++i) console_message(QString("worker %1").arg(i));
  });
  worker.join();
  console_message("ui thread");  // written at once on the UI thread
  QCoreApplication::processEvents();

  ASSERT_EQ(lines.size(), kCount + 1);
  EXPECT_TRUE(lines[0].endsWith(" - INFO - ui thread"));
  for (int i = 0; i < kCount; ++i) EXPECT_TRUE(lines[i + 1].endsWith(QString(" - worker %1").arg(i)));
}

// The sink ends with its context object, so later lines reach only the log file.
TEST_F(LoggingTest, LinesForAClosedConsoleAreDroppedButLogged) {
  QStringList lines;
  {
    QObject context;
    set_console_sink(&context, [&](const QString& line) { lines << line; });
  }
  console_message("after close");
  QCoreApplication::processEvents();
  EXPECT_TRUE(lines.isEmpty());
  EXPECT_TRUE(read_text(log_file_path()).contains("INFO - after close"));
}
