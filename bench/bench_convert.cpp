// Converts one file the way a batch does and reports the time and the peak memory.
//   bench_convert INPUT OUTPUT_FOLDER SETTINGS_FILE TAG X0 Y0 X1 Y1 [THREADS]
// Runs anonymize_file once with file number 1 and batch folder name "anonymized_BENCH"; prints
// the output path, the wall time and the peak resident memory of the process.
#ifdef _WIN32
#include <windows.h>
// windows.h first
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

#include <QCoreApplication>
#include <QDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/settings.h"
#include "conversion/anonymize.h"
#include "dicom/codecs.h"

static double peak_memory_mb() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS counters{};
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return counters.PeakWorkingSetSize / (1024.0 * 1024.0);
#else
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
#endif
}

int main(int argc, char** argv) {
  if (argc < 9) {
    std::fprintf(stderr, "usage: %s INPUT OUTPUT_FOLDER SETTINGS_FILE TAG X0 Y0 X1 Y1 [THREADS]\n", argv[0]);
    return 2;
  }
  QCoreApplication app(argc, argv);
  sonobrix::dicom::register_codecs();
  sonobrix::SettingsStore settings;
  if (auto error = settings.read_file(QString::fromLocal8Bit(argv[3]))) {
    std::fprintf(stderr, "settings: %s\n", qPrintable(*error));
    return 1;
  }
  sonobrix::ConversionOptions options;
  if (argc > 9) options.threads = std::atoi(argv[9]);
  const QString output = QDir(QString::fromLocal8Bit(argv[2])).absolutePath();
  QDir().mkpath(output);

  const auto start = std::chrono::steady_clock::now();
  const sonobrix::AnonymizeResult result =
      sonobrix::anonymize_file(settings, QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[4]), 1,
                               output, QStringLiteral("anonymized_BENCH"), std::atoi(argv[5]),
                               std::atoi(argv[6]), std::atoi(argv[7]), std::atoi(argv[8]), options);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  if (!result.written) {
    std::printf("failed: %s\n", qPrintable(result.error));
    return 1;
  }
  std::printf("output: %s\n", qPrintable(result.output_filename));
  std::printf("wall time: %.3f s\n", seconds);
  std::printf("peak memory: %.1f MB\n", peak_memory_mb());
  return 0;
}
