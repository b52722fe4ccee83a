// Widget-free removal of folders in the output folder. Nothing here ever follows a link: a link
// inside the output folder is left alone, and what it points to is never touched.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace sonobrix {

// "temp_unzipped_files_0" followed by one or more decimal digits and nothing else (case counts).
bool is_temp_import_folder_name(const QString& name);

// Removes, with everything in them, the folders directly inside `output_path` whose name is a
// temporary import folder name. Goes on after a folder that cannot be removed; returns the error
// texts of those.
QStringList remove_temp_import_folders(const QString& output_path);

// "anonymized_" followed by a patient identifier (letters, digits, "_" and "-").
bool is_batch_folder_name(const QString& name);

// Removes every batch folder and temporary import folder directly inside `output_path`, with
// everything in it, in the order of the directory listing. The output folder can be any folder the
// user picked, so folders the program did not make are never touched. Stops at the first folder
// that cannot be removed and returns its error text; the folders after it stay.
std::optional<QString> remove_subfolders(const QString& output_path);

// Removes `folder` with everything in it, but only when it is a folder lying directly inside
// `output_path` (compared after lexical normalisation) and not a link. Returns the error text.
std::optional<QString> remove_folder_inside(const QString& folder, const QString& output_path);

}  // namespace sonobrix
