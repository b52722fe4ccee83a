// Widget-free file and folder work of the lists: path conversion, the DICOM scan of a folder and
// the file count of the output folder.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace sonobrix {

std::filesystem::path to_fs_path(const QString& path);
QString from_fs_path(const std::filesystem::path& path);

// The type of `path` itself, never of what a link leads to: a link (on Windows a reparse point
// whose tag is_link_reparse_tag, a junction too) reads as file_type::symlink. libstdc++'s
// symlink_status looks through links on Windows, so the code that must never follow one asks this
// instead.
std::filesystem::file_status own_status(const std::filesystem::path& path, std::error_code& code);
// Whether a Windows reparse point with this tag is a link to another entry.
bool is_link_reparse_tag(std::uint32_t tag);
bool is_link(const std::filesystem::path& path);

// The last component of a path; both "\" and "/" end a component.
QString file_name_of(const QString& path);

struct FolderScan {
  QStringList dicom_paths;       // normalised, in the order the directory listing gave them
  std::optional<QString> error;  // set when the scan stopped: nothing of it may be used then
};

// The DICOM files directly inside `folder` (subfolders are not entered). A file that is not
// DICOM is logged at debug level and passed over; any other fault (the folder cannot be listed,
// a file cannot be opened, a "DICM" file whose data set cannot be read) stops the scan.
FolderScan scan_dicom_folder(const QString& folder);

// Entries that are not folders in `folder` and every folder below it. Links to folders are not
// followed (nor counted); folders that cannot be read are passed over; a missing folder counts 0.
int count_files(const QString& folder);

}  // namespace sonobrix
