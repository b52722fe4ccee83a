/*
 * Tests the main window's single menu: its entries and their order, a further Settings or About
 * window on every trigger, the About window's size, text and optional logo, where the manual is
 * looked for, and that Exit ends the event loop without a box. MenuTest points an AppState at a
 * temporary folder and builds the root window, menu and window content before each test. Boxes are
 * read from dialogs.boxes and log output from the text of state.console, while the last test runs
 * the whole start_up instead.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QUrl>
#include <memory>

#include "core/app_state.h"
#include "core/logging.h"
#include "core/settings.h"
#include "app/main_window.h"
#include "app/menu.h"
#include "app/startup.h"
#include "support/recording_dialogs.h"
#include "support/url_recorder.h"

using namespace sonobrix;
using namespace sonobrix::test_support;

namespace {

// Makes `dir` the working folder for the life of the object.
class WorkingFolder {
 public:
  // The previous path is taken before the switch and put back by the destructor, so the change
  // also ends when an ASSERT leaves the test early.
  explicit WorkingFolder(const QString& dir) : previous_(QDir::currentPath()) { QDir::setCurrent(dir); }
  ~WorkingFolder() { QDir::setCurrent(previous_); }

 private:
  QString previous_;
};

class MenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stops Qt from quitting the application when the last open window closes, so closing a window
    // never ends the event loop the Exit test runs.
    QApplication::setQuitOnLastWindowClosed(false);
    state.app_directory = dir.path();
    state.settings_file_path = dir.filePath("settings.ini");
    state.output_path = QDir::toNativeSeparators(dir.filePath("output"));
    state.config.read_text(default_settings_text(dir.path()));
    root = std::make_unique<QMainWindow>();
    state.root = root.get();
    configure_style(state);
    menubar(state);
    build_main_window_content(state);
  }
  void TearDown() override {
    // The root window goes first, taking with it every settings_window and about_window a test
    // opened, since windows() finds them as its children.
    root.reset();
    clear_console_sink();
  }

  QMenu* menu() const {
    const QList<QAction*> top = root->menuBar()->actions();
    return top.size() == 1 ? top[0]->menu() : nullptr;
  }
  QAction* entry(const QString& text) const {
    for (QAction* action : menu()->actions()) {
      if (action->text() == text) return action;
    }
    return nullptr;
  }
  QString console_text() {
    // Pending events run first, so console lines delivered through the event queue are in the
    // widget before its text is read.
    QApplication::processEvents();
    return state.console->toPlainText();
  }
  QList<QWidget*> windows(const char* name) const {
    return root->findChildren<QWidget*>(QString::fromLatin1(name));
  }

  // Declared first so it is destroyed last: dialogs, root and state go before the temporary folder
  // is removed.
  QTemporaryDir dir;
  AppState state;
  std::unique_ptr<QMainWindow> root;
  RecordingDialogs dialogs;
};

}  // namespace

TEST_F(MenuTest, OneMenuWithItsEntriesInOrder) {
  ASSERT_EQ(root->menuBar()->actions().size(), 1);
  EXPECT_EQ(root->menuBar()->actions()[0]->text(), "Menu");
  ASSERT_NE(menu(), nullptr);
  EXPECT_FALSE(menu()->isTearOffEnabled());
  QStringList entries;
  for (QAction* action : menu()->actions()) entries << (action->isSeparator() ? "-" : action->text());
  EXPECT_EQ(entries, QStringList({"Settings", "App manual", "About", "-", "Exit"}));
}

// Two triggers must give two windows of each kind, so neither entry reuses a window that is
// already open.
TEST_F(MenuTest, SettingsAndAboutOpenOneMoreWindowEachTime) {
  entry("Settings")->trigger();
  entry("Settings")->trigger();
  EXPECT_EQ(windows("settings_window").size(), 2);
  entry("About")->trigger();
  entry("About")->trigger();
  EXPECT_EQ(windows("about_window").size(), 2);
  for (QWidget* window : windows("about_window")) {
    EXPECT_TRUE(window->isVisible());
  }
}

TEST_F(MenuTest, AboutWindowShowsTitleTextAndLogo) {
  QImage logo(200, 60, QImage::Format_RGB32);
  logo.fill(Qt::darkCyan);
  // The logo is written into the temporary folder, which the WorkingFolder below makes current, so
  // about() finds it under that file name.
  ASSERT_TRUE(logo.save(dir.filePath("Logo_Blue_Green_small.png")));
  WorkingFolder cwd(dir.path());

  QWidget* window = about(state);
  EXPECT_EQ(window->windowTitle(), "About Sonobrix");
  EXPECT_EQ(window->size(), QSize(390, 280));
  EXPECT_EQ(window->minimumSize(), window->maximumSize());
  EXPECT_FALSE(window->isModal());

  auto* title = window->findChild<QLabel*>("about_title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text(), "Sonobrix");
  EXPECT_TRUE(title->font().bold());
  EXPECT_EQ(title->font().pointSize(), 14);

  auto* text = window->findChild<QLabel*>("about_text");
  ASSERT_NE(text, nullptr);
  // The label holds HTML, so its text is compared as plain text; the mailto link is checked in the
  // raw markup instead.
  const QString plain = QTextDocumentFragment::fromHtml(text->text()).toPlainText();
  EXPECT_TRUE(plain.contains("Version: v4.16\nRelease Date: ")) << plain.toStdString();
  EXPECT_TRUE(plain.contains("Developer: Sonobrix team"));
  EXPECT_TRUE(plain.contains("(Grand No. "));
  EXPECT_TRUE(text->text().contains("href=\"mailto:"));
  // Shrunk to its content: no taller than the window leaves room for.
  EXPECT_LT(text->height(), 280);

  auto* logo_label = window->findChild<QLabel*>("about_logo");
  ASSERT_NE(logo_label, nullptr);
  EXPECT_EQ(logo_label->pixmap().size(), QSize(200, 60));
  window->show();
  // Showing the window and running events lays it out, so the logo's geometry is final before its
  // bottom edge is compared with the 280-pixel height.
  QApplication::processEvents();
  EXPECT_LE(logo_label->geometry().bottom(), 280);
  EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(MenuTest, AboutWindowWithoutLogoSaysNothing) {
  // Two cases, no logo file at all and a file under the logo's name whose bytes are no image; both
  // must give a shown window with text, no logo label, no box and no console output.
  for (const QByteArray& content : {QByteArray(), QByteArray("not a picture")}) {
    QTemporaryDir empty;
    if (!content.isNull()) {
      QFile bad(empty.filePath("Logo_Blue_Green_small.png"));
      ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
      bad.write(content);
    }
    WorkingFolder cwd(empty.path());
    state.console->clear();
    QWidget* window = about(state);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->findChild<QLabel*>("about_logo"), nullptr);
    EXPECT_NE(window->findChild<QLabel*>("about_text"), nullptr);
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(console_text(), QString());
  }
}

TEST_F(MenuTest, ManualIsOpenedOnlyFromTheProgramFolder) {
  // opened collects the file URLs the code opens; the manual is expected only in program, never in
  // working.
  UrlRecorder opened("file");
  QTemporaryDir program;
  QTemporaryDir working;
  WorkingFolder cwd(working.path());
  const QString pdf_path = QDir::toNativeSeparators(program.filePath("Sonobrix_manual.pdf"));

  struct Case {
    const char* name;
    bool file_in_working_folder;
    bool folder_in_program_folder;
  };
  // The cases share both folders and run in order, so the working-folder copy from the first is
  // still there in the second; each must still give the error box, exactly two DEBUG lines and no
  // opened URL.
  for (const Case c : {Case{"missing, even with a copy in the working folder", true, false},
                       Case{"a folder of that name", false, true}}) {
    SCOPED_TRACE(c.name);
    if (c.file_in_working_folder) {
      QFile copy(working.filePath("Sonobrix_manual.pdf"));
      ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
      copy.write("%PDF-1.4\n");
    }
    if (c.folder_in_program_folder) {
      ASSERT_TRUE(QDir(program.path()).mkdir("Sonobrix_manual.pdf"));
    }
    dialogs.boxes.clear();
    state.console->clear();
    open_manual_in(state, QDir::toNativeSeparators(program.path()));
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].kind, dialogs::Kind::Error);
    EXPECT_EQ(dialogs.boxes[0].title, "Error");
    EXPECT_EQ(dialogs.boxes[0].text, "The file 'Sonobrix_manual.pdf' was not found.");
    const QStringList lines = console_text().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith(" - DEBUG - root_dir: " + QDir::toNativeSeparators(program.path())));
    EXPECT_TRUE(lines[1].endsWith(" - DEBUG - pdf_path: " + pdf_path));
    EXPECT_TRUE(opened.urls.isEmpty());
  }

  // The folder left by the second case is removed so a real file can take that name; only then is
  // the manual opened.
  ASSERT_TRUE(QDir(program.path()).rmdir("Sonobrix_manual.pdf"));
  QFile manual(pdf_path);
  ASSERT_TRUE(manual.open(QIODevice::WriteOnly));
  manual.write("%PDF-1.4\n");
  manual.close();
  dialogs.boxes.clear();
  open_manual_in(state, QDir::toNativeSeparators(program.path()));
  EXPECT_TRUE(dialogs.boxes.empty());
  ASSERT_EQ(opened.urls.size(), 1);
  EXPECT_EQ(QDir::toNativeSeparators(opened.urls[0].toLocalFile()), pdf_path);
}

TEST_F(MenuTest, AppManualLooksBesideTheExecutable) {
  // Only the two DEBUG lines are checked, showing the folder came from applicationDirPath and the
  // manual's name was joined to it; opened keeps any file URL the entry opens.
  UrlRecorder opened("file");
  entry("App manual")->trigger();
  const QString program_dir = QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
  EXPECT_TRUE(console_text().contains(" - DEBUG - root_dir: " + program_dir + "\n"));
  EXPECT_TRUE(console_text().contains(
      " - DEBUG - pdf_path: " + QDir::toNativeSeparators(program_dir + "/Sonobrix_manual.pdf") + "\n"));
}

TEST_F(MenuTest, ExitEndsTheEventLoopWithoutAQuestion) {
  root->show();
  entry("Settings")->trigger();
  QTimer::singleShot(0, entry("Exit"), &QAction::trigger);
  QTimer guard;
  guard.setSingleShot(true);
  // If Exit never ends the loop, the guard ends it after 20 seconds with 99, which fails the check
  // below instead of hanging.
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  guard.start(20000);
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_TRUE(dialogs.boxes.empty());
  // The window is not destroyed by Exit; start-up takes it down once the workers are done.
  EXPECT_TRUE(root->isVisible());
}

// USERPROFILE points at an empty temporary folder while start_up runs and is restored at the end.
TEST(MenuAtStartUp, StartUpAttachesTheMenu) {
  RecordingDialogs dialogs;
  QTemporaryDir profile;
  const QByteArray previous_profile = qgetenv("USERPROFILE");
  qputenv("USERPROFILE", profile.path().toUtf8());
  AppState state;
  std::unique_ptr<QMainWindow> root;
  ASSERT_EQ(start_up(state, root, [] { return QString(); }), 0);
  ASSERT_EQ(root->menuBar()->actions().size(), 1);
  EXPECT_EQ(root->menuBar()->actions()[0]->text(), "Menu");
  root.reset();
  clear_console_sink();
  reset_logging_for_tests();
  qputenv("USERPROFILE", previous_profile);
}

