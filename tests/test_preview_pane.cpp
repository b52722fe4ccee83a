// The preview pane and its dispatch: steps on the UI thread, replaced and closed previews, the
// "Image info" box, files without pixel data or with bad attributes, the slider and the plot.
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcvrus.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

#include "core/app_state.h"
#include "core/logging.h"
#include "core/workers.h"
#include "dicom/codecs.h"
#include "lists/preview_dispatch.h"
#include "preview/frame_view.h"
#include "preview/preview_pane.h"
#include "preview/preview_state.h"
#include "preview/shared_dataset.h"
#include "support/recording_dialogs.h"
#include "test_dicom_fixtures.h"

namespace sonobrix::preview {
namespace {

// Describes one file for write_dicom. The defaults give a 64 by 48, single-frame, 8-bit
// MONOCHROME2 image whose every sample is 40 + 50 * f, so frames 0, 1 and 2 show 40, 90 and 140;
// each with_ flag, when false, leaves one attribute out to build a faulty file.
struct Fixture {
  int rows = 48;
  int columns = 64;
  int frames = 1;
  int bits = 8;
  // False leaves out every image attribute and the pixel data; only the class, the instance UID
  // and the modality are written.
  bool pixel_data = true;
  bool with_rows = true;
  bool with_bits_stored = true;
  bool with_photometric = true;
  // Number of Frames as written, when it should differ from `frames`.
  const char* number_of_frames = nullptr;
  // PALETTE COLOR with 256 entries: index i shows as (i, 0, 255 - i).
  bool palette = false;
  // Sample value of pixel (x, y) of frame f.
  std::function<int(int f, int x, int y)> value = [](int f, int, int) { return 40 + 50 * f; };
};

// Writes the file in explicit little endian and returns the path so calls can be nested; a failed
// save is only reported through EXPECT. Number of Frames is the given string when set, else it is
// written only for more than one frame.
QString write_dicom(const QString& path, const Fixture& fx) {
  DcmFileFormat file;
  DcmDataset* ds = file.getDataset();
  char uid[100];
  ds->putAndInsertString(DCM_SOPClassUID, UID_UltrasoundMultiframeImageStorage);
  ds->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid));
  ds->putAndInsertString(DCM_Modality, "US");
  if (fx.pixel_data) {
    if (fx.with_rows) ds->putAndInsertUint16(DCM_Rows, static_cast<Uint16>(fx.rows));
    ds->putAndInsertUint16(DCM_Columns, static_cast<Uint16>(fx.columns));
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    if (fx.with_photometric)
      ds->putAndInsertString(DCM_PhotometricInterpretation, fx.palette ? "PALETTE COLOR" : "MONOCHROME2");
    ds->putAndInsertUint16(DCM_BitsAllocated, static_cast<Uint16>(fx.bits));
    if (fx.with_bits_stored) ds->putAndInsertUint16(DCM_BitsStored, static_cast<Uint16>(fx.bits));
    // High Bit is always one below the width, 7 for 8 bits.
    ds->putAndInsertUint16(DCM_HighBit, static_cast<Uint16>(fx.bits - 1));
    ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
    if (fx.number_of_frames)
      ds->putAndInsertString(DCM_NumberOfFrames, fx.number_of_frames);
    else if (fx.frames > 1)
      ds->putAndInsertString(DCM_NumberOfFrames, std::to_string(fx.frames).c_str());
    if (fx.palette) {
      // 256 entries, first mapped value 0, 16 bits each. Every entry is scaled by 257 so its high
      // byte is the index: red 40 * 257 = 10280 and blue (255 - 40) * 257, which the tests expect
      // to see as (40, 0, 215).
      const Uint16 descriptor[] = {256, 0, 16};
      std::vector<Uint16> red(256), green(256, 0), blue(256);
      for (int i = 0; i < 256; ++i) {
        red[i] = static_cast<Uint16>(i * 257);
        blue[i] = static_cast<Uint16>((255 - i) * 257);
      }
      for (const auto& [descriptor_tag, data_tag, table] :
           {std::tuple{DCM_RedPaletteColorLookupTableDescriptor, DCM_RedPaletteColorLookupTableData, &red},
            std::tuple{DCM_GreenPaletteColorLookupTableDescriptor, DCM_GreenPaletteColorLookupTableData,
                       &green},
            std::tuple{DCM_BluePaletteColorLookupTableDescriptor, DCM_BluePaletteColorLookupTableData,
                       &blue}}) {
        // The descriptor element is built by hand with VR US and inserted with replacement, so its
        // three values are stored as unsigned shorts.
        auto* element = new DcmUnsignedShort(DcmTag(descriptor_tag, EVR_US));
        element->putUint16Array(descriptor, 3);
        ds->insert(element, OFTrue);
        ds->putAndInsertUint16Array(data_tag, table->data(), 256);
      }
    }
    // Frame-major layout, index (f * rows + y) * columns + x, so with the defaults frame 1 starts
    // at 48 * 64 = 3072.
    std::vector<Uint16> samples(static_cast<std::size_t>(fx.rows) * fx.columns * fx.frames);
    for (int f = 0; f < fx.frames; ++f)
      for (int y = 0; y < fx.rows; ++y)
        for (int x = 0; x < fx.columns; ++x)
          samples[(static_cast<std::size_t>(f) * fx.rows + y) * fx.columns + x] =
              static_cast<Uint16>(fx.value(f, x, y));
    if (fx.bits == 8) {
      // Each 16-bit sample is narrowed to one byte here, so a value above 255 keeps only its low
      // byte; other widths are stored as 16-bit words.
      const std::vector<Uint8> bytes(samples.begin(), samples.end());
      ds->putAndInsertUint8Array(DCM_PixelData, bytes.data(), static_cast<unsigned long>(bytes.size()));
    } else {
      ds->putAndInsertUint16Array(DCM_PixelData, samples.data(), static_cast<unsigned long>(samples.size()));
    }
  }
  const OFCondition status = file.saveFile(path.toStdString().c_str(), EXS_LittleEndianExplicit);
  EXPECT_TRUE(status.good()) << status.text();
  return path;
}

