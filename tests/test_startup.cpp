/*
 * Runs start_up from end to end against a fake user profile: USERPROFILE points at a temporary
 * folder, so the app folder .anonymizer with its settings.ini, the log folder and the output
 * folder are all made inside it. The library check is passed in as a function, so each test
 * chooses whether it passes; libraries_ok returns an empty string, which means success. start_up
 * returns 0 and fills root on success, and returns 1 with no window on a fatal error. Logging is
 * reset before and after each test, so each test reads a log of its own.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QTemporaryDir>

#include <dcmtk/dcmdata/dctypes.h>

#include "core/app_state.h"
#include "core/logging.h"
#include "app/startup.h"
#include "support/recording_dialogs.h"

using namespace sonobrix;

namespace {

class StartUp : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_logging_for_tests();
    // start_up finds the app folder through this variable, as app_dir() mirrors.
    qputenv("USERPROFILE", profile.path().toUtf8());
  }
  void TearDown() override { reset_logging_for_tests(); }

  QString app_dir() const { return profile.filePath(".anonymizer"); }
  QString log_text() const {
    QFile f(log_file_path());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }

  QTemporaryDir profile;
  test_support::RecordingDialogs dialogs;
};

const auto libraries_ok = [] { return QString(); };

}  // namespace

TEST_F(StartUp, FirstStartCreatesFolderFileLogAndOutput) {
  AppState state;
  std::unique_ptr<QMainWindow> root;
  ASSERT_EQ(start_up(state, root, libraries_ok), 0);

  EXPECT_TRUE(QFileInfo(app_dir() + "/settings.ini").isFile());
  EXPECT_TRUE(QFileInfo(app_dir() + "/dicom_app_logs").isDir());
  EXPECT_EQ(state.output_path, QDir::toNativeSeparators(app_dir() + "/output"));
  EXPECT_TRUE(QFileInfo(state.output_path).isDir());
  // A first start reports the newly written default file in a single box.
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].title, "Settings file");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->windowTitle(), "Sonobrix");
  EXPECT_TRUE(log_text().contains(" - INFO - app started\n"));
  EXPECT_TRUE(log_text().contains(" - INFO - loaded all functions successfully\n"));
  // The DICOM library's own warnings land in the same file.
  DCMDATA_WARN("a library warning");
  EXPECT_TRUE(log_text().contains(" - WARNING - a library warning\n"));
  // ... but not the warning that every header-only read gives by design.
  DCMDATA_WARN("DcmItem: Element PixelData (7fe0,0010) encountered, skipping rest of dataset");
  EXPECT_FALSE(log_text().contains("skipping rest of dataset"));

  // A second start on the same day shows no box and appends to the same log.
  reset_logging_for_tests();
  AppState again;
  std::unique_ptr<QMainWindow> root2;
  ASSERT_EQ(start_up(again, root2, libraries_ok), 0);
  EXPECT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(log_text().count("app started"), 2);
}

TEST_F(StartUp, BadSettingsFileShowsItsErrorAndStartsAnyway) {
  QDir().mkpath(app_dir());
  // elsewhere/../out normalises to out directly under the profile, which the check below expects.
  const QString other_output = profile.filePath("elsewhere/../out");
  QFile f(app_dir() + "/settings.ini");
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // The duplicate output_path makes the read fail, but the first value is still used.
  f.write(("[settings]\noutput_path = " + other_output + "\noutput_path = x\n").toUtf8());
  f.close();

  AppState state;
  std::unique_ptr<QMainWindow> root;
  ASSERT_EQ(start_up(state, root, libraries_ok), 0);
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].kind, dialogs::Kind::Error);
  EXPECT_EQ(dialogs.boxes[0].title, "Read settings.ini");
  EXPECT_TRUE(dialogs.boxes[0].text.endsWith("already exists.")) << dialogs.boxes[0].text.toStdString();
  // The entry read before the fault still counts, normalised.
  EXPECT_EQ(state.output_path, QDir::toNativeSeparators(profile.filePath("out")));
  EXPECT_TRUE(QFileInfo(state.output_path).isDir());
  EXPECT_TRUE(root);
}

TEST_F(StartUp, FailedLibraryCheckEndsWithStatusOneAndNoWindow) {
  AppState state;
  std::unique_ptr<QMainWindow> root;
  // A non-empty message from the check is the failure; it is shown prefixed and logged, and the
  // status is 1.
  EXPECT_EQ(start_up(state, root, [] { return QString("no decoder for JPEG-LS is registered"); }), 1);
  EXPECT_FALSE(root);
  ASSERT_EQ(dialogs.boxes.size(), 2u);  // the default-file box, then the error
  EXPECT_EQ(dialogs.boxes[1].title, "Error");
  EXPECT_EQ(dialogs.boxes[1].text, "An error occurred: no decoder for JPEG-LS is registered");
  EXPECT_TRUE(log_text().contains(" - ERROR - while import some libraries: no decoder for JPEG-LS is registered\n"));
}

TEST(LibraryCheck, EverythingTheProgramLoadsIsPresent) { EXPECT_EQ(check_libraries(), QString()); }

TEST_F(StartUp, EmptyOutputPathFallsBackToTheDefaultFolder) {
  QDir().mkpath(app_dir());
  QFile f(app_dir() + "/settings.ini");
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // A value of only spaces counts as empty and gives the default output folder.
  f.write("[settings]\noutput_path =   \n");
  f.close();
  AppState state;
  std::unique_ptr<QMainWindow> root;
  ASSERT_EQ(start_up(state, root, libraries_ok), 0);
  EXPECT_EQ(state.output_path, QDir::toNativeSeparators(app_dir() + "/output"));
}

TEST_F(StartUp, OutputFolderThatCannotBeMadeStopsWithAnError) {
  QDir().mkpath(app_dir());
  // A plain file named blocker makes blocker/out impossible to create, since no folder can be made
  // below a file.
  QFile blocker(profile.filePath("blocker"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  QFile f(app_dir() + "/settings.ini");
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(("[settings]\noutput_path = " + profile.filePath("blocker/out") + "\n").toUtf8());
  f.close();
  AppState state;
  std::unique_ptr<QMainWindow> root;
  EXPECT_EQ(start_up(state, root, libraries_ok), 1);
  EXPECT_FALSE(root);
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_TRUE(dialogs.boxes[0].text.startsWith("An error occurred: the output folder"));
}
