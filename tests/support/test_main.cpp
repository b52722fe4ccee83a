// Every test binary runs with an offscreen QApplication and a temporary user profile, so that no
// test touches the real profile or needs a display.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#ifdef _WIN32
#include <windows.h>
#endif

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  qputenv("QT_QPA_PLATFORM", "offscreen");
#ifdef _WIN32
  // Offscreen, Qt on Windows reads fonts only from a folder (by default one beside Qt's own
  // libraries, which a Windows installation lacks): without one, every text measures 0 pixels.
  // The system's font folder gives the tests the fonts the program gets on screen.
  if (qEnvironmentVariableIsEmpty("QT_QPA_FONTDIR")) {
    wchar_t windows[MAX_PATH];
    const UINT size = GetWindowsDirectoryW(windows, MAX_PATH);
    if (size > 0 && size < MAX_PATH) {
      qputenv("QT_QPA_FONTDIR",
              (QString::fromWCharArray(windows, static_cast<qsizetype>(size)) + QStringLiteral("\\Fonts"))
                  .toLocal8Bit());
    }
  }
#endif
  QTemporaryDir profile;
  qputenv("USERPROFILE", profile.path().toUtf8());
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
