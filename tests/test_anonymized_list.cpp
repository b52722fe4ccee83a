// The anonymised list: filling it from a batch folder, duplicates, emptying it, and "Clear".
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <memory>

#include "core/app_state.h"
#include "core/logging.h"
#include "app/main_window.h"
#include "lists/anonymized_list.h"
#include "lists/list_rows.h"
#include "platform/platform.h"
#include "support/recording_dialogs.h"
#include "ui_fixtures.h"

// Readable failure messages for text values.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
QT_END_NAMESPACE

using namespace sonobrix;
using namespace sonobrix::test_support;

namespace {

// Builds the real main window content on `state`, with the output folder inside a temporary
// directory. Members end in reverse order: the dialog recorder goes first, then the window, the
// state and last the temporary folder.
class AnonymizedListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Normalised so the expected paths built with platform::join_path match the row texts exactly.
    state.output_path = platform::normalize_path(dir.filePath("output"));
    QDir().mkpath(state.output_path);
    root = std::make_unique<QMainWindow>();
    state.root = root.get();
    configure_style(state);
    build_main_window_content(state);
  }
  void TearDown() override {
    // The window goes before the console sink is cleared, while `state` still points at its
    // widgets.
    root.reset();
    clear_console_sink();
  }

  QTreeWidget* list() { return state.anonimyzed_files_treeview; }
  QList<QStringList> rows() {
    QList<QStringList> result;
    // Each row as the list of its column texts, top to bottom.
    for (int i = 0; i < list()->topLevelItemCount(); ++i) result << row_values(list()->topLevelItem(i));
    return result;
  }
  QStringList boxes() {
    QStringList texts;
    // Flattened as "title | text", the form the expectations are written in.
    for (const RecordedBox& box : dialogs.boxes) texts << box.title + " | " + box.text;
    return texts;
  }
  QStringList console() {
    // Pending events run first, so lines handed to the console are in it when it is read.
    QCoreApplication::processEvents();
    QStringList lines;
    for (const QString& line : state.console->toPlainText().split('\n', Qt::SkipEmptyParts))
      lines << line.mid(22);
    return lines;
  }
  // A preview pane as the preview leaves it (the frames are what clear_preview removes).
  QPointer<QFrame> open_preview() {
    // tree_flag and preview_frame together make a preview that looks open. The QPointer turns null
    // once clear_preview deletes the frame.
    state.tree_flag = 1;
    state.preview_frame = new QFrame(root.get());
    return state.preview_frame;
  }

  QTemporaryDir dir;
  AppState state;
  std::unique_ptr<QMainWindow> root;
  RecordingDialogs dialogs;
};

}  // namespace

// Only the batch folder's own entries are listed: hidden files, non-DICOM files and the subfolder
// are included, and "inner" is not. The sort ignores case: "B.dcm" comes after "a_…" and before
// "b_0_002_x.dcm", because '.' sorts before '_'.
TEST_F(AnonymizedListTest, FillsFromEveryEntryOfTheFolderSortedByName) {
  const QString batch = platform::join_path(state.output_path, "anonymized_P1");
  QDir().mkpath(batch + "/sub folder/inner");
  for (const char* name : {"b_0_002_x.dcm", "a_0_001_x.dcm", ".hidden", "notes.txt", "B.dcm"})
    write_bytes(batch + "/" + name, "x");

  // Written another way: the rows still hold normalised paths.
  ASSERT_FALSE(list_files_from_dir(state, state.output_path + "/./anonymized_P1/"));
  const QStringList names{".hidden", "a_0_001_x.dcm", "B.dcm", "b_0_002_x.dcm", "notes.txt", "sub folder"};
  QList<QStringList> expected;
  QStringList lines;
  for (const QString& name : names) {
    expected << QStringList{name, platform::join_path(batch, name)};
    lines << "DEBUG - loaded dicom file with name: " + name;
  }
  EXPECT_EQ(rows(), expected);
  EXPECT_EQ(console(), lines);
  EXPECT_TRUE(boxes().isEmpty());

  // The same folder again: one warning per entry, no row added, nothing logged.
  ASSERT_FALSE(list_files_from_dir(state, batch));
  EXPECT_EQ(rows(), expected);
  EXPECT_EQ(console(), lines);
  // One warning per entry, the subfolder included. Index 1 belongs to the second name in sorted
  // order.
  ASSERT_EQ(boxes().size(), names.size());
  EXPECT_EQ(boxes()[1], "Warning | The file 'a_0_001_x.dcm' is already in the list.");
}