void pump() {
  // Five rounds, so events posted while earlier ones run are delivered as well.
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
}

// Lets every worker finish (the frame drawings among them) and runs what they handed over.
void settle() {
  // Waiting and pumping alternate three times, so worker jobs started by steps that pump has just
  // run also finish.
  for (int i = 0; i < 3; ++i) {
    wait_for_workers();
    pump();
  }
}

// Gives each test a root window with the "Image preview" box frame_2 and the "DICOM Attributes"
// box frame_3 side by side, an ordered tree of nine columns and a selected tree of two. Codecs are
// registered so compressed pixel data can be decoded.
class PreviewPane : public ::testing::Test {
 protected:
  void SetUp() override {
    dicom::register_codecs();
    root = std::make_unique<QMainWindow>();
    auto* central = new QWidget(root.get());
    root->setCentralWidget(central);
    auto* grid = new QGridLayout(central);
    state.root = root.get();
    state.frame_2 = new QGroupBox(QStringLiteral("Image preview"), central);
    state.frame_3 = new QGroupBox(QStringLiteral("DICOM Attributes"), central);
    grid->addWidget(state.frame_2, 0, 0);
    grid->addWidget(state.frame_3, 0, 1);
    ordered = new QTreeWidget(central);
    // Rows added by the tests put the file path in column 1, a tag label in column 2 and a
    // rectangle in columns 3 to 6, whose corners (10, 10) and (40, 30) show green in the
    // ordered-clip test.
    ordered->setColumnCount(9);
    selected = new QTreeWidget(central);
    selected->setColumnCount(2);
    state.ordered_files_treeview = ordered;
    state.selected_files_treeview = selected;
    // A device table that knows no device: an ordered file gets the detected rectangle, no box.
    // A tag label list, so that an ordered file's tag selector reads without a box.
    state.config.read_text(QStringLiteral("[devices]\n[tag_values]\ntag_values = (\"none\", \"cardio\")\n"));
  }
  void TearDown() override {
    // Runs before the fixture's members are destroyed, so no worker job or handed-over step is
    // left to touch state, the trees or the root window afterwards.
    wait_for_workers();
    pump();
  }

  QString path(const QString& name) { return dir.filePath(name); }

  // Runs a whole preview with the worker's body on this thread, then the handed-over steps.
  std::shared_ptr<PreviewState> preview(const QString& file, const QString& stage,
                                        QTreeWidget* tree = nullptr) {
    auto ps = begin_preview(state, file, stage, QString(), file, tree);
    preview_file(state, ps);
    settle();
    return ps;
  }

  // An empty image when no image label exists, as for a file without pixel data.
  QImage shown() const { return state.img_label ? state.img_label->pixmap().toImage() : QImage(); }

  template <typename T>
  T* in_info(const char* name) const {
    // nullptr while no info frame exists, so a check for a missing label also holds when the pane
    // was never built.
    return state.info_frame ? state.info_frame->findChild<T*>(QString::fromLatin1(name)) : nullptr;
  }

  QTemporaryDir dir;
  AppState state;
  std::unique_ptr<QMainWindow> root;
  QTreeWidget* ordered = nullptr;
  QTreeWidget* selected = nullptr;
  sonobrix::test_support::RecordingDialogs boxes_seen;
};

TEST(PreviewText, DimensionLine) {
  // Columns come before rows, and the bits label and value are used as given.
  EXPECT_EQ(dimension_text(800, 600, QStringLiteral("Bits Stored"), QStringLiteral("8"), 120),
            QStringLiteral("Columns: 800, Rows: 600  |  Bits Stored: 8  |  Number of Frames: 120"));
}

// Three frames give a slider maximum of 2 with ticks every 5; frame 0 shows 40, and after the
// slider moves to 2 the label shows 40 + 50 * 2 = 140 while current_frame_index follows the
// slider.
TEST_F(PreviewPane, BuildsThePaneWithImageInfoAndFrameZero) {
  const QString file = write_dicom(path("a.dcm"), Fixture{.frames = 3});
  preview(file, QStringLiteral("Selected files"));
  ASSERT_TRUE(state.preview_frame && state.info_frame && state.tags_tree_frame);
  ASSERT_TRUE(state.ds);
  auto* dimension = in_info<QLabel>("dimension_label");
  auto* photometric = in_info<QLabel>("p_interpretation_label");
  auto* filepath = in_info<QPlainTextEdit>("filepath_label");
  ASSERT_TRUE(dimension && photometric && filepath);
  EXPECT_EQ(dimension->text(),
            QStringLiteral("Columns: 64, Rows: 48  |  Bits Stored: 8  |  Number of Frames: 3"));
  EXPECT_EQ(photometric->text(), QStringLiteral("Photometric Interpretation: MONOCHROME2"));
  EXPECT_EQ(filepath->toPlainText(), file);
  EXPECT_TRUE(filepath->isReadOnly());
  auto* slider = qobject_cast<FrameSlider*>(state.video_slider.data());
  ASSERT_TRUE(slider);
  EXPECT_EQ(slider->slider()->maximum(), 2);
  EXPECT_EQ(slider->tickInterval(), 5);
  const QImage image = shown();
  EXPECT_EQ(image.size(), QSize(64, 48));  // fits: shown pixel for pixel, no overlay
  EXPECT_EQ(qGray(image.pixel(10, 10)), 40);
  EXPECT_EQ(state.current_frame_index, 0);
  EXPECT_TRUE(boxes_seen.boxes.empty());

  slider->setValue(2);
  // The slider's drawing arrives from a worker, so settle runs before the image is read.
  settle();
  EXPECT_EQ(qGray(shown().pixel(10, 10)), 140);
  EXPECT_EQ(state.current_frame_index, 2);
}

