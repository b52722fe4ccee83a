// The crop editor of an ordered file's preview, driven through a real preview: the proposal it
// starts with, edits and their redraws, "Apply" for one row or all rows of a kind, "Auto", and
// "+ to settings" with the rewrite of settings.ini.
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QPixmap>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <memory>

#include "core/app_state.h"
#include "core/logging.h"
#include "core/settings.h"
#include "core/workers.h"
#include "dicom/codecs.h"
#include "preview/crop_editor.h"
#include "preview/device_registration.h"
#include "preview/preview_pane.h"
#include "preview/preview_state.h"
#include "preview_test_window.h"
#include "support/recording_dialogs.h"

namespace sonobrix::preview {
namespace {

// Describes one clip for write_clip: its frame count, an optional device serial (none is written
// when null), and whether pixel data is stored at all.
struct Clip {
  int frames = 1;
  const char* serial = nullptr;
  bool pixels = true;
};

// 64 x 48 grey frames, black but for a bright box at (8, 6)-(40, 30).
QString write_clip(const QString& path, const Clip& c) {
  // Builds an 8-bit monochrome ultrasound multi-frame data set and saves it with explicit
  // little-endian transfer syntax. A failed save fails the test but still returns the path.
  DcmFileFormat file;
  DcmDataset* ds = file.getDataset();
  char uid[100];
  ds->putAndInsertString(DCM_SOPClassUID, UID_UltrasoundMultiframeImageStorage);
  // dcmGenerateUniqueIdentifier fills the local buffer, so each written file gets its own SOP
  // Instance UID.
  ds->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid));
  if (c.serial) ds->putAndInsertString(DCM_DeviceSerialNumber, c.serial);
  ds->putAndInsertUint16(DCM_Rows, 48);
  ds->putAndInsertUint16(DCM_Columns, 64);
  ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
  ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
  ds->putAndInsertUint16(DCM_BitsAllocated, 8);
  ds->putAndInsertUint16(DCM_BitsStored, 8);
  ds->putAndInsertUint16(DCM_HighBit, 7);
  ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
  ds->putAndInsertString(DCM_NumberOfFrames, std::to_string(c.frames).c_str());
  // The pixel buffer is built even when pixels is false. Every frame holds the same box, valued
  // 120, spanning x 8..39 and y 6..29, which detection reports as (8, 6, 40, 30).
  std::vector<Uint8> px(static_cast<std::size_t>(c.frames) * 48 * 64, 0);
  for (int f = 0; f < c.frames; ++f)
    for (int y = 6; y < 30; ++y)
      for (int x = 8; x < 40; ++x) px[(static_cast<std::size_t>(f) * 48 + y) * 64 + x] = 120;
  // Without pixels the Pixel Data element is absent, so crop detection fails and the editor falls
  // back to the empty rectangle with the "Read crop area" box.
  if (c.pixels) ds->putAndInsertUint8Array(DCM_PixelData, px.data(), static_cast<unsigned long>(px.size()));
  EXPECT_TRUE(file.saveFile(path.toStdString().c_str(), EXS_LittleEndianExplicit).good());
  return path;
}

using test_support::pump;
using test_support::settle;

// Colours compared against the preview: red marks a rectangle not yet applied, green an applied
// one, and light green the background of an applied row.
const QColor kRed(255, 0, 0), kGreen(0, 128, 0), kLightGreen(0x90, 0xEE, 0x90);

class CropEditorTest : public ::testing::Test {
 protected:
  // Each test gets a fresh preview window, a settings file path inside the temporary directory,
  // and a configuration whose single device entry maps one serial to the rectangle (2, 3, 50, 40).
  void SetUp() override {
    dicom::register_codecs();
    root = test_support::make_preview_window(state);
    ordered = state.ordered_files_treeview;
    state.settings_file_path = dir.filePath(QStringLiteral("settings.ini"));
    // A readable tag label list, so that the tag selector shows no box of its own.
    state.config.read_text(
        QStringLiteral("[devices]\ndevice0 = [379046942],[2,3,50,40],[4,5,60,44]\n[tag_values]\ntag_values = "
                       "(\"none\",)\n"));
    // Console lines are recorded from the third " - "-separated field onward, so the tests compare
    // only the message part.
    set_console_sink(root.get(),
                     [this](const QString& line) { console << line.section(QStringLiteral(" - "), 2); });
  }
  // The console sink is cleared first, so no logged line reaches this fixture while background
  // workers finish. Pumping the event loop then runs any events they queued.
  void TearDown() override {
    clear_console_sink();
    wait_for_workers();
    pump();
  }

