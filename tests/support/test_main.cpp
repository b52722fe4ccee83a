// Every test binary runs with an offscreen QApplication and a temporary user profile, so that no
// test touches the real profile or needs a display.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir profile;
  qputenv("USERPROFILE", profile.path().toUtf8());
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
