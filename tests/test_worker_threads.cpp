// Threads that end. The program starts a worker for every preview, slider run, attribute listing
// and batch, and each ends when its work is done, thousands of times in one session. Whatever a
// thread keeps for itself (thread-local objects, per-thread keys in the libraries) is cleaned up as
// it ends; on Windows that clean-up once corrupted the heap. One process here starts and ends
// over 10,000 threads, each doing one kind of work the program's workers do, several at a time,
// and then runs batches through the window, each on its own worker.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/main_window.h"
#include "conversion/anonymize.h"
#include "conversion/batch.h"
#include "core/app_state.h"
#include "core/logging.h"
#include "core/settings.h"
#include "core/workers.h"
#include "dicom/codecs.h"
#include "dicom/frames.h"
#include "lists/list_rows.h"
#include "platform/platform.h"
#include "preview/crop_detect.h"
#include "preview/frame_view.h"
#include "preview/shared_dataset.h"
#include "support/recording_dialogs.h"
#include "test_dicom_fixtures.h"
#include "ui_fixtures.h"

using namespace sonobrix;
using namespace sonobrix::test_support;

namespace {

using fixtures::Image;

// A frame wider than the preview's label, so that every drawing is resampled.
Image large_rgb(int frames) {
  Image image = fixtures::rgb_image(frames);
  image.rows = 300;
  image.columns = 420;
  image.pixels = fixtures::interleaved(frames, image.rows, image.columns, 3, 8);
  return image;
}

struct Source {
  std::string name;
  std::filesystem::path path;
};

class WorkerThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    dicom::register_codecs();
    fixtures::register_all_codecs();
    const auto folder = std::filesystem::path(dir.path().toStdWString()) / "in";
    std::filesystem::create_directories(folder);
    auto add = [&](const std::string& name, const Image& image, E_TransferSyntax xfer) {
      auto file = fixtures::make_file(image);
      const auto path = folder / (name + ".dcm");
      ASSERT_TRUE(fixtures::save(*file, path.string(), xfer)) << name;
      sources.push_back({name, path});
    };
    // One file for every decoder the program has.
    add("native_grey", fixtures::grey_image(2), EXS_LittleEndianExplicit);
    add("native_grey_16", fixtures::grey_image(2, 16), EXS_BigEndianExplicit);
    add("deflated", fixtures::rgb_image(2), EXS_DeflatedLittleEndianExplicit);
    add("rle", fixtures::rgb_image(2), EXS_RLELossless);
    add("jpeg_baseline", large_rgb(2), EXS_JPEGProcess1);
    add("jpeg_extended", fixtures::grey_image(2), EXS_JPEGProcess2_4);
    add("jpeg_lossless_16", fixtures::grey_image(2, 16), EXS_JPEGProcess14SV1);
    add("jpeg_ls", fixtures::rgb_image(2), EXS_JPEGLSLossless);
    {
      const Image image = fixtures::rgb_image(2);
      auto file = fixtures::make_file(image);
      file->getDataset()->putAndInsertString(DCM_PhotometricInterpretation, "YBR_RCT");
      std::vector<std::vector<std::uint8_t>> streams;
      const std::size_t frame_bytes = image.pixels.size() / 2;
      for (int f = 0; f < 2; ++f) {
        streams.push_back(fixtures::encode_j2k(image.pixels.data() + f * frame_bytes, image.rows,
                                               image.columns, 3, 8));
      }
      fixtures::put_encapsulated(*file, EXS_JPEG2000LosslessOnly, std::move(streams));
      const auto path = folder / "jpeg_2000.dcm";
      ASSERT_TRUE(file->saveFile(path.string().c_str(), EXS_JPEG2000LosslessOnly).good());
      sources.push_back({"jpeg_2000", path});
    }
    ASSERT_TRUE(settings.read_text(default_settings_text(dir.filePath(".anonymizer"))) == std::nullopt);
    output = dir.filePath("out");
    QDir().mkpath(output);
  }

  // The sources that convert: the output is baseline JPEG, 8 bits a sample.
  std::vector<Source> convertible() const {
    std::vector<Source> result;
    for (const Source& s : sources) {
      if (!s.name.ends_with("_16")) result.push_back(s);
    }
    return result;
  }

  QTemporaryDir dir;
  std::vector<Source> sources;
  SettingsStore settings;
  QString output;
};

// Runs `count` threads, at most `parallel` at once, thread i doing work(i); each thread ends
// before the next but `parallel` - 1 starts.
void run_threads(int count, int parallel, const std::function<void(int)>& work) {
  std::deque<std::thread> running;
  for (int i = 0; i < count; ++i) {
    if (static_cast<int>(running.size()) == parallel) {
      running.front().join();
      running.pop_front();
    }
    running.emplace_back(work, i);
  }
  for (std::thread& t : running) t.join();
}