  // A row's columns are name, file path, tag value, the four crop texts (3 to 6), the frame count
  // (7) and the applied flag (8). The defaults give an unapplied, all-zero rectangle.
  QTreeWidgetItem* add_row(const QString& name, const Clip& c, QStringList crop = {"0", "0", "0", "0"},
                           const QString& applied = QStringLiteral("0")) {
    const QString file = write_clip(dir.filePath(name), c);
    return new QTreeWidgetItem(
        ordered, QStringList{name, file, "none"} + crop + QStringList{QString::number(c.frames), applied});
  }

  // Opens the row's file in the preview as a file of the ordered list, lets pending work settle,
  // and returns the crop editor inside the info frame, or null when no info frame exists.
  CropEditor* preview(QTreeWidgetItem* row) {
    const QString file = row->text(1);
    auto ps = begin_preview(state, file, QStringLiteral("Ordered files"), row->text(2), file, ordered);
    preview_file(state, ps);
    settle();
    return state.info_frame ? state.info_frame->findChild<CropEditor*>() : nullptr;
  }

  // An empty image stands for "no image label", so pixel checks on it fail rather than crash.
  QImage shown() const { return state.img_label ? state.img_label->pixmap().toImage() : QImage(); }
  // Returns the four crop texts plus the applied flag, skipping the frame count in column 7.
  static QStringList crop_of(const QTreeWidgetItem* row) {
    return {row->text(3), row->text(4), row->text(5), row->text(6), row->text(8)};
  }

  // The temporary directory holds the clips and settings.ini and is removed with the fixture.
  QTemporaryDir dir;
  AppState state;
  std::unique_ptr<QMainWindow> root;
  QTreeWidget* ordered = nullptr;
  // Collects the message boxes shown during the test (title, text, kind). Its yes_no_answers
  // supply the replies to questions.
  test_support::RecordingDialogs boxes;
  QStringList console;
};

// The proposal comes from the settings when the serial is known, from detection otherwise, and
// from the row itself when it already has a rectangle. The spin box maxima follow the frame's
// columns (64) and rows (48).
TEST_F(CropEditorTest, StartsWithTheProposalOrTheRowsOwnRectangle) {
  // A known device: its rectangle, "+ to settings" disabled.
  CropEditor* editor = preview(add_row("known.dcm", {.serial = "379046942"}));
  ASSERT_TRUE(editor);
  EXPECT_EQ(editor->crop_values(), (std::array<QString, 4>{"2", "3", "50", "40"}));
  EXPECT_FALSE(editor->add_button()->isEnabled());
  EXPECT_EQ(state.crop_values_apply_btn.data(), editor->apply_button());
  EXPECT_FALSE(editor->apply_to_all_box()->isChecked());
  EXPECT_EQ(editor->spin_box(0)->maximum(), 64);
  EXPECT_EQ(editor->spin_box(1)->maximum(), 48);
  EXPECT_EQ(shown().pixelColor(2, 3), kRed);  // not applied yet
  EXPECT_TRUE(boxes.boxes.empty());

  // An unknown device: the detection, "+ to settings" offered.
  editor = preview(add_row("unknown.dcm", {.serial = "1"}));
  EXPECT_EQ(editor->crop_values(), (std::array<QString, 4>{"8", "6", "40", "30"}));
  EXPECT_TRUE(editor->add_button()->isEnabled());
  EXPECT_TRUE(console.contains(QStringLiteral("Autocrop applied for ID: 1, Crop area: (8, 6, 40, 30)")));

  // A row with a rectangle of its own keeps it as written, and its applied colour.
  editor = preview(add_row("own.dcm", {.serial = "379046942"}, {"0", "0", "0", "05"}, "1"));
  // Texts such as "05" are kept exactly as written, not normalised to numbers.
  EXPECT_EQ(editor->crop_values(), (std::array<QString, 4>{"0", "0", "0", "05"}));
  EXPECT_EQ(shown().pixelColor(0, 0), kGreen);
  EXPECT_TRUE(console.contains(QStringLiteral("Found identifier: 379046942, Crop area: [2, 3, 50, 40]")));

  // A settings store without devices: the box, and still a proposal.
  state.config.read_text(QStringLiteral("[settings]\n[tag_values]\ntag_values = (\"none\",)\n"));
  editor = preview(add_row("nodevices.dcm", {.serial = "379046942"}));
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Read crop area"));
  EXPECT_EQ(editor->crop_values(), (std::array<QString, 4>{"8", "6", "40", "30"}));
  EXPECT_TRUE(editor->add_button()->isEnabled());
}

