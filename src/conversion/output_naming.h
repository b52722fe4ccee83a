// Names of the files a batch writes.
#pragma once

#include <QString>

namespace sonobrix {

// The file number in decimal, at least four digits, "_" between groups of three counted from the
// right: 1 -> "0_001", 1234 -> "1_234", 12345 -> "12_345".
QString file_number_text(long long fileNo);

// The name stem: files_folder, "_", the file number text, "_", the tag ("anonymized_P17_0_001_CFV-L").
// It is also the new Patient ID.
QString output_name_stem(const QString& files_folder, long long fileNo, const QString& tag_value);

// The output file: the batch folder, the platform's separator, the stem and ".dcm".
QString output_file_path(const QString& output_directory, const QString& stem);

}  // namespace sonobrix