// Both previews are begun before either runs, making b the active one; in both finishing orders
// only b's pane may remain, two frames under frame_2 and one under frame_3, showing 200. The
// second pass starts with the first pass's pane still built.
TEST_F(PreviewPane, TwoPreviewsLeaveOnlyTheSecondPaneWhateverOrderTheyFinish) {
  const QString first = write_dicom(path("first.dcm"), Fixture{.value = [](int, int, int) { return 10; }});
  const QString second = write_dicom(path("second.dcm"), Fixture{.value = [](int, int, int) { return 200; }});
  for (bool first_finishes_last : {true, false}) {
    auto a = begin_preview(state, first, QStringLiteral("Selected files"), {}, first, nullptr);
    auto b = begin_preview(state, second, QStringLiteral("Anonymized files"), {}, second, nullptr);
    if (first_finishes_last) {
      preview_file(state, b);
      settle();
      preview_file(state, a);
      settle();
    } else {
      preview_file(state, a);
      preview_file(state, b);
      settle();
    }
    const auto frames = state.frame_2->findChildren<QFrame*>(QString(), Qt::FindDirectChildrenOnly);
    EXPECT_EQ(frames.size(), 2);  // preview_frame and info_frame of the second preview only
    EXPECT_EQ(state.frame_3->findChildren<QFrame*>(QString(), Qt::FindDirectChildrenOnly).size(), 1);
    ASSERT_TRUE(in_info<QPlainTextEdit>("filepath_label"));
    EXPECT_EQ(in_info<QPlainTextEdit>("filepath_label")->toPlainText(), second);
    EXPECT_EQ(qGray(shown().pixel(1, 1)), 200);
    EXPECT_EQ(state.active_preview, b);
  }
}

// start_preview runs on real workers; four previews started back to back must end with only the
// last one shown, whose samples are 30 * 4 = 120.
TEST_F(PreviewPane, PreviewsOnRealWorkersInQuickSuccession) {
  std::vector<QString> files;
  for (int i = 0; i < 4; ++i) {
    files.push_back(write_dicom(path(QStringLiteral("f%1.dcm").arg(i)),
                                Fixture{.frames = 3, .value = [i](int, int, int) { return 30 * (i + 1); }}));
  }
  for (const QString& file : files)
    start_preview(state, file, QStringLiteral("Selected files"), {}, file, nullptr);
  settle();
  EXPECT_EQ(state.frame_2->findChildren<QFrame*>(QString(), Qt::FindDirectChildrenOnly).size(), 2);
  ASSERT_TRUE(in_info<QPlainTextEdit>("filepath_label"));
  EXPECT_EQ(in_info<QPlainTextEdit>("filepath_label")->toPlainText(), files.back());
  EXPECT_EQ(qGray(shown().pixel(3, 3)), 120);
  EXPECT_TRUE(boxes_seen.boxes.empty());
}

// Steps already handed over but not yet run must do nothing once clear_preview has come in
// between: no frames, no ds, and the preview marked cancelled.
TEST_F(PreviewPane, ClearPreviewDuringARunningPreviewDropsItsSteps) {
  const QString file = write_dicom(path("a.dcm"), Fixture{});
  auto ps = begin_preview(state, file, QStringLiteral("Ordered files"), {}, file, ordered);
  preview_file(state, ps);  // every step handed over, none run yet
  clear_preview(state);     // a batch ends meanwhile
  pump();
  EXPECT_FALSE(state.preview_frame);
  EXPECT_FALSE(state.info_frame);
  EXPECT_FALSE(state.tags_tree_frame);
  EXPECT_FALSE(state.ds);  // the data set of a dropped preview never becomes ds
  EXPECT_TRUE(state.frame_2->findChildren<QFrame*>(QString(), Qt::FindDirectChildrenOnly).isEmpty());
  EXPECT_TRUE(ps->cancelled);

  // A built pane is closed; closing again, or before any preview, does nothing harmful.
  preview(file, QStringLiteral("Selected files"));
  ASSERT_TRUE(state.preview_frame);
  clear_preview(state);
  clear_preview(state);
  EXPECT_FALSE(state.preview_frame);
  EXPECT_TRUE(state.ds);  // ds and current_frame_index survive the pane
  // A state that never previewed: clear_preview finds no frames and leaves tree_flag at 0.
  AppState fresh;
  clear_preview(fresh);
  EXPECT_EQ(fresh.tree_flag, 0);
}