// Each edit redraws at once. A text that is not a number, or an empty text, disables Apply and
// draws a red cross at the frame centre: 64 / 2 = 32 and 48 / 2 = 24.
TEST_F(CropEditorTest, EditsRedrawInRedAndTextsThatAreNoNumberDisableApply) {
  CropEditor* editor = preview(add_row("a.dcm", {.serial = "1"}));
  ASSERT_TRUE(editor);
  editor->spin_box(0)->set_text_value(QStringLiteral("12"));
  EXPECT_EQ(shown().pixelColor(12, 6), kRed);
  EXPECT_TRUE(editor->apply_button()->isEnabled());
  editor->spin_box(2)->set_text_value(QStringLiteral("x"));
  EXPECT_FALSE(editor->apply_button()->isEnabled());
  EXPECT_EQ(shown().pixelColor(32, 24), kRed);  // the cross at the centre
  editor->spin_box(2)->set_text_value(QString());
  EXPECT_FALSE(editor->apply_button()->isEnabled());
  editor->spin_box(2)->set_text_value(QStringLiteral("40"));
  EXPECT_TRUE(editor->apply_button()->isEnabled());
  EXPECT_TRUE(boxes.boxes.empty());

  // Any other failure of the redraw is shown, and the editor stays usable.
  state.ds.reset();
  editor->spin_box(0)->set_text_value(QStringLiteral("13"));
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Error"));
  EXPECT_EQ(editor->spin_box(0)->text_value(), QStringLiteral("13"));
}

// With no pixel data there is no frame size, so all spin box maxima are 0 and the rectangle is all
// zeros.
TEST_F(CropEditorTest, FileWithoutPixelDataGetsTheEmptyRectangleAndTheBox) {
  CropEditor* editor = preview(add_row("nopixels.dcm", {.pixels = false}));
  ASSERT_TRUE(editor);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Read crop area"));
  EXPECT_EQ(editor->crop_values(), (std::array<QString, 4>{"0", "0", "0", "0"}));
  EXPECT_EQ(editor->spin_box(0)->maximum(), 0);
  EXPECT_EQ(editor->spin_box(3)->maximum(), 0);
  EXPECT_TRUE(editor->add_button()->isEnabled());
}

