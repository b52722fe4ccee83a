#include "support/links.h"

#include <QDir>
#include <QFileInfo>
#include <filesystem>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

#include "lists/folder_scan.h"

namespace sonobrix::test_support {

#ifdef _WIN32

namespace {

#ifndef SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
#define SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE 0x2
#endif

// Wine 8 accepts CreateSymbolicLinkW but makes nothing, and makes no junctions either. A Unix
// link in its drive, though, is what its programs see: a link to a folder as a reparse point, as
// Windows shows a link, a link to a file as the file itself. Under Wine the link is made on the
// Unix side, by the Unix ln that Wine starts like any program.
QString make_link_under_wine(const std::wstring& target, const std::wstring& link) {
  using UnixName = char*(CDECL*)(LPCWSTR);
  // Through the generic function type, which the compiler accepts as a cast of any function.
  const auto unix_name = reinterpret_cast<UnixName>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!unix_name) return QStringLiteral("CreateSymbolicLinkW failed (it needs developer mode or elevation)");
  char* unix_target = unix_name(target.c_str());
  char* unix_link = unix_name(link.c_str());
  std::wstring command;
  if (unix_target && unix_link) {
    command = L"ln -s \"" + QString::fromUtf8(unix_target).toStdWString() + L"\" \"" +
              QString::fromUtf8(unix_link).toStdWString() + L"\"";
  }
  HeapFree(GetProcessHeap(), 0, unix_target);
  HeapFree(GetProcessHeap(), 0, unix_link);
  if (command.empty()) return QStringLiteral("no Unix name for the link under Wine");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(L"Z:\\bin\\ln", command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return QStringLiteral("cannot start the Unix ln under Wine");
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // The handle of a Unix program cannot be waited for: wait for the link to show instead.
  for (int waited_ms = 0; waited_ms < 20000; waited_ms += 20) {
    if (GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES) return {};
    Sleep(20);
  }
  return QStringLiteral("the Unix ln made no link under Wine");
}

}  // namespace

QString make_link(const QString& target, const QString& link) {
  const std::wstring t = QDir::toNativeSeparators(target).toStdWString();
  const std::wstring l = QDir::toNativeSeparators(link).toStdWString();
  const bool folder = QFileInfo(target).isDir();
  const DWORD flags =
      SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE | (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
  if (CreateSymbolicLinkW(l.c_str(), t.c_str(), flags) && is_link(std::filesystem::path(l))) return {};
  if (QString why = make_link_under_wine(t, l); !why.isEmpty()) return why;
  // A link to a file reads as the file under Wine (see above).
  return !folder || is_link(std::filesystem::path(l)) ? QString()
                                                      : QStringLiteral("no link was made at ") + link;
}

bool running_under_wine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

#else

bool running_under_wine() { return false; }

QString make_link(const QString& target, const QString& link) {
  std::error_code code;
  if (QFileInfo(target).isDir()) {
    std::filesystem::create_directory_symlink(to_fs_path(target), to_fs_path(link), code);
  } else {
    std::filesystem::create_symlink(to_fs_path(target), to_fs_path(link), code);
  }
  return code ? QString::fromLocal8Bit(code.message().c_str()) : QString();
}

#endif

}  // namespace sonobrix::test_support