// Without pixel data the pane holds only the "No image data found" label, with no slider, image
// label or image info box, but the tags tree is still built.
TEST_F(PreviewPane, FileWithoutPixelData) {
  const QString file = write_dicom(path("nopix.dcm"), Fixture{.pixel_data = false});
  preview(file, QStringLiteral("Selected files"));
  ASSERT_TRUE(state.preview_frame);
  auto labels = state.preview_frame->findChildren<QLabel*>();
  ASSERT_EQ(labels.size(), 1);
  EXPECT_EQ(labels[0]->text(), QStringLiteral("No image data found"));
  EXPECT_FALSE(state.video_slider);
  EXPECT_FALSE(state.img_label);
  EXPECT_FALSE(in_info<QGroupBox>("image_info_frame"));
  EXPECT_TRUE(state.tags_tree_frame);
  // A double-click on the frame has nothing to plot.
  QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                  Qt::NoModifier);
  // Sent to the preview frame itself, as there is no image label; no plot window may open and no
  // box appear.
  QCoreApplication::sendEvent(state.preview_frame, &dbl);
  EXPECT_FALSE(state.plot_window);
  EXPECT_TRUE(boxes_seen.boxes.empty());
}

// Four unreadable files, each previewed right after a good one: a missing path, 300 bytes of 'x',
// a file cut inside its pixel data and one without Rows. Each must remove the good pane, show no
// box and leave the good file's ds in place.
TEST_F(PreviewPane, UnreadableFilesEndThePreviewSilently) {
  const QString good = write_dicom(path("good.dcm"), Fixture{});
  const QString no_rows = write_dicom(path("norows.dcm"), Fixture{.with_rows = false});
  QFile junk(path("junk.dcm"));
  ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
  junk.write(QByteArray(300, 'x'));
  junk.close();
  // A file cut inside its pixel data.
  const QString cut = write_dicom(path("cut.dcm"), Fixture{.frames = 2});
  QFile cut_file(cut);
  // Pixel data is the last element written, so dropping the final 100 bytes cuts into the second
  // frame.
  ASSERT_TRUE(cut_file.resize(cut_file.size() - 100));
  for (const QString& bad : {path("vanished.dcm"), path("junk.dcm"), cut, no_rows}) {
    preview(good, QStringLiteral("Selected files"));
    auto previous_ds = state.ds;
    ASSERT_TRUE(state.preview_frame);
    preview(bad, QStringLiteral("Selected files"));
    EXPECT_FALSE(state.preview_frame) << bad.toStdString();
    EXPECT_FALSE(state.info_frame);
    EXPECT_EQ(state.ds, previous_ds);
  }
  EXPECT_TRUE(boxes_seen.boxes.empty());
}

// Without Bits Stored one error box appears after the slider, image label and image info box are
// built; the dimension line and frame 0 are missing, yet a slider move draws frame 1 without a
// second box.
TEST_F(PreviewPane, MissingBitsStoredShowsTheErrorAndKeepsWhatWasBuilt) {
  const QString file = write_dicom(path("nobits.dcm"), Fixture{.frames = 2, .with_bits_stored = false});
  preview(file, QStringLiteral("Selected files"));
  ASSERT_EQ(boxes_seen.boxes.size(), 1u);
  EXPECT_EQ(boxes_seen.boxes[0].title, QStringLiteral("Error"));
  EXPECT_TRUE(
      boxes_seen.boxes[0].text.startsWith(QStringLiteral("An error occurred while displaying the image: ")));
  EXPECT_TRUE(state.video_slider);
  ASSERT_TRUE(state.img_label);
  EXPECT_TRUE(state.img_label->pixmap().isNull());  // frame 0 not drawn
  EXPECT_TRUE(in_info<QGroupBox>("image_info_frame"));
  EXPECT_FALSE(in_info<QLabel>("dimension_label"));
  // The slider still draws frames when moved.
  qobject_cast<FrameSlider*>(state.video_slider.data())->setValue(1);
  settle();
  EXPECT_FALSE(state.img_label->pixmap().isNull());
  EXPECT_EQ(boxes_seen.boxes.size(), 1u);
}

// Here the dimension line is already in place when the error comes, and the photometric line never
// is.
TEST_F(PreviewPane, MissingPhotometricInterpretationKeepsTheFirstInfoLine) {
  const QString file = write_dicom(path("nophoto.dcm"), Fixture{.with_photometric = false});
  preview(file, QStringLiteral("Selected files"));
  ASSERT_EQ(boxes_seen.boxes.size(), 1u);
  EXPECT_EQ(boxes_seen.boxes[0].title, QStringLiteral("Error"));
  EXPECT_TRUE(
      boxes_seen.boxes[0].text.startsWith(QStringLiteral("An error occurred while displaying the image: ")));
  ASSERT_TRUE(in_info<QLabel>("dimension_label"));
  EXPECT_FALSE(in_info<QLabel>("p_interpretation_label"));
  ASSERT_TRUE(state.img_label);
  EXPECT_TRUE(state.img_label->pixmap().isNull());
}

TEST_F(PreviewPane, FramesMissingFromThePixelDataShowTheDisplayError) {
  // Number of Frames promises three frames, the pixel data holds two.
  const QString file = write_dicom(path("short.dcm"), Fixture{.frames = 2, .number_of_frames = "3"});
  preview(file, QStringLiteral("Selected files"));
  ASSERT_EQ(boxes_seen.boxes.size(), 1u);
  EXPECT_TRUE(
      boxes_seen.boxes[0].text.startsWith(QStringLiteral("An error occurred while displaying the image: ")));
  ASSERT_TRUE(in_info<QLabel>("dimension_label"));
  // The dimension line reports the written count, 3, not the number of frames actually stored.
  EXPECT_TRUE(in_info<QLabel>("dimension_label")->text().endsWith(QStringLiteral("Number of Frames: 3")));
  EXPECT_TRUE(state.img_label->pixmap().isNull());
  // Moving the slider fails quietly as well.
  qobject_cast<FrameSlider*>(state.video_slider.data())->setValue(2);
  settle();
  EXPECT_EQ(boxes_seen.boxes.size(), 1u);
}

