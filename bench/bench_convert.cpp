// Converts one file the way a batch does and reports the time, the peak memory and the ratio to
// the plain libjpeg-turbo floor (jpeg_floor.h), which bench_jpeg_floor beside this program runs in
// its own process, in turn with the conversion.
//   bench_convert INPUT OUTPUT_FOLDER SETTINGS_FILE TAG X0 Y0 X1 Y1 [THREADS] [ROUNDS]
// Runs anonymize_file with file number 1 and batch folder name "anonymized_BENCH", ROUNDS times
// (default 3), each round followed by the floor decoding whole frames and the floor decoding only
// the cut; prints the medians and the ratios of the medians, and the first round on its own: like
// the floor, which runs once in a process of its own, it is the first file of its process, as a
// batch of one file is. ROUNDS 0: one conversion, no floor (for timing the whole process from
// outside).
#ifdef _WIN32
#include <windows.h>
// windows.h first
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "conversion/anonymize.h"
#include "core/settings.h"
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

// Runs bench_jpeg_floor on the clip; its wall time, or a negative value when it ran no floor.
static double run_floor(const QStringList& arguments) {
  QProcess floor;
  floor.start(QCoreApplication::applicationDirPath() + QStringLiteral("/bench_jpeg_floor"), arguments);
  if (!floor.waitForFinished(-1) || floor.exitCode() != 0) return -1;
  const QString text = QString::fromLocal8Bit(floor.readAllStandardOutput());
  const qsizetype at = text.indexOf(QStringLiteral("wall time: "));
  return at < 0 ? -1 : text.mid(at + 11).section(QLatin1Char(' '), 0, 0).toDouble();
}

static double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int main(int argc, char** argv) {
  if (argc < 9) {
    std::fprintf(stderr, "usage: %s INPUT OUTPUT_FOLDER SETTINGS_FILE TAG X0 Y0 X1 Y1 [THREADS] [ROUNDS]\n",
                 argv[0]);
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
  const int rounds = argc > 10 ? std::atoi(argv[10]) : 3;
  const QString output = QDir(QString::fromLocal8Bit(argv[2])).absolutePath();
  QDir().mkpath(output);
  const int x0 = std::atoi(argv[5]), y0 = std::atoi(argv[6]), x1 = std::atoi(argv[7]),
            y1 = std::atoi(argv[8]);
  const int quality =
      settings.get(QStringLiteral("settings"), QStringLiteral("compression_level"), QStringLiteral("85"))
          .toInt();
  const QString floor_output = QDir(output).filePath(QStringLiteral("floor.jpg"));
  const QStringList floor_arguments = {QString::fromLocal8Bit(argv[1]),
                                       floor_output,
                                       QString::number(x0),
                                       QString::number(y0),
                                       QString::number(x1),
                                       QString::number(y1),
                                       QString::number(quality)};

  std::vector<double> convert, floor, floor_cut;
  double peak = 0;
  qint64 output_bytes = 0;
  for (int round = 0; round < std::max(rounds, 1); ++round) {
    const auto start = std::chrono::steady_clock::now();
    const sonobrix::AnonymizeResult result =
        sonobrix::anonymize_file(settings, QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[4]),
                                 1, output, QStringLiteral("anonymized_BENCH"), x0, y0, x1, y1, options);
    convert.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!result.written) {
      std::printf("failed: %s\n", qPrintable(result.error));
      return 1;
    }
    if (round == 0) {
      peak = peak_memory_mb();
      output_bytes = QFileInfo(result.output_filename).size();
      std::printf("output: %s\n", qPrintable(result.output_filename));
    }
    if (rounds == 0) break;
    const double whole = run_floor(floor_arguments);
    if (whole < 0) continue;  // not JPEG baseline: no floor
    floor.push_back(whole);
    floor_cut.push_back(run_floor(floor_arguments + QStringList{QStringLiteral("--cut-decode")}));
  }
  QFile::remove(floor_output);

  const double input_mb = QFileInfo(QString::fromLocal8Bit(argv[1])).size() / (1024.0 * 1024.0);
  const double output_mb = output_bytes / (1024.0 * 1024.0);
  std::printf("threads: %d, rounds: %d\n", options.threads, rounds);
  std::printf("wall time: %.3f s (median)\n", median(convert));
  std::printf("peak memory: %.1f MB (limit input %.1f + output %.1f + 64 = %.1f MB)\n", peak, input_mb,
              output_mb, input_mb + output_mb + 64);
  if (!floor.empty()) {
    std::printf("floor, whole frames decoded: %.3f s; ratio %.2f\n", median(floor),
                median(convert) / median(floor));
    std::printf("floor, cut decoded only:     %.3f s; ratio %.2f\n", median(floor_cut),
                median(convert) / median(floor_cut));
    std::printf("first round: %.3f s; ratio %.2f to the floor (whole frames), %.2f (cut only)\n", convert[0],
                convert[0] / median(floor), convert[0] / median(floor_cut));
  }
  return 0;
}
