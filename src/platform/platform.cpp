#include "platform/platform.h"

#include <QDesktopServices>
#include <QDir>
#include <QProcess>
#include <QUrl>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace sonobrix::platform {

QString user_profile_dir() {
  QString profile = qEnvironmentVariable("USERPROFILE");
  if (profile.isEmpty()) profile = qEnvironmentVariable("HOME");
  return profile;
}

QString separator() { return QString(QDir::separator()); }

QString join_path(const QString& a, const QString& b) {
  if (a.isEmpty()) return b;
  if (a.endsWith('/') || a.endsWith(QDir::separator())) return a + b;
  return a + separator() + b;
}

QString normalize_path(const QString& path) {
  if (path.isEmpty()) return QStringLiteral(".");
  return QDir::toNativeSeparators(QDir::cleanPath(QDir::fromNativeSeparators(path)));
}

void set_process_dpi_unaware() {
#ifdef _WIN32
  // SetProcessDpiAwareness lives in shcore.dll; load it late so that older systems still start.
  if (HMODULE shcore = LoadLibraryW(L"shcore.dll")) {
    using Fn = HRESULT(WINAPI*)(int);
    // Through the generic function type, which the compiler accepts as a cast of any function.
    const auto generic = reinterpret_cast<void (*)()>(GetProcAddress(shcore, "SetProcessDpiAwareness"));
    if (auto fn = reinterpret_cast<Fn>(generic)) fn(0);
    FreeLibrary(shcore);
  }
#endif
}

namespace {

std::jthread& font_configuration_load() {
  static std::jthread load;
  return load;
}

}  // namespace

void start_font_configuration_load() {
#ifndef _WIN32
  // fontconfig is looked up in the process rather than linked: it is there when Qt's font
  // database uses it, and a Qt that does not simply leaves nothing to load. Its set-up is safe to
  // run on any thread; one that races a second set-up only loads once more.
  using Init = int (*)();
  if (auto init = reinterpret_cast<Init>(dlsym(RTLD_DEFAULT, "FcInit"));
      init && !font_configuration_load().joinable()) {
    font_configuration_load() = std::jthread(init);
  }
#endif
}

void wait_for_font_configuration() {
  if (font_configuration_load().joinable()) font_configuration_load().join();
}

namespace {

DetachedStarter& detached_starter() {
  static DetachedStarter starter = [](const QString& program, const QStringList& arguments) {
    return QProcess::startDetached(program, arguments);
  };
  return starter;
}

}  // namespace

DetachedStarter set_detached_starter(DetachedStarter starter) {
  std::swap(detached_starter(), starter);
  return starter;
}

bool open_folder(const QString& path) {
#ifdef _WIN32
  return detached_starter()(QStringLiteral("explorer.exe"), {QDir::toNativeSeparators(path)});
#else
  return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
#endif
}

bool open_with_default_application(const QString& path) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

bool open_url(const QString& url) { return QDesktopServices::openUrl(QUrl(url)); }

}  // namespace sonobrix::platform