TEST_F(PreviewPane, NumberOfFramesThePixelDataDoesNotHoldGivesOneFrameAndTheDisplayError) {
  // Two frames of pixel data; a slider of two thousand million ticks would never finish drawing.
  for (const char* count : {"2147483647", "2147483648", "4294967297", "1"}) {
    SCOPED_TRACE(count);
    boxes_seen.boxes.clear();
    // The same file name on each pass, so each write replaces the file of the pass before.
    const QString file =
        write_dicom(path(QStringLiteral("count.dcm")), Fixture{.frames = 2, .number_of_frames = count});
    preview(file, QStringLiteral("Selected files"));
    ASSERT_EQ(boxes_seen.boxes.size(), 1u);
    EXPECT_TRUE(boxes_seen.boxes[0].text.startsWith(
        QStringLiteral("An error occurred while displaying the image: ")));
    auto* slider = qobject_cast<FrameSlider*>(state.video_slider.data());
    ASSERT_TRUE(slider);
    EXPECT_EQ(slider->slider()->maximum(), 0);
    EXPECT_FALSE(slider->grab().isNull());
  }
}

TEST_F(PreviewPane, PaletteFileShowsItsColours) {
  const QString file = write_dicom(path("palette.dcm"), Fixture{.palette = true});
  preview(file, QStringLiteral("Selected files"));
  ASSERT_TRUE(boxes_seen.boxes.empty()) << boxes_seen.boxes[0].text.toStdString();
  // Sample 40 through the fixture's tables gives red 40, green 0 and blue 255 - 40 = 215.
  EXPECT_EQ(shown().pixelColor(3, 3), QColor(40, 0, 215));
  EXPECT_EQ(in_info<QLabel>("p_interpretation_label")->text(),
            QStringLiteral("Photometric Interpretation: PALETTE COLOR"));
  QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(3, 3), QPointF(3, 3), Qt::LeftButton, Qt::LeftButton,
                  Qt::NoModifier);
  // The plot window must show the same palette colours as the pane.
  QCoreApplication::sendEvent(state.img_label, &dbl);
  auto* window = qobject_cast<PlotWindow*>(state.plot_window.data());
  ASSERT_TRUE(window);
  EXPECT_EQ(window->picture().pixelColor(3, 3), QColor(40, 0, 215));
  window->close();
  pump();
}

TEST_F(PreviewPane, SixteenBitSamplesShowTheirLowByte) {
  // Columns 0 to 31 hold 256 (0x100) and the rest 511 (0x1FF); the pane keeps the low bytes 0 and
  // 255, so the left half is black and the right half white.
  Fixture fx{.bits = 16, .value = [](int, int x, int) { return x < 32 ? 256 : 511; }};
  const QString file = write_dicom(path("u16.dcm"), fx);
  preview(file, QStringLiteral("Selected files"));
  ASSERT_TRUE(boxes_seen.boxes.empty()) << boxes_seen.boxes[0].text.toStdString();
  EXPECT_EQ(qGray(shown().pixel(5, 5)), 0);
  EXPECT_EQ(qGray(shown().pixel(40, 5)), 255);
  // The plot shows the samples as decoded: both lie above 255, so both are white.
  const QImage plotted = plot_picture(state.ds->decode_frame(0));
  EXPECT_EQ(qGray(plotted.pixel(5, 5)), 255);
  EXPECT_EQ(qGray(plotted.pixel(40, 5)), 255);
}

// Only frames 0 and 1 exist, so index 2 throws; the index is stored before the throw, while the
// label keeps the earlier picture.
TEST_F(PreviewPane, IndexPastTheLastFrameFailsAndKeepsTheImage) {
  const QString file = write_dicom(path("a.dcm"), Fixture{.frames = 2});
  preview(file, QStringLiteral("Selected files"));
  const QImage before = shown();
  EXPECT_THROW(update_image(state, 2), std::exception);
  EXPECT_EQ(state.current_frame_index, 2);
  EXPECT_EQ(shown(), before);
}

// Holds the data set's lock on a thread of its own until release(): every decode waits meanwhile,
// as it would behind a slow frame.
class HeldDataset {
 public:
  // The constructor returns only once the thread is inside with_dataset, so everything the test
  // does next happens while the lock is held.
  explicit HeldDataset(std::shared_ptr<SharedDataset> ds)
      : thread_([this, ds] {
          ds->with_dataset([this](DcmItem&) {
            held_.set_value();
            // The lock is kept until release() fulfils the second promise.
            release_.get_future().wait();
          });
        }) {
    held_.get_future().wait();
  }
  // Releases first so the thread can leave with_dataset, then joins it; thread_ is declared after
  // both promises, so they exist before the thread starts.
  ~HeldDataset() {
    release();
    thread_.join();
  }
  void release() {
    // released_ keeps a second call, such as the destructor's after an explicit release, from
    // setting the promise twice, which std::promise rejects with an exception.
    if (!released_) release_.set_value();
    released_ = true;
  }

 private:
  std::promise<void> held_, release_;
  bool released_ = false;
  std::thread thread_;
};