TEST_F(WorkerThreads, TenThousandThreadsDoingTheWorkersWorkEndWithoutHarm) {
  // The drawing and crop detection share one data set, as the preview's threads do.
  const Source& clip = sources[4];
  ASSERT_EQ(clip.name, "jpeg_baseline");
  const preview::SharedDataset shown(dicom::read_full(clip.path), QString::fromStdString(clip.name));

  enum Kind { Decode, Draw, Detect, Convert, Kinds };
  std::atomic<int> done[Kinds] = {};
  std::atomic<int> failures{0};
  std::string first_failure;
  std::mutex failure_mutex;
  auto fail = [&](const std::string& what) {
    std::lock_guard lock(failure_mutex);
    if (failures++ == 0) first_failure = what;
  };

  const std::vector<Source> convert = convertible();
  run_threads(10'000, 8, [&](int i) {
    try {
      switch (i % Kinds) {
        case Decode: {
          // Read and decode on the thread, as the preview worker does on opening a file.
          const Source& s = sources[(i / Kinds) % sources.size()];
          auto file = dicom::read_full(s.path);
          const dicom::Frame frame = dicom::decode_frame(*file->getDataset(), (i / Kinds / 9) % 2);
          if (frame.rows <= 0) fail(s.name + ": empty frame");
          ++done[Decode];
          break;
        }
        case Draw: {
          const auto request = (i / Kinds) % 2
                                   ? preview::crop_frame_request(i % 2, "10", "20", "400", "290", 1)
                                   : preview::crop_frame_request(i % 2, "x", "0", "1", "1", 0);
          preview::DrawBuffers buffers;  // what the preview that owns a worker hands it
          const preview::DrawnFrame drawn = preview::draw_frame(shown, request, buffers);
          if (drawn.picture.width() != preview::max_width) fail("drawing not resampled");
          ++done[Draw];
          break;
        }
        case Detect: {
          const CropRect rect = preview::detect_crop_area(shown, 2, 420, 300);
          (void)rect;
          ++done[Detect];
          break;
        }
        case Convert: {
          // Only some conversions: each writes a file. Two frame threads for every other one, so
          // that the pool runs too.
          if ((i / Kinds) % 8 != 0) {
            ++done[Convert];
            break;
          }
          const Source& s = convert[(i / Kinds / 8) % convert.size()];
          ConversionOptions options;
          options.threads = 1 + (i / Kinds / 8) % 2;
          const AnonymizeResult result =
              anonymize_file(settings, QString::fromStdWString(s.path.wstring()), QStringLiteral("CFV-L"), i,
                             output, QStringLiteral("anonymized_P1"), 0, 0, 8, 8, options);
          if (!result.written) fail(s.name + ": " + result.error.toStdString());
          if (result.written) QFile::remove(result.output_filename);
          ++done[Convert];
          break;
        }
      }
    } catch (const std::exception& e) {
      fail(e.what());
    }
  });

  EXPECT_EQ(failures.load(), 0) << first_failure;
  for (const auto& d : done) EXPECT_EQ(d.load(), 10'000 / Kinds);
}

// Batches through the window: each runs on a worker of its own that ends with it.
TEST_F(WorkerThreads, BatchesEachOnAWorkerOfItsOwn) {
  RecordingDialogs dialogs;
  AppState state;
  state.app_directory = dir.filePath(".anonymizer");
  state.output_path = platform::normalize_path(dir.filePath(".anonymizer/output"));
  QDir().mkpath(state.output_path);
  ASSERT_FALSE(state.config.read_text(default_settings_text(state.app_directory)).has_value());
  QMainWindow root;
  state.root = &root;
  configure_style(state);
  build_main_window_content(state);
  bind_keys(state);

  const std::vector<Source> convert = convertible();
  constexpr int batches = 60;
  for (int b = 0; b < batches; ++b) {
    const Source& s = convert[b % convert.size()];
    const QString path = platform::normalize_path(QString::fromStdWString(s.path.wstring()));
    append_row(state.ordered_files_treeview,
               QStringList{QString::fromStdString(s.name), path, QStringLiteral("CFV-L"), "0", "0", "8", "8",
                           "1", "1"});
    state.patient_id_entry->setText(QStringLiteral("P%1").arg(b));
    anonymize_selected_files(state);  // as F8 does: the button is disabled after a batch
    while (running_workers() > 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    wait_for_workers();
    QCoreApplication::processEvents();
    ASSERT_EQ(state.ordered_files_treeview->topLevelItemCount(), 0)
        << "batch " << b << " kept its row: " << dialogs.boxes.back().text.toStdString();
  }
  int written = 0;
  for (int b = 0; b < batches; ++b) {
    written += static_cast<int>(
        QDir(platform::join_path(state.output_path, QStringLiteral("anonymized_P%1").arg(b))).entryList(QDir::Files).size());
  }
  EXPECT_EQ(written, batches);
  clear_console_sink();
}

}  // namespace
