#include "lists/folder_scan.h"

#include <QFile>

#ifdef _WIN32
#include <windows.h>
#endif

#include "core/logging.h"
#include "dicom/header.h"
#include "platform/platform.h"

namespace sonobrix {

std::filesystem::path to_fs_path(const QString& path) {
#ifdef _WIN32
  return std::filesystem::path(path.toStdWString());
#else
  return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

QString from_fs_path(const std::filesystem::path& path) {
#ifdef _WIN32
  return QString::fromStdWString(path.native());
#else
  return QFile::decodeName(QByteArray::fromStdString(path.native()));
#endif
}

bool is_link_reparse_tag(std::uint32_t tag) {
  // Name surrogates (the bit 0x20000000) stand for another entry: symbolic links and junctions.
  // Other reparse points are the entry itself (cloud placeholders of synchronised folders,
  // deduplicated files). Wine gives its links the tag 0, which Windows never uses.
  return tag == 0 || (tag & 0x20000000u) != 0;
}

std::filesystem::file_status own_status(const std::filesystem::path& path, std::error_code& code) {
#ifdef _WIN32
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // The tag comes with the directory entry. An entry that cannot be looked up so counts as a
    // link: never followed.
    WIN32_FIND_DATAW entry;
    const HANDLE find = FindFirstFileW(path.c_str(), &entry);
    bool link = true;
    if (find != INVALID_HANDLE_VALUE) {
      FindClose(find);
      link =
          !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || is_link_reparse_tag(entry.dwReserved0);
    }
    if (link) {
      code.clear();
      return std::filesystem::file_status(std::filesystem::file_type::symlink);
    }
  }
#endif
  return std::filesystem::symlink_status(path, code);
}

bool is_link(const std::filesystem::path& path) {
  std::error_code code;
  return std::filesystem::is_symlink(own_status(path, code));
}

QString file_name_of(const QString& path) {
  const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
  return path.mid(cut + 1);
}

FolderScan scan_dicom_folder(const QString& folder) {
  namespace fs = std::filesystem;
  FolderScan scan;
  std::error_code code;
  fs::directory_iterator entries(to_fs_path(folder), code);
  if (code) {
    scan.error = QStringLiteral("cannot list the folder '%1': %2")
                     .arg(folder, QString::fromLocal8Bit(code.message().c_str()));
    return scan;
  }
  for (; entries != fs::directory_iterator(); entries.increment(code)) {
    if (code) break;
    const QString name = from_fs_path(entries->path().filename());
    const QString path = platform::join_path(folder, name);
    std::error_code type_code;
    // Links to files count as files, as in the file dialog.
    if (!fs::is_regular_file(entries->path(), type_code)) continue;

    const dicom::HeaderRead header = dicom::read_header(entries->path());
    if (header.status == dicom::HeaderStatus::NotDicom) {
      console_message(name + QStringLiteral(" is not DICOM, skipped"), QStringLiteral("debug"));
      continue;
    }
    if (!header.ok()) {
      scan.error = QString::fromStdString(header.error);
      return scan;
    }
    scan.dicom_paths.push_back(platform::normalize_path(path));
  }
  if (code) {
    scan.dicom_paths.clear();
    scan.error = QStringLiteral("cannot list the folder '%1': %2")
                     .arg(folder, QString::fromLocal8Bit(code.message().c_str()));
  }
  return scan;
}

namespace {

int count_below(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code code;
  fs::directory_iterator entries(folder, code);
  if (code) return 0;
  int count = 0;
  for (; entries != fs::directory_iterator(); entries.increment(code)) {
    if (code) break;
    std::error_code type_code;
    // is_directory follows links: a link to a folder is a folder here, but it is not entered.
    if (entries->is_directory(type_code)) {
      if (!is_link(entries->path())) count += count_below(entries->path());
    } else {
      ++count;
    }
  }
  return count;
}

}  // namespace

int count_files(const QString& folder) {
  if (folder.isEmpty()) return 0;
  return count_below(to_fs_path(folder));
}

}  // namespace sonobrix