TEST_F(PreviewPane, FramesAreDecodedOnAWorkerAndHandedToTheWindow) {
  const QString file = write_dicom(path("clip.dcm"), Fixture{.frames = 3});
  QStringList lines;
  // section(" - ", 2) drops the first two fields of each console line and keeps the message, so
  // the read message can be counted.
  set_console_sink(root.get(),
                   [&lines](const QString& line) { lines << line.section(QStringLiteral(" - "), 2); });
  auto ps = begin_preview(state, file, QStringLiteral("Selected files"), {}, file, nullptr);
  preview_file(state, ps);
  pump();  // every step ran; frame 0 comes from the worker
  settle();
  EXPECT_EQ(qGray(shown().pixel(1, 1)), 40);
  // The read message appears exactly once in the whole preview.
  EXPECT_EQ(lines.count(QStringLiteral("DICOM file readed")), 1);

  // A slider move while the decode is held up: the window goes on answering, the label keeps
  // frame 0, and the index is the new one at once.
  auto* slider = qobject_cast<FrameSlider*>(state.video_slider.data());
  ASSERT_TRUE(slider);
  {
    HeldDataset held(state.ds);
    slider->setValue(1);
    slider->setValue(2);  // replaces the move still waiting
    pump();
    EXPECT_EQ(state.current_frame_index, 2);
    EXPECT_EQ(qGray(shown().pixel(1, 1)), 40);
  }
  settle();
  // Once the hold ends only the move to 2 is drawn, showing 140.
  EXPECT_EQ(qGray(shown().pixel(1, 1)), 140);

  // A synchronous drawing made while a move's drawing is on its way wins over it.
  {
    HeldDataset held(state.ds);
    slider->setValue(1);
    pump();
    held.release();
    // Made after release, while the frame 1 drawing may be done on the worker but not yet handed
    // over; after settle the label must show frame 0's 40, not 90.
    update_image(state, 0);
  }
  settle();
  EXPECT_EQ(qGray(shown().pixel(1, 1)), 40);
  EXPECT_TRUE(boxes_seen.boxes.empty());
  clear_console_sink();
}

TEST_F(PreviewPane, DamagedFrameIsShownWithOneConsoleLine) {
  // Two frames, the second one damaged: a JPEG stream cut short (libjpeg fills in the rest), an RLE
  // segment whose first control byte was changed (the bytes after it are read as other runs, which
  // fill the frame and leave two of its size over).
  fixtures::Image image = fixtures::grey_image(2);
  // The image is redefined as two 64 by 80 frames of one 8-bit sample, so each frame takes 64 * 80
  // = 5120 bytes, the room named in the RLE reason.
  image.rows = 64;
  image.columns = 80;
  image.pixels = fixtures::interleaved(2, image.rows, image.columns, 1, 8);
  const std::size_t frame_bytes = image.pixels.size() / 2;
  struct DamageCase {
    const char* name;
    E_TransferSyntax xfer;
    std::function<std::vector<std::uint8_t>(const std::uint8_t*)> encode;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    const char* reason;
  };
  const DamageCase cases[] = {
      {"jpeg_cut_short", EXS_JPEGProcess1,
       [&](const std::uint8_t* p) { return fixtures::encode_jpeg(p, image.rows, image.columns, 1, 90); },
       [](std::vector<std::uint8_t>& s) { s.resize(s.size() * 6 / 10); }, "Premature end of JPEG file"},
      {"rle_changed_control_byte", EXS_RLELossless,
       [&](const std::uint8_t* p) { return fixtures::encode_rle(p, image.rows, image.columns, 1, 1); },
       [](std::vector<std::uint8_t>& s) { s[64] = 0x00; },
       "RLE segment 1 decodes to 15291 bytes where the frame has room for 5120"},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = fixtures::make_file(image);
    std::vector<std::vector<std::uint8_t>> streams;
    // Each frame is encoded from its own 5120-byte slice.
    for (int f = 0; f < 2; ++f) streams.push_back(c.encode(image.pixels.data() + f * frame_bytes));
    // Only the second stream is damaged: the JPEG case keeps 60 percent of its bytes, and in the
    // RLE case the header fills the first 64 bytes, so s[64] is the first control byte of segment
    // 1.
    c.damage(streams[1]);
    fixtures::put_encapsulated(*file, c.xfer, streams);
    const QString path = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".dcm"));
    ASSERT_TRUE(file->saveFile(path.toStdString().c_str(), c.xfer).good());
    QStringList lines;
    // section(" - ", 1) keeps the level and the message, so the expected line starts with ERROR.
    set_console_sink(root.get(),
                     [&lines](const QString& line) { lines << line.section(QStringLiteral(" - "), 1); });
    preview(path, QStringLiteral("Selected files"));
    auto* slider = qobject_cast<FrameSlider*>(state.video_slider.data());
    ASSERT_TRUE(slider);
    // The damaged frame is drawn twice, with frame 0 between, yet exactly one "damaged" line may
    // appear; it counts frames from 1, so index 1 is named "frame 2".
    for (int position : {1, 0, 1}) {
      slider->setValue(position);
      settle();
    }
    EXPECT_FALSE(shown().isNull());
    EXPECT_EQ(state.current_frame_index, 1);
    EXPECT_TRUE(boxes_seen.boxes.empty());
    EXPECT_EQ(
        lines.filter(QStringLiteral("damaged")),
        QStringList{QStringLiteral("ERROR - preview of ") + path + QStringLiteral(": frame 2 is damaged: ") +
                    QString::fromLatin1(c.reason) + QStringLiteral("; it is shown as far as it decodes")})
        << lines.join(QLatin1Char('\n')).toStdString();
    clear_console_sink();
  }
}