// An empty folder is no error. A missing one returns an error whose text names the path.
TEST_F(AnonymizedListTest, EmptyOrMissingFolderAddsNothing) {
  const QString empty = platform::join_path(state.output_path, "anonymized_E");
  QDir().mkpath(empty);
  EXPECT_FALSE(list_files_from_dir(state, empty));
  const std::optional<QString> error = list_files_from_dir(state, empty + "_missing");
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->contains("anonymized_E_missing"));
  EXPECT_TRUE(rows().isEmpty());
  EXPECT_TRUE(boxes().isEmpty());
  EXPECT_TRUE(console().isEmpty());
}

// Case counts, and the same name in another batch is a different path. Only the exact repeat
// warns, naming just the file name.
TEST_F(AnonymizedListTest, PathsAreComparedAsExactText) {
  add_to_anonymized(state, "/out/anonymized_P1/A.dcm");
  add_to_anonymized(state, "/out/anonymized_P1/a.dcm");
  add_to_anonymized(state, "/out/anonymized_P2/a.dcm");
  add_to_anonymized(state, "/out/anonymized_P1/A.dcm");
  EXPECT_EQ(rows().size(), 3);
  EXPECT_EQ(boxes(), QStringList{"Warning | The file 'A.dcm' is already in the list."});
}

// Emptying closes the preview both when the list is already empty and when it has a row.
TEST_F(AnonymizedListTest, EmptyingClosesAnyPreviewEvenOfAnEmptyList) {
  QPointer<QFrame> pane = open_preview();
  clear_anon_treeview(state);
  EXPECT_TRUE(pane.isNull());

  add_to_anonymized(state, "/out/anonymized_P1/a.dcm");
  pane = open_preview();
  clear_anon_treeview(state);
  EXPECT_TRUE(pane.isNull());
  EXPECT_TRUE(rows().isEmpty());
}

TEST_F(AnonymizedListTest, ClearEmptiesTheListEnablesTheEntryAndButtonAndRemovesOutputFolders) {
  add_to_anonymized(state, "/out/anonymized_P1/a.dcm");
  // Rows of the selected and ordered lists survive Clear. An ordered row carries nine values.
  append_row(state.selected_files_treeview, {"s.dcm", state.output_path + "/temp_unzipped_files_01/s.dcm"});
  append_row(state.ordered_files_treeview, {"o.dcm", state.output_path + "/temp_unzipped_files_01/o.dcm",
                                            "none", "0", "0", "0", "0", "1", "0"});
  state.patient_id_entry->setText("P1");
  state.patient_id_entry->setEnabled(false);
  state.anonymize_button->setEnabled(false);
  QPointer<QFrame> pane = open_preview();
  // A batch folder, a temporary unzip folder with a file inside, and a loose file in the output
  // folder.
  QDir().mkpath(state.output_path + "/anonymized_P1");
  QDir().mkpath(state.output_path + "/temp_unzipped_files_01");
  write_bytes(state.output_path + "/temp_unzipped_files_01/s.dcm", "x");
  write_bytes(state.output_path + "/loose.txt", "x");

  state.button_clear2->click();

  EXPECT_TRUE(pane.isNull());
  EXPECT_TRUE(rows().isEmpty());
  EXPECT_TRUE(state.patient_id_entry->isEnabled());
  EXPECT_TRUE(state.patient_id_entry->text().isEmpty());
  EXPECT_TRUE(state.anonymize_button->isEnabled());
  EXPECT_EQ(state.selected_files_treeview->topLevelItemCount(), 1);
  EXPECT_EQ(state.ordered_files_treeview->topLevelItemCount(), 1);
  // Every folder of the output folder goes; a file lying in it stays.
  EXPECT_EQ(QDir(state.output_path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            QStringList{"loose.txt"});
  EXPECT_EQ(boxes(), QStringList{"Delete files | Temp files deleted successfully"});

  // With an empty list it still does all of it.
  QDir().mkpath(state.output_path + "/anonymized_P2");
  // Disabled again so the second click has to enable it once more.
  state.anonymize_button->setEnabled(false);
  // Forgets the first click's box, so only the second click's box is compared.
  dialogs.boxes.clear();
  state.button_clear2->click();
  EXPECT_TRUE(state.anonymize_button->isEnabled());
  EXPECT_EQ(QDir(state.output_path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            QStringList{"loose.txt"});
  EXPECT_EQ(boxes(), QStringList{"Delete files | Temp files deleted successfully"});
}