// stepped_crop_text parses the trimmed text as a number, treating a non-number as 0. It adds the
// steps and clamps to the bounds. For example, "0120" parses as 120, minus 1 gives 119, clamped to
// 64; "-3" plus 1 gives -2, clamped to 0.
TEST(CropSpinBoxSteps, ArrowsStopAtTheBoundsAndKeepTypedText) {
  struct Case {
    QString text;
    int steps;
    QString expected;
  };
  const Case cases[] = {{"5", 1, "6"},    {"5", -1, "4"},  {"0", -1, "0"}, {"64", 1, "64"},
                        {"900", 1, "64"}, {"abc", 1, "0"}, {"", -1, "0"},  {"0120", -1, "64"},
                        {" 7 ", 1, "8"},  {"-3", 1, "0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    EXPECT_EQ(stepped_crop_text(c.text, c.steps, 0, 64), c.expected);
  }
  // A typed value beyond the maximum stays as typed until an arrow step clamps it.
  CropSpinBox box(0, 64);
  box.set_text_value(QStringLiteral("0120"));  // typed beyond the bound: kept as typed
  EXPECT_EQ(box.text_value(), QStringLiteral("0120"));
  box.stepBy(1);
  EXPECT_EQ(box.text_value(), QStringLiteral("64"));
}

// Apply copies the editor texts as typed ("0012" stays "0012") into the current row only, and sets
// its applied flag. The tag and frame columns are left alone, and the rectangle is redrawn in
// green.
TEST_F(CropEditorTest, ApplyStoresTheTextsInTheRowAndDrawsGreen) {
  QTreeWidgetItem* row = add_row("a.dcm", {.serial = "1"});
  QTreeWidgetItem* other = add_row("b.dcm", {.serial = "1"});
  CropEditor* editor = preview(row);
  ASSERT_TRUE(editor);
  editor->spin_box(0)->set_text_value(QStringLiteral("0012"));
  editor->apply_button()->click();
  EXPECT_EQ(crop_of(row), (QStringList{"0012", "6", "40", "30", "1"}));
  EXPECT_EQ(row->text(2), QStringLiteral("none"));
  EXPECT_EQ(row->text(7), QStringLiteral("1"));
  EXPECT_EQ(row->background(0).color(), kLightGreen);
  EXPECT_EQ(shown().pixelColor(12, 6), kGreen);
  EXPECT_EQ(crop_of(other), (QStringList{"0", "0", "0", "0", "0"}));
  EXPECT_TRUE(boxes.boxes.empty());

  // The row has left the list: nothing changes.
  delete row;
  editor->spin_box(0)->set_text_value(QStringLiteral("1"));
  editor->apply_button()->click();
  EXPECT_EQ(crop_of(other), (QStringList{"0", "0", "0", "0", "0"}));
}

// With "apply to all" checked, Apply first asks; a No changes nothing. A Yes overwrites every row
// with the same frame count kind (single frame or clip), including rows already applied, and marks
// each one applied without redrawing the preview.
TEST_F(CropEditorTest, ApplyToAllChangesEveryRowOfTheSameKindAfterYes) {
  QTreeWidgetItem* single = add_row("single.dcm", {.serial = "1"});
  QTreeWidgetItem* single2 = add_row("single2.dcm", {}, {"1", "1", "5", "5"}, "1");
  QTreeWidgetItem* clip = add_row("clip.dcm", {.frames = 2});
  CropEditor* editor = preview(single);
  ASSERT_TRUE(editor);
  editor->apply_to_all_box()->setChecked(true);
  editor->spin_box(3)->set_text_value(QStringLiteral("20"));
  const QImage before = shown();

  boxes.yes_no_answers = {false};
  editor->apply_button()->click();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Apply to all?"));
  EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Do you want to apply this\ncrop area to all files?"));
  EXPECT_EQ(crop_of(single), (QStringList{"0", "0", "0", "0", "0"}));

  boxes.yes_no_answers = {true};
  editor->apply_button()->click();
  EXPECT_EQ(crop_of(single), (QStringList{"8", "6", "40", "20", "1"}));
  EXPECT_EQ(crop_of(single2), (QStringList{"8", "6", "40", "20", "1"}));  // overwritten
  EXPECT_EQ(single2->background(0).color(), kLightGreen);
  EXPECT_EQ(crop_of(clip), (QStringList{"0", "0", "0", "0", "0"}));
  EXPECT_NE(clip->background(0).color(), kLightGreen);
  EXPECT_EQ(shown(), before);  // not redrawn

  // From a clip: only the clips.
  editor = preview(clip);
  editor->apply_to_all_box()->setChecked(true);
  boxes.yes_no_answers = {true};
  editor->apply_button()->click();
  EXPECT_EQ(crop_of(clip), (QStringList{"8", "6", "40", "30", "1"}));
  EXPECT_EQ(crop_of(single), (QStringList{"8", "6", "40", "20", "1"}));
}

// Auto replaces the editor texts with the detection and redraws in red. It logs only the trigger
// line and leaves the row's stored crop and flag untouched.
TEST_F(CropEditorTest, AutoPutsTheDetectionIntoTheEditorOnly) {
  QTreeWidgetItem* row = add_row("a.dcm", {.serial = "379046942"});
  CropEditor* editor = preview(row);
  ASSERT_TRUE(editor);
  console.clear();
  editor->auto_button()->click();
  pump();
  EXPECT_EQ(editor->crop_values(), (std::array<QString, 4>{"8", "6", "40", "30"}));
  EXPECT_EQ(shown().pixelColor(8, 6), kRed);
  EXPECT_EQ(console, (QStringList{"Auto-crop manually triggered."}));
  EXPECT_EQ(crop_of(row), (QStringList{"0", "0", "0", "0", "0"}));
}

// The settings file starts with a blank line, a comment and an existing device. Adding must keep
// those sections and add one entry whose key is the last word of the box's first line, with the
// four texts repeated twice.
TEST_F(CropEditorTest, AddToSettingsWritesTheEntryAndKeepsTheFile) {
  QFile file(state.settings_file_path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(
      "\n[settings]\nCompression_Level = 90\n# a comment\n[devices]\ndevice0 = [5],[1,2,3,4],[1,2,3,4]\n\n");
  file.close();
  CropEditor* editor = preview(add_row("a.dcm", {.serial = "12345"}));
  ASSERT_TRUE(editor);
  editor->spin_box(0)->set_text_value(QStringLiteral("10"));
  editor->spin_box(1)->set_text_value(QStringLiteral("20"));
  editor->spin_box(2)->set_text_value(QStringLiteral("300"));
  editor->spin_box(3)->set_text_value(QStringLiteral("400"));
  editor->add_button()->click();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Add device"));
  EXPECT_EQ(boxes.boxes[0].kind, dialogs::Kind::Information);
  const QString text = boxes.boxes[0].text;
  EXPECT_TRUE(text.startsWith(QStringLiteral("Crop areas added to settings file as added")))
      << text.toStdString();
  EXPECT_TRUE(text.endsWith(QStringLiteral(
      "\nwith values [12345],[10,20,300,400],[10,20,300,400]\nRestart the app to make effect.")));

  SettingsStore written;
  // read_file returning false is taken here as a successful parse. Reading "compression_level"
  // back finds the key written as "Compression_Level".
  ASSERT_FALSE(written.read_file(state.settings_file_path));
  EXPECT_EQ(written.get(QStringLiteral("settings"), QStringLiteral("compression_level")),
            QStringLiteral("90"));
  const SettingsSection* devices = written.section(QStringLiteral("devices"));
  ASSERT_TRUE(devices);
  ASSERT_EQ(devices->entries.size(), 2u);
  EXPECT_EQ(devices->entries[1].first, text.section(QLatin1Char('\n'), 0, 0).section(QLatin1Char(' '), -1));
  // The add button stays enabled after a successful registration.
  EXPECT_TRUE(editor->add_button()->isEnabled());  // stays offered
}

// The entry key is "added" followed by two-digit year, month, day, hour, minute and second. The
// value repeats the four texts twice, keeping empty ones.
TEST(DeviceRegistration, EntriesKeysAndTheFileAround) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("settings.ini"));
  const QDateTime t(QDate(2024, 3, 5), QTime(7, 8, 9));
  EXPECT_EQ(device_entry_key(t), QStringLiteral("added240305070809"));
  EXPECT_EQ(device_entry_value(QStringLiteral("None"), {"a", "", "3", "4"}),
            QStringLiteral("[None],[a,,3,4],[a,,3,4]"));

  // No file at all: a file holding only the new entry.
  QString error;
  // Without a file, registration creates one holding only the devices section and its entry.
  ASSERT_TRUE(register_device(path, QStringLiteral("id"), {"1", "2", "3", "4"}, t, &error));
  SettingsStore store;
  ASSERT_FALSE(store.read_file(path));
  ASSERT_EQ(store.sections().size(), 1u);
  EXPECT_EQ(store.get(QStringLiteral("devices"), QStringLiteral("added240305070809")),
            QStringLiteral("[id],[1,2,3,4],[1,2,3,4]"));

  // The same second again: one key with the later value. Another second: a further key.
  ASSERT_TRUE(register_device(path, QStringLiteral("id"), {"5", "6", "7", "8"}, t, &error));
  ASSERT_TRUE(register_device(path, QStringLiteral("id"), {"1", "1", "1", "1"}, t.addSecs(1), &error));
  ASSERT_FALSE(store.read_file(path));
  ASSERT_EQ(store.section(QStringLiteral("devices"))->entries.size(), 2u);
  EXPECT_EQ(store.get(QStringLiteral("devices"), QStringLiteral("added240305070809")),
            QStringLiteral("[id],[5,6,7,8],[5,6,7,8]"));

  // A file without section devices gets it at its end.
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("[settings]\na = 1\n[tags_link]\ntags_link = x\n");
  file.close();
  // When the file has no devices section, one is appended after the existing sections, giving 3 in
  // all.
  ASSERT_TRUE(register_device(path, QStringLiteral("id"), {"1", "2", "3", "4"}, t, &error));
  ASSERT_FALSE(store.read_file(path));
  ASSERT_EQ(store.sections().size(), 3u);
  EXPECT_EQ(store.sections().back().name, QStringLiteral("devices"));

  // A file that cannot be parsed is left untouched, and the box says why.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // The duplicate key "a" makes the file unparsable. Registration then returns false with a
  // message and leaves the bytes unchanged.
  file.write("[settings]\na = 1\na = 2\n");
  file.close();
  EXPECT_FALSE(register_device(path, QStringLiteral("id"), {"1", "2", "3", "4"}, t, &error));
  EXPECT_FALSE(error.isEmpty());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), QByteArray("[settings]\na = 1\na = 2\n"));
  file.close();
  test_support::RecordingDialogs boxes;
  // add_to_devices reports the same failure as an "Add device" error box whose text is "Error: "
  // followed by the message.
  add_to_devices(nullptr, path, {"1", "2", "3", "4"}, QStringLiteral("id"));
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].kind, dialogs::Kind::Error);
  EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Add device"));
  EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Error: ") + error);
}

}  // namespace
}  // namespace sonobrix::preview