// a's frame 0 drawing is still on its way when b begins, and only b's 200 may show. In the second
// part a's held slider move must be dropped once c replaces the preview, leaving 200 and index 0.
TEST_F(PreviewPane, DrawingsOfAReplacedPreviewAreDropped) {
  const QString first =
      write_dicom(path("first.dcm"), Fixture{.frames = 2, .value = [](int, int, int) { return 10; }});
  const QString second = write_dicom(path("second.dcm"), Fixture{.value = [](int, int, int) { return 200; }});
  // Frame 0 of the first preview is on its way when the second one starts.
  auto a = begin_preview(state, first, QStringLiteral("Selected files"), {}, first, nullptr);
  preview_file(state, a);
  pump();
  auto b = begin_preview(state, second, QStringLiteral("Selected files"), {}, second, nullptr);
  preview_file(state, b);
  settle();
  EXPECT_EQ(qGray(shown().pixel(1, 1)), 200);
  EXPECT_TRUE(boxes_seen.boxes.empty());

  // A slider move of the first preview held up until the second one shows its frame 0.
  preview(first, QStringLiteral("Selected files"));
  auto* slider = qobject_cast<FrameSlider*>(state.video_slider.data());
  ASSERT_TRUE(slider);
  {
    HeldDataset held(state.ds);
    slider->setValue(1);
    pump();
    auto c = begin_preview(state, second, QStringLiteral("Selected files"), {}, second, nullptr);
    preview_file(state, c);
    // c's frame 0 comes from a worker, so events are pumped until the label has a picture, for at
    // most 10 seconds.
    QElapsedTimer waited;
    waited.start();
    while (shown().isNull() && waited.elapsed() < 10000) pump();
    EXPECT_EQ(qGray(shown().pixel(1, 1)), 200);
  }
  settle();
  EXPECT_EQ(qGray(shown().pixel(1, 1)), 200);
  EXPECT_EQ(state.current_frame_index, 0);
  EXPECT_TRUE(boxes_seen.boxes.empty());
}

TEST(FrameSliderTicks, HugeFrameCountsPaintAndReturn) {
  // Counts a damaged file can claim; the slider keeps a range it can show.
  for (long frames : {2147483647L, std::numeric_limits<long>::max()}) {
    // Rendering must return for counts at and far beyond the largest int, and the slider keeps a
    // maximum above a million.
    FrameSlider slider(frames);
    slider.resize(600, slider.sizeHint().height());
    QImage picture(slider.size(), QImage::Format_ARGB32);
    slider.render(&picture);
    EXPECT_GT(slider.slider()->maximum(), 1000000);
  }
  // A scale up to the largest int: the tick counter must not overflow.
  FrameSlider slider(10);
  slider.slider()->setRange(0, std::numeric_limits<int>::max());
  slider.resize(600, slider.sizeHint().height());
  QImage picture(slider.size(), QImage::Format_ARGB32);
  slider.render(&picture);
}

// The rectangle read from the row when the pane is built is drawn green, and a slider move keeps
// drawing it, even after the row is zeroed and an undrawable edit has disabled Apply and drawn a
// red cross at the centre (32, 24) of the 64 by 48 frame; the move enables Apply again.
TEST_F(PreviewPane, SliderOfAnOrderedClipDrawsTheRectangleOfBuildTime) {
  const QString file = write_dicom(path("clip.dcm"), Fixture{.frames = 3});
  auto* row =
      new QTreeWidgetItem(ordered, QStringList{"clip.dcm", file, "tagA", "10", "10", "40", "30", "3", "1"});
  ordered->setCurrentItem(row);
  auto* apply = new QPushButton(QStringLiteral("Apply"), state.frame_2);
  state.crop_values_apply_btn = apply;
  preview(file, QStringLiteral("Ordered files"), ordered);
  apply = state.crop_values_apply_btn.data();  // the crop editor's own "Apply"
  const QColor green(0, 128, 0);
  EXPECT_EQ(shown().pixelColor(10, 10), green);
  EXPECT_EQ(shown().pixelColor(40, 30), green);
  EXPECT_TRUE(apply->isEnabled());

  // The row changes after the pane was built (an edit, "Apply" with other values, ...).
  for (int i = 3; i <= 6; ++i) row->setText(i, QStringLiteral("0"));
  row->setText(8, QStringLiteral("0"));
  update_image_with_crop_area(state, 0, "a", "0", "5", "5", 0);  // an edit that cannot be drawn
  EXPECT_FALSE(apply->isEnabled());
  EXPECT_EQ(shown().pixelColor(32, 24), QColor(255, 0, 0));  // the cross at the centre

  qobject_cast<FrameSlider*>(state.video_slider.data())->setValue(2);
  settle();
  EXPECT_EQ(state.current_frame_index, 2);
  EXPECT_EQ(shown().pixelColor(10, 10), green);
  EXPECT_EQ(shown().pixelColor(40, 30), green);
  EXPECT_EQ(qGray(shown().pixel(25, 20)), 140);  // frame 2's own samples inside
  EXPECT_TRUE(apply->isEnabled());
}

// A row whose rectangle values are all zero makes the worker propose one; on the uniform frame
// that is the whole frame, so crop_x_end is the column count, 64.
TEST_F(PreviewPane, OrderedRowWithoutRectangleKeepsTheProposalAndItsColour) {
  const QString file = write_dicom(path("one.dcm"), Fixture{});
  auto* row =
      new QTreeWidgetItem(ordered, QStringList{"one.dcm", file, "none", "0", "00", "0", "0", "1", "1"});
  ordered->setCurrentItem(row);
  auto ps =
      begin_preview(state, file, QStringLiteral("Ordered files"), QStringLiteral("none"), file, ordered);
  preview_file(state, ps);
  settle();
  // The worker's proposal, detected on the uniform frame: the whole frame; applied 1 draws it green.
  EXPECT_EQ(ps->crop_x_end, QStringLiteral("64"));
  EXPECT_EQ(shown().pixelColor(0, 0), QColor(0, 128, 0));
  EXPECT_EQ(ps->applied_value, 1);
}

