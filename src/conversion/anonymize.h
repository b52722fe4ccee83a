// The rewrite of one ordered file into one anonymised DICOM file of the batch folder: frames cut
// and re-encoded, new identifiers, configured and private attributes removed, patient identifier
// replaced or removed. Widget-free; runs on the batch worker.
#pragma once

#include <QString>
#include <filesystem>
#include <string>

namespace sonobrix {

class SettingsStore;
struct AppState;

struct ConversionOptions {
  // Threads that decode and encode the frames of one file. The output is the same for any count.
  int threads = 1;
};

struct AnonymizeResult {
  bool written = false;
  QString output_filename;  // the written file (set when written)
  QString error;            // the error text of a file that failed
};

// What a written file must hold: its transfer syntax (UID), frames and frame size.
struct WrittenFile {
  std::string transfer_syntax;
  long frames = 0;
  int rows = 0;
  int columns = 0;
};

// Reads a written file's header and frame table back (no frame is decoded) and returns what
// differs from `expected`, or the read's error; empty when the file holds what was meant.
std::string check_written_file(const std::filesystem::path& path, const WrittenFile& expected);

// Converts one file. Every console line goes through console_message; an error of the file is
// logged as "anonymizing <path>: <error>" and returned, never thrown. Nothing is written for a
// file that fails (the file is written under a temporary name and renamed when complete), and
// the source file is only read. Reads sections "settings" and "tags_to_del" of `settings`.
AnonymizeResult anonymize_file(const SettingsStore& settings, const QString& file_path,
                               const QString& tag_value, long long fileNo, const QString& output_directory,
                               const QString& files_folder, int crop_x_start, int crop_y_start,
                               int crop_x_end, int crop_y_end, const ConversionOptions& options = {});

// The same with the application's settings store and the frames spread over the machine's cores
// (one left free); sets state.output_directory2 to
// `output_directory` when the file was written. Call it where `state` may be written (the batch
// worker hands that step to the UI thread or owns the state for the run).
void anonymize_file(AppState& state, const QString& file_path, const QString& tag_value, long long fileNo,
                    const QString& output_directory, const QString& files_folder, int crop_x_start,
                    int crop_y_start, int crop_x_end, int crop_y_end);

}  // namespace sonobrix
