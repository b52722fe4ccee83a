/*
 * Drives the settings window through the real main window and a settings file in a temporary
 * folder, checking what the window shows, how a failure part-way through building it shows up, and
 * what Change, Save and the settings-folder button do. Before each test the fixture points the
 * shared AppState at that folder, writes the default text and loads it into state.config, so every
 * case starts from the same file; tests that edit the file call write_settings again to keep the
 * store in step. RecordingDialogs collects the message boxes and supplies the folder-dialog
 * answers, and run_event_loop_after lets a test watch a save that ends the application's event
 * loop. The pure helpers device_list_lines and is_valid_compression_level are checked directly,
 * without a window.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <memory>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#endif

#include "app/main_window.h"
#include "app/settings_window.h"
#include "app/settings_window_logic.h"
#include "core/app_state.h"
#include "core/logging.h"
#include "core/settings.h"
#include "platform/platform.h"
#include "support/recording_dialogs.h"
#include "support/url_recorder.h"

using namespace sonobrix;
using namespace sonobrix::test_support;

namespace {

// Runs the event loop until something ends it; a guard ends it with 99 should nothing do so.
int run_event_loop_after(const std::function<void()>& action) {
  // The action is posted rather than called, so it runs inside exec(); an action that ends the
  // event loop would otherwise find no running loop to end.
  QTimer::singleShot(0, action);
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  // The guard gives up after 20000 ms, that is 20 s, so a save that never ends the loop fails the
  // status check instead of hanging the test run.
  guard.start(20000);
  // Returns the code given to exit(); the save test expects 0 from a normal quit, not the guard's
  // 99.
  return QApplication::exec();
}

// The fixture owns the temporary app folder, the AppState aimed at it and the main window.
// TearDown resets root before the members are destroyed, so the window and its children are gone
// while state and the folder still exist.
class SettingsWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without this, closing the last settings window or the main window could end the shared
    // QApplication between tests.
    QApplication::setQuitOnLastWindowClosed(false);
    state.app_directory = dir.path();
    state.settings_file_path = dir.filePath("settings.ini");
    // The output path is kept with native separators, which is the form the tests compare against
    // after Change.
    state.output_path = QDir::toNativeSeparators(dir.filePath("output"));
    // write_settings also loads the text into state.config, so the store and the file agree when
    // the test begins.
    write_settings(default_settings_text(dir.path()));
  }
  void TearDown() override {
    root.reset();
    clear_console_sink();
  }

  // Replaces the whole file, then rebuilds state.config from an empty store, so the store reflects
  // only the new text. The ASSERT leaves this helper early when the file cannot be opened.
  void write_settings(const QString& text) {
    QFile file(state.settings_file_path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
    file.close();
    state.config = SettingsStore();
    state.config.read_file(state.settings_file_path);
  }
  // Returns the raw bytes, or an empty array when the file cannot be opened; tests compare these
  // bytes with default_settings_text to prove that nothing was written.
  QByteArray settings_bytes() const {
    QFile file(state.settings_file_path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  // The main window with its content, as start-up builds it.
  void build_main_window() {
    // state keeps only a raw pointer; ownership stays with root.
    root = std::make_unique<QMainWindow>();
    state.root = root.get();
    configure_style(state);
    build_main_window_content(state);
  }

  // Pending events are processed first, so log lines already posted reach the console before it is
  // read. Returns empty text when no console exists.
  QString console_text() {
    QApplication::processEvents();
    return state.console ? state.console->toPlainText() : QString();
  }

  // Looks a widget up by object name anywhere below window and returns null when it is absent,
  // which several tests check on purpose to prove that a widget was never built.
  template <typename W>
  static W* child(QWidget* window, const char* name) {
    return window->findChild<W*>(QString::fromLatin1(name));
  }

  // Returns the list texts in order, or an empty list when the widget is missing, so a window that
  // failed before building its list compares equal to {}.
  static QStringList device_lines(QWidget* window) {
    QStringList lines;
    if (auto* list = child<QListWidget>(window, "devices_list")) {
      for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
    }
    return lines;
  }

  QTemporaryDir dir;
  AppState state;
  std::unique_ptr<QMainWindow> root;
  // Created with the fixture, so every message box and folder dialog opened during the test is
  // recorded here.
  RecordingDialogs dialogs;
};

// The default text with one line replaced (or removed, when `replacement` is empty).
QString default_text_with(const QString& app_dir, const QString& line_start, const QString& replacement) {
  QStringList lines = default_settings_text(app_dir).split("\r\n");
  for (qsizetype i = 0; i < lines.size(); ++i) {
    if (lines[i].startsWith(line_start)) {
      if (replacement.isEmpty()) {
        lines.removeAt(i);
      } else {
        lines[i] = replacement;
      }
      break;
    }
  }
  // When no line matches, the text comes back unchanged.
  return lines.join("\r\n");
}

}  // namespace

TEST_F(SettingsWindowTest, ShowsLevelOutputFolderAndDevices) {
  build_main_window();
  QWidget* window = settings(state);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle(), "Settings");
  // A top-level window of fixed size that still has the main window as its parent, and is not
  // modal, so the main window stays usable.
  EXPECT_EQ(window->size(), QSize(450, 450));
  EXPECT_TRUE(window->isWindow());
  EXPECT_EQ(window->parentWidget(), root.get());
  EXPECT_FALSE(window->isModal());

  auto* entry = child<QLineEdit>(window, "compression_entry");
  ASSERT_NE(entry, nullptr);
  // 85 is the compression_level of the default text; the entry is enabled because the default text
  // sets user_can_change_compression_level = yes.
  EXPECT_EQ(entry->text(), "85");
  EXPECT_TRUE(entry->isEnabled());
  auto* output = child<QPlainTextEdit>(window, "output_path_text");
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(output->toPlainText(), state.output_path);
  EXPECT_TRUE(output->isReadOnly());
  EXPECT_EQ(child<QGroupBox>(window, "devices_frame")->title(), "Devices and crop areas");
  // Each device entry of the default file gives a Singleframe line and a Multiframe line. The
  // extra space after the shorter word "Multiframe" lines its "area" up with the Singleframe line.
  EXPECT_EQ(device_lines(window),
            QStringList({"SN: 379046942, Singleframe area: X0: 337, Y0: 69, X1: 686, Y1: 727",
                         "SN: 379046942, Multiframe  area: X0: 263, Y0: 53, X1: 536, Y1: 569",
                         "SN: 323075254, Singleframe area: X0: 260, Y0: 130, X1: 835, Y1: 735",
                         "SN: 323075254, Multiframe  area: X0: 200, Y0: 100, X1: 650, Y1: 575"}));
  EXPECT_NE(child<QPushButton>(window, "settings_folder_button"), nullptr);
  EXPECT_EQ(child<QPushButton>(window, "save_button")->text(), "Save");
  // The load message is the last console line, hence endsWith.
  EXPECT_TRUE(console_text().endsWith(" - INFO - settings loaded\n"));
  EXPECT_TRUE(dialogs.boxes.empty());

  // Every choice of the menu entry opens one more window.
  QWidget* second = settings(state);
  EXPECT_NE(second, window);
  // Both windows stay children of root under the same object name.
  EXPECT_EQ(root->findChildren<QWidget*>("settings_window").size(), 2);
}

TEST_F(SettingsWindowTest, CompressionEntryFollowsTheSettingsFile) {
  struct Case {
    const char* name;
    QString line_start;
    QString replacement;
    QString shown;
    bool enabled;
  };
  // Only the exact text "yes" enables the entry, so "Yes" and a missing key both disable it. A
  // missing level shows the fallback 100 and the entry stays enabled. The key is found whatever
  // its case, so COMPRESSION_LEVEL = 40 shows 40.
  const Case cases[] = {
      {"not allowed", "user_can_change_compression_level", "user_can_change_compression_level = no", "85",
       false},
      {"allowed only by exactly yes", "user_can_change_compression_level",
       "user_can_change_compression_level = Yes", "85", false},
      {"permission missing", "user_can_change_compression_level", "", "85", false},
      {"level missing", "compression_level", "", "100", true},
      {"key in capitals", "compression_level", "COMPRESSION_LEVEL = 40", "40", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_settings(default_text_with(dir.path(), c.line_start, c.replacement));
    // Each case owns its window and destroys it before the next settings are written.
    std::unique_ptr<QWidget> window(settings(state));
    auto* entry = child<QLineEdit>(window.get(), "compression_entry");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->text(), c.shown);
    EXPECT_EQ(entry->isEnabled(), c.enabled);
  }
}

TEST_F(SettingsWindowTest, AFailureStopsTheBuildingWhereItHappens) {
  struct Case {
    const char* name;
    QString text;
    bool has_entry;
    QStringList lines;
    QString error;
  };
  QString no_devices = default_settings_text(dir.path());
  // Cutting the text at [devices] removes that section and every section after it.
  no_devices.truncate(no_devices.indexOf("[devices]"));
  QString no_settings = default_settings_text(dir.path());
  // Renaming the header leaves the settings keys under a section that nothing reads.
  no_settings.replace("[settings]", "[other]");
  // The point where building stops shows in what survives. Without [settings], neither the entry
  // nor the list appears. Without [devices], the entry is there but there are no lines. A bad
  // device1 keeps device0's two lines and stops at device1.
  const Case cases[] = {
      {"no section settings", no_settings, false, {}, "No section: 'settings'"},
      {"no section devices", no_devices, true, {}, "No section: 'devices'"},
      {"unreadable second entry",
       default_text_with(dir.path(), "device1", "device1 = [323075254],[260,x,835,735],[200,100,650,575]"),
       true,
       {"SN: 379046942, Singleframe area: X0: 337, Y0: 69, X1: 686, Y1: 727",
        "SN: 379046942, Multiframe  area: X0: 263, Y0: 53, X1: 536, Y1: 569"},
       "unreadable device entry 'device1': [323075254],[260,x,835,735],[200,100,650,575]"},
  };
  build_main_window();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_settings(c.text);
    // Cleared, so the endsWith and contains checks below see only this case's log.
    state.console->clear();
    std::unique_ptr<QWidget> window(settings(state));
    EXPECT_EQ(child<QLineEdit>(window.get(), "compression_entry") != nullptr, c.has_entry);
    EXPECT_EQ(device_lines(window.get()), c.lines);
    EXPECT_EQ(child<QPushButton>(window.get(), "save_button"), nullptr);
    // Both buttons are built after the device list, so any of these failures leaves them out.
    EXPECT_EQ(child<QPushButton>(window.get(), "settings_folder_button"), nullptr);
    // The partial window is still shown, and the error appears only in the log.
    EXPECT_TRUE(window->isVisible());
    const QString console = console_text();
    EXPECT_TRUE(console.endsWith(" - ERROR - load settings, an error occurred: " + c.error + "\n"))
        << console.toStdString();
    EXPECT_FALSE(console.contains("settings loaded"));
  }
}

// read_text returns a false value when parsing succeeds, hence ASSERT_FALSE. A third rectangle is
// ignored, a serial without rectangles gives no line, and spaces inside the brackets are accepted.
TEST(DeviceListLines, ListsTwoRectanglesAtMostAndNoneForABareIdentifier) {
  SettingsStore config;
  ASSERT_FALSE(
      config.read_text("[devices]\n"
                       "a = [111],[1,2,3,4],[5,6,7,8],[9,9,9,9]\n"
                       "b = [222]\n"
                       "c = [333],[ 10 , 20 , 30 , 40 ]\n"));
  const DeviceListLines result = device_list_lines(config);
  EXPECT_FALSE(result.error);
  EXPECT_EQ(result.lines, QStringList({"SN: 111, Singleframe area: X0: 1, Y0: 2, X1: 3, Y1: 4",
                                       "SN: 111, Multiframe  area: X0: 5, Y0: 6, X1: 7, Y1: 8",
                                       "SN: 333, Singleframe area: X0: 10, Y0: 20, X1: 30, Y1: 40"}));
}

// Only ASCII digits count, any number of leading zeros is allowed, and the value must lie from 0
// to 95. Signs, spaces, decimals and exponents are refused, and so is a value too long for an
// integer.
TEST(CompressionLevel, AcceptsZeroToNinetyFiveAsDigitsOnly) {
  for (const char* good : {"0", "95", "85", "085", "00", "000000000000000000000000095"}) {
    EXPECT_TRUE(is_valid_compression_level(QString::fromLatin1(good))) << good;
  }
  for (const char* bad :
       {"96", "100", "-1", "8.5", "", " ", "8 5", " 85", "85 ", "+5", "1e1", "99999999999999999999999"}) {
    EXPECT_FALSE(is_valid_compression_level(QString::fromLatin1(bad))) << bad;
  }
  EXPECT_FALSE(is_valid_compression_level(QString::fromUtf8("\u0668\u0665")));  // Arabic-Indic 85
}

TEST_F(SettingsWindowTest, ChangeReplacesTheOutputFolderForTheRun) {
  build_main_window();
  QWidget* first = settings(state);
  QWidget* second = settings(state);
  const QString chosen = dir.path() + "/picked//deeper/./x/../out";
  // Cleaning the chosen path removes the doubled slash, drops "./" and cancels "x/..", which
  // leaves picked/deeper/out in native separators.
  const QString expected = QDir::toNativeSeparators(dir.path() + "/picked/deeper/out");

  // An empty answer is a cancelled dialog; it leaves both the state's path and the main window's
  // path box as they were.
  dialogs.directory_answers = {""};
  child<QPushButton>(first, "change_button")->click();
  EXPECT_EQ(state.output_path, QDir::toNativeSeparators(dir.filePath("output")));
  EXPECT_EQ(state.save_path_text->toPlainText(), state.output_path);

  dialogs.directory_answers = {chosen};
  child<QPushButton>(first, "change_button")->click();
  EXPECT_EQ(state.output_path, expected);
  // Both settings windows and the main window's save_path_text follow the change, not only the
  // window whose button was clicked.
  for (QPlainTextEdit* box :
       {child<QPlainTextEdit>(first, "output_path_text"), child<QPlainTextEdit>(second, "output_path_text"),
        state.save_path_text.data()}) {
    EXPECT_EQ(box->toPlainText(), expected);
    EXPECT_TRUE(box->isReadOnly());
  }
  // Nothing is made or written until "Save".
  EXPECT_FALSE(QFileInfo::exists(dir.path() + "/picked"));
  EXPECT_EQ(settings_bytes(), default_settings_text(dir.path()).toUtf8());

  // Closing the window keeps the folder for the run.
  first->close();
  second->close();
  EXPECT_EQ(state.output_path, expected);
}

TEST_F(SettingsWindowTest, SaveRefusesAnInvalidLevelAndWritesNothing) {
  build_main_window();
  QWidget* window = settings(state);
  auto* entry = child<QLineEdit>(window, "compression_entry");
  for (const char* bad : {"96", "-5", "8.5", "", "8 5"}) {
    SCOPED_TRACE(bad);
    dialogs.boxes.clear();
    entry->setText(QString::fromLatin1(bad));
    child<QPushButton>(window, "save_button")->click();
    // Each click gives exactly one error box; the record is cleared at the top of each pass.
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].kind, dialogs::Kind::Error);
    EXPECT_EQ(dialogs.boxes[0].title, "Error");
    EXPECT_EQ(dialogs.boxes[0].text, "Please enter a valid compression level between 0 and 95.");
  }
  QApplication::processEvents();
  EXPECT_TRUE(window->isVisible());
  // The window stays open and the file still holds the default bytes.
  EXPECT_EQ(settings_bytes(), default_settings_text(dir.path()).toUtf8());
}

TEST_F(SettingsWindowTest, DisabledEntryWithoutLevelRefusesEverySave) {
  // The level is missing, so the entry shows the fallback "100", and it cannot be changed.
  QString text = default_text_with(dir.path(), "compression_level", "");
  text.replace("user_can_change_compression_level = yes", "user_can_change_compression_level = no");
  write_settings(text);
  build_main_window();
  QWidget* window = settings(state);
  auto* entry = child<QLineEdit>(window, "compression_entry");
  EXPECT_EQ(entry->text(), "100");
  EXPECT_FALSE(entry->isEnabled());
  // A disabled entry is still checked, and 100 fails the 0 to 95 rule, so with this file Save can
  // never succeed.
  child<QPushButton>(window, "save_button")->click();
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].text, "Please enter a valid compression level between 0 and 95.");
}

TEST_F(SettingsWindowTest, SaveWritesLevelAndFolderKeepsEveryEntryAndEndsTheRun) {
  build_main_window();
  // The main window is shown so the test can see Save hide it afterwards.
  root->show();
  QWidget* window = settings(state);
  // A QPointer turns null when the window is deleted, which shows the window was removed after
  // saving.
  QPointer<QWidget> watched = window;
  dialogs.directory_answers = {dir.path() + "/elsewhere"};
  child<QPushButton>(window, "change_button")->click();
  child<QLineEdit>(window, "compression_entry")->setText("085");

  // Written by another action during the run (a registered device): it must survive.
  ASSERT_FALSE(
      rewrite_settings_file(state.settings_file_path, {{"devices", "added1", "[42],[1,2,3,4],[1,2,3,4]"}}));

  // Save is clicked from inside the loop because it ends the application's loop; status 0 shows it
  // quit normally and not through the guard.
  const int status = run_event_loop_after([&] { child<QPushButton>(window, "save_button")->click(); });
  EXPECT_EQ(status, 0);

  // Save changes only compression_level and output_path. The device added on disk after the window
  // opened, the untouched keys and all 79 tags_to_del entries survive, so the file is read again
  // at save time rather than written from the window's copy.
  SettingsStore saved;
  ASSERT_FALSE(saved.read_file(state.settings_file_path));
  EXPECT_EQ(saved.get("settings", "compression_level"), "085");
  EXPECT_EQ(saved.get("settings", "output_path"), QDir::toNativeSeparators(dir.path() + "/elsewhere"));
  EXPECT_EQ(saved.get("devices", "added1"), "[42],[1,2,3,4],[1,2,3,4]");
  EXPECT_EQ(saved.get("devices", "device0"), "[379046942],[337,69,686,727],[263,53,536,569]");
  EXPECT_EQ(saved.get("settings", "patient_s_id"), "keep");
  EXPECT_EQ(saved.section("tags_to_del")->entries.size(), 79u);
  // Checked in the raw bytes rather than through the store.
  EXPECT_TRUE(settings_bytes().contains("show_imagej_button = no"));

  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].kind, dialogs::Kind::Information);
  EXPECT_EQ(dialogs.boxes[0].title, "Success");
  EXPECT_EQ(dialogs.boxes[0].text, "Settings saved successfully!\nRestart the application to apply them");
  QApplication::processEvents();
  EXPECT_TRUE(console_text().contains(" - INFO - Settings saved\n"));
  // Deleting the window is deferred; delivering the DeferredDelete events makes it happen now, so
  // watched can be checked.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(watched.isNull());
  EXPECT_FALSE(root->isVisible());
}

TEST_F(SettingsWindowTest, SaveKeepsAFileThatCannotBeReadAndTheRunGoesOn) {
  build_main_window();
  QWidget* window = settings(state);
  // Edited by hand during the run into a file that the reader refuses.
  const QByteArray broken = "[settings]\r\ncompression_level = 85\r\ncompression_level = 90\r\n";
  {
    // The duplicate compression_level makes the read fail, so Save has no full content to write
    // back.
    QFile file(state.settings_file_path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(broken);
  }
  child<QPushButton>(window, "save_button")->click();
  // The bytes are equal, so the failed save wrote nothing, not even the two changed keys.
  EXPECT_EQ(settings_bytes(), broken);
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].title, "Error");
  EXPECT_TRUE(dialogs.boxes[0].text.startsWith("The settings could not be saved: "))
      << dialogs.boxes[0].text.toStdString();
  QApplication::processEvents();
  // The window stays open and the application keeps running after the error.
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(console_text().contains(" - ERROR - The settings could not be saved: "));
  EXPECT_FALSE(console_text().contains("Settings saved"));
}

#ifndef _WIN32
// Something that exists at the settings file's path but cannot be opened for reading (a socket
// here; on the desktop a file held by another program) must not be replaced by a file holding
// only the two saved keys.
TEST_F(SettingsWindowTest, SaveLeavesASettingsFileThatCannotBeOpened) {
  build_main_window();
  QWidget* window = settings(state);
  // The regular file is removed first, because binding a Unix socket fails when anything already
  // exists at its path.
  ASSERT_TRUE(QFile::remove(state.settings_file_path));
  const QByteArray path = QFile::encodeName(state.settings_file_path);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must hold the path plus a terminating zero, which the zero-initialised address
  // supplies; a temporary path that is too long stops the test instead of being cut short.
  ASSERT_LT(static_cast<size_t>(path.size()), sizeof(address.sun_path));
  std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);

  // The socket occupies the path while Save runs, and its file stays on disk after close.
  child<QPushButton>(window, "save_button")->click();
  ::close(fd);
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].title, "Error");
  EXPECT_TRUE(dialogs.boxes[0].text.startsWith("The settings could not be saved: "));
  // A socket is not a regular file, so isFile is false unless Save replaced the socket with a
  // file.
  EXPECT_FALSE(QFileInfo(state.settings_file_path).isFile()) << "replaced by a file of two keys";
  EXPECT_TRUE(window->isVisible());
}
#endif

TEST_F(SettingsWindowTest, SettingsFolderButtonShowsTheSettingsFolder) {
  UrlRecorder opened("file");
  QList<QStringList> started;  // program, then its arguments
  // The detached starter is swapped for a recorder and restored right after the click, so no
  // program is started and later code gets the previous starter back.
  const platform::DetachedStarter previous =
      platform::set_detached_starter([&](const QString& program, const QStringList& arguments) {
        started << (QStringList{program} + arguments);
        return true;
      });
  build_main_window();
  QWidget* window = settings(state);
  child<QPushButton>(window, "settings_folder_button")->click();
  platform::set_detached_starter(previous);
#ifdef _WIN32
  // Explorer shows the folder, given as one argument with the native separators.
  EXPECT_TRUE(opened.urls.isEmpty());
  ASSERT_EQ(started.size(), 1);
  // Both the folder and the program name are checked as the only two entries.
  EXPECT_EQ(started[0], (QStringList{"explorer.exe", QDir::toNativeSeparators(dir.path())}));
#else
  EXPECT_TRUE(started.isEmpty());
  ASSERT_EQ(opened.urls.size(), 1);
  // cleanPath on both sides ignores a trailing separator or a doubled one.
  EXPECT_EQ(QDir::cleanPath(opened.urls[0].toLocalFile()), QDir::cleanPath(dir.path()));
#endif
}
