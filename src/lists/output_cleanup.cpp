#include "lists/output_cleanup.h"

#include <filesystem>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "core/text_checks.h"
#include "lists/folder_scan.h"
#include "platform/platform.h"

namespace sonobrix {
namespace {

namespace fs = std::filesystem;

QString error_text(const QString& what, const std::error_code& code) {
  return QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(code.message().c_str()));
}

// A real folder, not a link to one (nor a Windows junction).
bool is_real_folder(const fs::path& path) {
  std::error_code code;
  const fs::file_status status = own_status(path, code);
  return !code && fs::is_directory(status);
}

#ifdef _WIN32
// libstdc++'s remove_all on Windows looks through links to folders and would empty their targets:
// the entries are removed one by one here, a link as the link itself.
void remove_all_no_follow(const fs::path& path, std::error_code& code) {
  if (fs::is_directory(own_status(path, code))) {
    std::vector<fs::path> inside;
    fs::directory_iterator entries(path, code);
    for (; !code && entries != fs::directory_iterator(); entries.increment(code))
      inside.push_back(entries->path());
    for (const fs::path& entry : inside) {
      if (code) return;
      remove_all_no_follow(entry, code);
    }
  }
  if (code) return;
  if (is_link(path) && RemoveDirectoryW(path.c_str())) return;  // a link to a folder
  fs::remove(path, code);
}
#endif

// Links are not followed: a link inside the folder is removed, not its target.
std::optional<QString> remove_tree(const fs::path& path) {
  std::error_code code;
#ifdef _WIN32
  remove_all_no_follow(path, code);
#else
  fs::remove_all(path, code);
#endif
  if (code) return error_text(QStringLiteral("cannot remove '%1'").arg(from_fs_path(path)), code);
  return std::nullopt;
}

// The entries directly inside a folder, in the order of the listing; empty when it cannot be listed
// (then `error` is set).
std::vector<fs::path> list_entries(const QString& folder, std::optional<QString>& error) {
  std::vector<fs::path> out;
  std::error_code code;
  fs::directory_iterator entries(to_fs_path(folder), code);
  for (; !code && entries != fs::directory_iterator(); entries.increment(code))
    out.push_back(entries->path());
  if (code) {
    error = error_text(QStringLiteral("cannot list '%1'").arg(folder), code);
    out.clear();
  }
  return out;
}

}  // namespace

bool is_temp_import_folder_name(const QString& name) {
  // The whole name: "temp_unzipped_files_0" and one digit or more, nothing after them.
  const QLatin1String stem("temp_unzipped_files_0");
  return name.startsWith(stem) && only_digits(QStringView(name).mid(stem.size()));
}

QStringList remove_temp_import_folders(const QString& output_path) {
  QStringList errors;
  std::optional<QString> error;
  for (const fs::path& entry : list_entries(output_path, error)) {
    if (!is_temp_import_folder_name(from_fs_path(entry.filename())) || !is_real_folder(entry)) continue;
    if (std::optional<QString> removal = remove_tree(entry)) errors << *removal;
  }
  if (error) errors << *error;
  return errors;
}

bool is_batch_folder_name(const QString& name) {
  const QLatin1String stem("anonymized_");
  return name.startsWith(stem) && only_id_characters(QStringView(name).mid(stem.size()));
}

std::optional<QString> remove_subfolders(const QString& output_path) {
  std::optional<QString> error;
  const std::vector<fs::path> entries = list_entries(output_path, error);
  if (error) return error;
  for (const fs::path& entry : entries) {
    const QString name = from_fs_path(entry.filename());
    if (!is_batch_folder_name(name) && !is_temp_import_folder_name(name)) continue;
    if (!is_real_folder(entry)) continue;
    if (std::optional<QString> removal = remove_tree(entry)) return removal;
  }
  return std::nullopt;
}

std::optional<QString> remove_folder_inside(const QString& folder, const QString& output_path) {
  const QString path = platform::normalize_path(folder);
  const QString parent = platform::normalize_path(output_path);
  const fs::path fs_path = to_fs_path(path);
  if (parent.isEmpty() || to_fs_path(parent) != fs_path.parent_path() || !fs_path.has_filename() ||
      fs_path.filename() == ".." || fs_path.filename() == ".") {
    return QStringLiteral("'%1' is not a folder inside the output folder '%2'").arg(path, parent);
  }
  if (!is_real_folder(fs_path)) return QStringLiteral("'%1' is not a folder").arg(path);
  return remove_tree(fs_path);
}

}  // namespace sonobrix
