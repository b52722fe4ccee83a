// Widget-free ZIP work of the lists (libzip): taking the DICOM members out of an archive into a
// temporary import folder, and packing a batch folder into an archive. Callable from any thread.
#pragma once

#include <QString>
#include <functional>
#include <optional>

namespace sonobrix {

// The name a member is written under in a temporary import folder: the last component of its
// name in the archive (both "/" and "\" end a component), so that folders, absolute paths and
// ".." segments of the archive never reach the file system. Empty when even that component is
// unsafe: empty, a control character in it, or no plain Windows file-name part (file_name_part_fault:
// "." and "..", ":" of a drive letter or a Windows stream, * ? " < > |, a dot or blank at the end,
// a device name such as CON or COM1), on every system alike.
QString member_file_name(const QString& member_name);

// How an import of an archive ended.
struct ZipImport {
  enum class Outcome { Imported, NoDicom, Failed };
  Outcome outcome = Outcome::Failed;
  QString folder;  // Imported: the temporary import folder, normalised
  QString error;   // Failed: the error text for the box and the log
};

// Copies every member of `archive_path` that has the "DICM" prefix, in central-directory order and
// in chunks, to a hidden temporary file in `output_path` and tests it there with the full DICOM
// read; then moves the DICOM members flat into "<output_path>/temp_unzipped_files_0<n>", where n
// is taken from `next_import_number` (called once, only when a DICOM member was found). Writes the
// import's debug lines and one error line per member that is not DICOM; members stored as links
// and members whose name is unsafe (see member_file_name) are skipped with an error line as
// well. Nothing is ever written outside that folder but the temporary files, which are gone when
// this returns, and the archive is only read.
ZipImport import_dicom_members(const QString& archive_path, const QString& output_path,
                               const std::function<int()>& next_import_number);

// Writes `archive_path`, a deflate ZIP archive holding every file below `folder` under its path
// relative to `folder` ("/" between components; subfolders as folder entries; links are neither
// packed nor followed). The archive is written under a new name beside `archive_path` and renamed
// over it only when complete, so an existing archive is replaced whole or not at all. Returns the
// error text on failure; no new file is left behind then.
std::optional<QString> write_folder_archive(const QString& folder, const QString& archive_path);

}  // namespace sonobrix