// Frame 1 of a selected clip is plain grey 90 after a slider move, and an Apply button that was
// disabled stays disabled.
TEST_F(PreviewPane, SelectedClipSliderDrawsWithoutOverlay) {
  const QString file = write_dicom(path("clip.dcm"), Fixture{.frames = 2});
  auto* apply = new QPushButton(QStringLiteral("Apply"), state.frame_2);
  apply->setEnabled(false);
  state.crop_values_apply_btn = apply;
  preview(file, QStringLiteral("Selected files"));
  qobject_cast<FrameSlider*>(state.video_slider.data())->setValue(1);
  settle();
  EXPECT_EQ(qGray(shown().pixel(0, 0)), 90);
  EXPECT_EQ(shown().pixelColor(0, 0), QColor(90, 90, 90));
  EXPECT_FALSE(apply->isEnabled());  // left alone
}

// Plots frame 1 after the slider move, without the ordered row's rectangle. Clearing the window's
// frame empties its title, so the later checks tell whether a double-click plotted again: a
// right-button one must not, a left-button one on the preview frame must, in the same window.
TEST_F(PreviewPane, DoubleClickPlotsTheCurrentFrameInOneReusedWindow) {
  const QString file = write_dicom(path("clip.dcm"), Fixture{.frames = 2});
  auto* row =
      new QTreeWidgetItem(ordered, QStringList{"clip.dcm", file, "none", "1", "1", "20", "20", "2", "1"});
  ordered->setCurrentItem(row);
  preview(file, QStringLiteral("Ordered files"), ordered);
  qobject_cast<FrameSlider*>(state.video_slider.data())->setValue(1);
  settle();
  QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(3, 3), QPointF(3, 3), Qt::LeftButton, Qt::LeftButton,
                  Qt::NoModifier);
  QCoreApplication::sendEvent(state.img_label, &dbl);
  auto* window = qobject_cast<PlotWindow*>(state.plot_window.data());
  ASSERT_TRUE(window);
  EXPECT_EQ(window->title(), QStringLiteral("DICOM image from Ordered files"));
  EXPECT_EQ(qGray(window->picture().pixel(1, 1)), 90);  // frame 1, without the rectangle
  EXPECT_EQ(window->picture().pixelColor(1, 1), QColor(90, 90, 90));

  window->set_frame(QImage(), QString());
  // Only the left button's double-click plots.
  QMouseEvent right(QEvent::MouseButtonDblClick, QPointF(3, 3), QPointF(3, 3), Qt::RightButton,
                    Qt::RightButton, Qt::NoModifier);
  QCoreApplication::sendEvent(state.preview_frame, &right);
  EXPECT_TRUE(window->title().isEmpty());
  QCoreApplication::sendEvent(state.preview_frame, &dbl);
  EXPECT_EQ(state.plot_window.data(), window);  // reused while open
  EXPECT_EQ(window->title(), QStringLiteral("DICOM image from Ordered files"));
  clear_preview(state);
  EXPECT_TRUE(state.plot_window);  // closing the pane leaves the plot open
  window->close();
  pump();
}

// Walks preview_selected_file and OnDoubleClick through missing and present focused rows. With an
// empty stage argument the stage comes from the tree itself, and an ordered row gives its column-2
// tag, cardio, which the fixture's tag_values list knows.
TEST_F(PreviewPane, DispatchTakesTheFocusedRow) {
  const QString file = write_dicom(path("a.dcm"), Fixture{});
  // No focused row: the title changes, then the warning.
  preview_selected_file(state, selected, QStringLiteral("Selected files"));
  EXPECT_EQ(state.frame_2->title(), QStringLiteral("Image preview from Selected files"));
  ASSERT_EQ(boxes_seen.boxes.size(), 1u);
  EXPECT_EQ(boxes_seen.boxes[0].title, QStringLiteral("Warning"));
  EXPECT_EQ(boxes_seen.boxes[0].text, QStringLiteral("Please select a file to preview."));
  EXPECT_FALSE(state.active_preview);

  // A double-click without a focused row does nothing, not even the title.
  OnDoubleClick(state, ordered, QStringLiteral("Ordered files"));
  EXPECT_EQ(state.frame_2->title(), QStringLiteral("Image preview from Selected files"));
  EXPECT_EQ(boxes_seen.boxes.size(), 1u);

  auto* sel_row = new QTreeWidgetItem(selected, QStringList{"a.dcm", file});
  selected->setCurrentItem(sel_row);
  OnDoubleClick(state, selected, QString());
  ASSERT_TRUE(state.active_preview);
  EXPECT_EQ(state.active_preview->source_stage, QStringLiteral("Selected files"));
  EXPECT_EQ(state.active_preview->tag_value, QString());
  EXPECT_EQ(state.active_preview->file_path, file);

  auto* ord_row =
      new QTreeWidgetItem(ordered, QStringList{"a.dcm", file, "cardio", "0", "0", "0", "0", "1", "0"});
  ordered->setCurrentItem(ord_row);
  OnDoubleClick(state, ordered, QString());
  EXPECT_EQ(state.active_preview->source_stage, QStringLiteral("Ordered files"));
  EXPECT_EQ(state.active_preview->tag_value, QStringLiteral("cardio"));
  EXPECT_EQ(state.frame_2->title(), QStringLiteral("Image preview from Ordered files"));
  // Once the workers finish the image label exists, and no second box has appeared.
  settle();
  EXPECT_TRUE(state.img_label);
  EXPECT_EQ(boxes_seen.boxes.size(), 1u);
}

}  // namespace
}  // namespace sonobrix::preview
