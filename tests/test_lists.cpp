/*
 * Drives the selected and ordered file lists of the main window through their action functions.
 * Each test queues dialog answers in the recording dialogs, then reads the results back from the
 * tree widgets, the recorded message boxes and the console pane. ListsTest writes DICOM fixtures
 * into the fixture's folder and queues each path as a file-dialog answer before calling load_file.
 * It also flattens each tree into rows of column texts, so a whole list can be compared at once.
 * The loading tests cover duplicates, unreadable files and folder scans; the ordered-list tests
 * cover moves between the lists, refusals, F6, and Up and Down.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <memory>

#include "core/app_state.h"
#include "core/logging.h"
#include "app/main_window.h"
#include "lists/ordered_list.h"
#include "lists/selected_list.h"
#include "platform/platform.h"
#include "support/recording_dialogs.h"
#include "ui_fixtures.h"

using namespace sonobrix;
using namespace sonobrix::test_support;

namespace {

// Tests rely on a call with no queued dialog answer acting as a cancelled dialog, as the first
// load test and the last folder press show.
class ListsTest : public MainWindowFixture {
 protected:
  // A DICOM file in the test folder; returns its normalised path.
  QString dicom(const QString& name, const DicomFixture& f = {}) {
    // The parent folder is created first, so names such as "scan/sub/inner.dcm" can place fixtures
    // in nested folders.
    const QString path = dir.filePath(name);
    QDir().mkpath(QFileInfo(path).path());
    write_dicom(path, f);
    // Returning the normalised form lets tests compare it directly with the path column the lists
    // store.
    return platform::normalize_path(path);
  }

  QTreeWidget* selected() { return state.selected_files_treeview; }
  QTreeWidget* ordered() { return state.ordered_files_treeview; }

  // Reads every top-level row as the texts of all its columns, hidden ones included. This lets
  // tests check the path column and the ordered list's tag and frame columns.
  static QList<QStringList> rows(QTreeWidget* tree) {
    QList<QStringList> result;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
      QStringList values;
      for (int c = 0; c < tree->columnCount(); ++c) values << tree->topLevelItem(i)->text(c);
      result << values;
    }
    return result;
  }
  // Column 0 holds the file name shown in the list.
  static QStringList names(QTreeWidget* tree) {
    QStringList result;
    for (const QStringList& row : rows(tree)) result << row[0];
    return result;
  }
  // Making an item current is how tests pick the row an action works on; the refusal cases undo
  // this with clearSelection.
  static void choose(QTreeWidget* tree, int row) { tree->setCurrentItem(tree->topLevelItem(row)); }

  // Console lines without their time stamp: "LEVEL - message".
  QStringList console() {
    QStringList lines;
    for (const QString& line : state.console->toPlainText().split('\n', Qt::SkipEmptyParts))
      lines << line.mid(22);
    return lines;
  }
  // Joins title and text with " | ", so a whole sequence of boxes compares as one string list.
  QStringList box_texts() {
    QStringList texts;
    for (const RecordedBox& box : dialogs.boxes) texts << box.title + " | " + box.text;
    return texts;
  }

  // One answer is queued per call, so each load_file consumes exactly the path meant for it, in
  // order.
  void load_paths(const QStringList& paths) {
    for (const QString& path : paths) {
      dialogs.file_answers.push_back(path);
      load_file(state);
    }
  }
};

}  // namespace

// ---- Loading into the selected list ----

TEST_F(ListsTest, LoadFileAddsRowAndRefusesTheSamePathWrittenAnotherWay) {
  // The space, umlaut and ß in the path check that such characters survive loading and
  // normalisation.
  const QString path = dicom("a b/Größe 1.dcm");
  load_file(state);  // cancelled: nothing happens, nothing is logged
  EXPECT_TRUE(console().isEmpty());

  // The second answer names the same file through "./" and "x/.." segments and a double slash.
  // After normalisation it equals the first path, so only one row results and a warning box is
  // shown.
  dialogs.file_answers = {path, dir.path() + "/a b/./x/..//Größe 1.dcm"};
  load_file(state);
  load_file(state);
  EXPECT_EQ(rows(selected()), (QList<QStringList>{{"Größe 1.dcm", path}}));
  EXPECT_EQ(box_texts(), QStringList{"Warning | The file 'Größe 1.dcm' is already in the list."});
  // Only the first load writes the DEBUG line, but both calls write the INFO line, so the refused
  // duplicate still reports success on the console.
  EXPECT_EQ(console(), (QStringList{"DEBUG - loaded dicom file with name: Größe 1.dcm",
                                    "INFO - loaded dicom file successfully from filedialog",
                                    "INFO - loaded dicom file successfully from filedialog"}));
}

TEST_F(ListsTest, LoadFileOfABadFileShowsTheErrorAndChangesNothing) {
  struct Case {
    const char* name;
    QByteArray bytes;
  };
  // The inputs are a zero-byte file, a Part 10 prefix cut to 131 bytes (shorter than the 128-byte
  // preamble plus the four-byte marker the DICOM standard requires), and plain text under a .txt
  // name; all three must fail the same way.
  const Case cases[] = {{"empty.dcm", {}}, {"short.dcm", part10_prefix().left(131)}, {"notes.txt", "hello"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Boxes and console are emptied on each pass, so the single-box and single-line checks count
    // only the current case.
    dialogs.boxes.clear();
    state.console->clear();
    write_bytes(dir.filePath(c.name), c.bytes);
    dialogs.file_answers = {dir.filePath(c.name)};
    load_file(state);
    EXPECT_EQ(selected()->topLevelItemCount(), 0);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].kind, dialogs::Kind::Error);
    EXPECT_EQ(dialogs.boxes[0].title, "Error");
    EXPECT_TRUE(dialogs.boxes[0].text.startsWith("An error occurred: "))
        << dialogs.boxes[0].text.toStdString();
    // The error box puts a prompt to choose another file after the error text.
    EXPECT_TRUE(dialogs.boxes[0].text.endsWith("\n\nSelect another file"));
    ASSERT_EQ(console().size(), 1);
    EXPECT_TRUE(console()[0].startsWith("ERROR - An error occurred: "));
  }
}

// Only files directly in the folder are taken: sub/inner.dcm is never reached, and the non-DICOM
// files are skipped with a DEBUG line each rather than an error box.
TEST_F(ListsTest, LoadFolderTakesOnlyItsDicomFiles) {
  const QString folder = dir.filePath("scan");
  const QString a = dicom("scan/a.dcm");
  const QString b = dicom("scan/b c ü.dcm");
  dicom("scan/sub/inner.dcm");
  write_bytes(folder + "/notes.txt", "not an image");
  write_bytes(folder + "/empty", {});
  write_bytes(folder + "/short", part10_prefix().left(131));
  dialogs.directory_answers = {folder};
  load_folder(state);

  QStringList paths;
  for (const QStringList& row : rows(selected())) paths << row[1];
  // Sorting removes any dependence on the order in which the folder scan returns files.
  paths.sort();
  EXPECT_EQ(paths, (QStringList{a, b}));
  EXPECT_TRUE(dialogs.boxes.empty());
  QStringList lines = console();
  // notes.txt, empty and short are the three skipped files.
  EXPECT_EQ(lines.filter(" is not DICOM, skipped").size(), 3);
  EXPECT_TRUE(lines.contains("DEBUG - notes.txt is not DICOM, skipped"));
  EXPECT_TRUE(lines.contains("INFO - Total DICOM files found: 2"));
  EXPECT_EQ(lines.last(), "INFO - loaded dicom files successfully from folder with filedialog");
}

// The only DICOM file sits in a subfolder, which the scan does not enter. The count is therefore
// zero, and an information box is shown rather than an error.
TEST_F(ListsTest, LoadFolderWithoutDicomFilesOnlyTellsSo) {
  dicom("only_sub/sub/inner.dcm");
  dialogs.directory_answers = {dir.filePath("only_sub")};
  load_folder(state);
  EXPECT_EQ(selected()->topLevelItemCount(), 0);
  EXPECT_EQ(box_texts(), QStringList{"No DICOM files | No DICOM files were found in the selected folder."});
  EXPECT_EQ(console(), (QStringList{"INFO - Total DICOM files found: 0",
                                    "DEBUG - No DICOM files were found in the selected folder"}));
}

// One truncated file between two good ones makes the whole scan fail with a single error box, so
// neither a.dcm nor z.dcm is added.
TEST_F(ListsTest, OneBrokenDicomFileMakesTheWholeFolderAddNothing) {
  dicom("broken/a.dcm");
  dicom("broken/z.dcm");
  write_truncated_dicom(dir.filePath("broken/m.dcm"));
  dialogs.directory_answers = {dir.filePath("broken")};
  load_folder(state);
  EXPECT_EQ(selected()->topLevelItemCount(), 0);
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].title, "Error");
  // The folder error ends with a different prompt from the single-file error.
  EXPECT_TRUE(dialogs.boxes[0].text.endsWith("\n\nPlease select another folder."));
  EXPECT_TRUE(console().last().startsWith("ERROR - An error occurred: "));
}

// a.dcm is loaded once by hand, so the folder load warns about it alone and still adds b.dcm,
// giving two rows.
TEST_F(ListsTest, FolderDuplicatesWarnOneByOneAndTheRestIsAdded) {
  const QString a = dicom("dup/a.dcm");
  dicom("dup/b.dcm");
  dialogs.file_answers = {a};
  load_file(state);
  dialogs.directory_answers = {dir.filePath("dup")};
  load_folder(state);
  EXPECT_EQ(selected()->topLevelItemCount(), 2);
  EXPECT_EQ(box_texts(), QStringList{"Warning | The file 'a.dcm' is already in the list."});
}

// Setting state.temp_output_dir before load_folder replaces the folder dialog. zip1 holds one good
// file, zip2 a broken one and zip3 nothing, and after each call the value must be reset to empty,
// whatever the result.
TEST_F(ListsTest, HandedOverFolderIsScannedWithoutDialogAndClearedWhateverTheOutcome) {
  dicom("zip1/a.dcm");
  QDir().mkpath(dir.filePath("zip2"));
  write_truncated_dicom(dir.filePath("zip2/m.dcm"));
  QDir().mkpath(dir.filePath("zip3"));
  for (const char* folder : {"zip1", "zip2", "zip3"}) {
    SCOPED_TRACE(folder);
    state.temp_output_dir = dir.filePath(folder);
    load_folder(state);
    EXPECT_FALSE(state.temp_output_dir.has_value());
  }
  // Only zip1 added a row; the broken and empty folders left the list unchanged.
  EXPECT_EQ(names(selected()), QStringList{"a.dcm"});
  // The next press asks for a folder again (here: cancelled).
  load_folder(state);
  EXPECT_EQ(names(selected()), QStringList{"a.dcm"});
}

// Duplicates are judged by full path, not by file name, so two x.dcm files from different folders
// both stay.
TEST_F(ListsTest, TwoFilesOfTheSameNameInDifferentFoldersMakeTwoRows) {
  load_paths({dicom("one/x.dcm"), dicom("two/x.dcm")});
  EXPECT_EQ(names(selected()), (QStringList{"x.dcm", "x.dcm"}));
}

// Each clear asks a yes/no question first. A "no" leaves the row and logs nothing; each "yes"
// clears and logs, even when the list is already empty.
TEST_F(ListsTest, ClearAsksFirst) {
  load_paths({dicom("a.dcm")});
  state.console->clear();
  dialogs.yes_no_answers = {false};
  clear_treeview(state);
  EXPECT_EQ(selected()->topLevelItemCount(), 1);
  EXPECT_TRUE(console().isEmpty());
  dialogs.yes_no_answers = {true, true};
  clear_treeview(state);
  clear_treeview(state);  // also on an empty list
  EXPECT_EQ(selected()->topLevelItemCount(), 0);
  EXPECT_EQ(console(), QStringList(2, "DEBUG - cleared the values from selected_files_treeview"));
  // The question itself is recorded as a box, so the last box is the confirmation prompt.
  EXPECT_EQ(dialogs.boxes.back().title, "Confirmation");
  EXPECT_EQ(dialogs.boxes.back().text, "Are you sure that you want\nto remove the selected files?");
}

// ---- The ordered list ----

TEST_F(ListsTest, AddMovesTheChosenRowWithItsNewValues) {
  // clip.dcm carries 120 frames and the attribute that states it; still.dcm omits the attribute,
  // and its row shows 1 frame.
  const QString clip = dicom("clip.dcm", {.frames = 120, .number_of_frames = "120"});
  const QString still = dicom("still.dcm", {.number_of_frames = nullptr});
  load_paths({clip, still});
  // Until a row is added, the ordered frame title starts with three spaces where the count would
  // be.
  EXPECT_EQ(state.frame_1->title(), "   Ordered files");
  // Row 1 is chosen first, so still.dcm lands at the top of the ordered list and clip.dcm below
  // it.
  choose(selected(), 1);
  add_selected_file_to_ordered(state);
  choose(selected(), 0);
  add_selected_file_to_ordered(state);
  // An ordered row has nine columns: name, path, tag "none", four zero columns, the frame count
  // read from the file, and a final zero.
  EXPECT_EQ(rows(ordered()),
            (QList<QStringList>{{"still.dcm", still, "none", "0", "0", "0", "0", "1", "0"},
                                {"clip.dcm", clip, "none", "0", "0", "0", "0", "120", "0"}}));
  EXPECT_EQ(selected()->topLevelItemCount(), 0);
  EXPECT_EQ(state.frame_1->title(), "2 Ordered files");
  EXPECT_EQ(console().last(),
            "DEBUG - moved clip.dcm from selected_files_treeview to ordered_files_treeview");
}

// After a move, the selected list has no current item. Pressing Add again therefore warns, instead
// of moving the row that slid into place.
TEST_F(ListsTest, AMovedRowLeavesNoChosenRowBehind) {
  load_paths({dicom("1.dcm"), dicom("2.dcm"), dicom("3.dcm")});
  choose(selected(), 0);
  add_selected_file_to_ordered(state);
  EXPECT_EQ(selected()->currentItem(), nullptr);
  dialogs.boxes.clear();
  add_selected_file_to_ordered(state);  // a second press moves nothing
  EXPECT_EQ(box_texts(), QStringList{"Warning | Please select a file to add."});
  EXPECT_EQ(names(selected()), (QStringList{"2.dcm", "3.dcm"}));

  // The same holds for the ordered list after a row is sent back.
  add_all_from_selected_file_to_ordered(state);
  choose(ordered(), 0);
  from_ordered_to_selected_file(state);
  EXPECT_EQ(ordered()->currentItem(), nullptr);
  EXPECT_TRUE(ordered()->selectedItems().isEmpty());
}

// Setup leaves a.dcm in both lists, so every action either finds no chosen row or refuses a file
// already in the other list. Snapshots of both lists taken beforehand show that nothing changed.
TEST_F(ListsTest, RefusalsLeaveBothListsAsTheyWere) {
  const QString a = dicom("a.dcm");
  load_paths({a});
  choose(selected(), 0);
  add_selected_file_to_ordered(state);
  load_paths({a});  // the same file in the selected list again
  const auto before_selected = rows(selected());
  const auto before_ordered = rows(ordered());
  dialogs.boxes.clear();

  // Each case pairs a name for the trace, the action to run and the single box it must produce.
  struct Case {
    const char* name;
    std::function<void()> act;
    QString box;
  };
  const Case cases[] = {
      {"add without choice",
       [&] {
         selected()->clearSelection();
         add_selected_file_to_ordered(state);
       },
       "Warning | Please select a file to add."},
      {"add of an ordered file",
       [&] {
         choose(selected(), 0);
         add_selected_file_to_ordered(state);
       },
       "Warning | The file 'a.dcm' is already in the ordered list."},
      {"remove without choice",
       [&] {
         ordered()->clearSelection();
         from_ordered_to_selected_file(state);
       },
       "Warning | Please select a file to add."},
      {"remove of a selected file",
       [&] {
         choose(ordered(), 0);
         from_ordered_to_selected_file(state);
       },
       "Warning | The file 'a.dcm' is already in the selected list."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs.boxes.clear();
    c.act();
    EXPECT_EQ(box_texts(), QStringList{c.box});
    EXPECT_EQ(rows(selected()), before_selected);
    EXPECT_EQ(rows(ordered()), before_ordered);
  }
}

// b.dcm is ordered and then loaded again, so F6 finds it in both lists. It is dropped from the
// selected list rather than ordered twice, and a.dcm and c.dcm are appended after it in their
// selected order.
TEST_F(ListsTest, F6MovesEverythingAndDropsRowsOrderedAlready) {
  const QString a = dicom("a.dcm"), b = dicom("b.dcm"), c = dicom("c.dcm");
  load_paths({a, b});
  choose(selected(), 1);
  add_selected_file_to_ordered(state);  // b is ordered
  load_paths({b, c});                   // b stands in both lists now
  dialogs.boxes.clear();

  add_all_from_selected_file_to_ordered(state);
  EXPECT_EQ(names(ordered()), (QStringList{"b.dcm", "a.dcm", "c.dcm"}));
  EXPECT_EQ(selected()->topLevelItemCount(), 0);
  EXPECT_EQ(state.frame_1->title(), "3 Ordered files");
  EXPECT_EQ(box_texts(), QStringList{"Success | All selected files have been added to the ordered list."});

  dialogs.boxes.clear();
  // A second F6 on the now empty selected list shows the "Move files" box and leaves the three
  // ordered rows.
  add_all_from_selected_file_to_ordered(state);
  EXPECT_EQ(box_texts(), QStringList{"Move files | There are no files to add."});
  EXPECT_EQ(ordered()->topLevelItemCount(), 3);
}

// gone.dcm is deleted after loading, so reading it fails when F6 reaches it. By then a.dcm is
// already ordered, yet the selected list keeps all three rows including a.dcm, the title keeps no
// count, and no box appears.
TEST_F(ListsTest, F6StopsAtAFileThatCannotBeReadAnyMore) {
  const QString a = dicom("a.dcm"), gone = dicom("gone.dcm"), c = dicom("c.dcm");
  load_paths({a, gone, c});
  QFile::remove(gone);
  dialogs.boxes.clear();
  add_all_from_selected_file_to_ordered(state);
  EXPECT_EQ(names(ordered()), QStringList{"a.dcm"});
  EXPECT_EQ(names(selected()), (QStringList{"a.dcm", "gone.dcm", "c.dcm"}));
  EXPECT_EQ(state.frame_1->title(), "   Ordered files");
  EXPECT_TRUE(dialogs.boxes.empty());
}

// A single Add of a deleted file leaves it in the selected list, adds nothing and shows no box.
TEST_F(ListsTest, AddOfAVanishedFileChangesNothing) {
  const QString gone = dicom("gone.dcm");
  load_paths({gone});
  QFile::remove(gone);
  choose(selected(), 0);
  add_selected_file_to_ordered(state);
  EXPECT_EQ(names(selected()), QStringList{"gone.dcm"});
  EXPECT_EQ(ordered()->topLevelItemCount(), 0);
  EXPECT_TRUE(dialogs.boxes.empty());
}

// Tag and crop values written into the row by hand are lost on Remove. The selected row keeps only
// name and path, and adding it again rebuilds the defaults, with the frame count read from the
// file.
TEST_F(ListsTest, RemoveDropsTagAndCropAndTheLastRowLeavesZero) {
  const QString a = dicom("a.dcm", {.frames = 3, .number_of_frames = "3"});
  load_paths({a});
  choose(selected(), 0);
  add_selected_file_to_ordered(state);
  QTreeWidgetItem* row = ordered()->topLevelItem(0);
  const QStringList tagged = {"a.dcm", a, "heart", "1", "2", "30", "40", "3", "1"};
  for (int c = 0; c < tagged.size(); ++c) row->setText(c, tagged[c]);

  choose(ordered(), 0);
  from_ordered_to_selected_file(state);
  EXPECT_EQ(rows(selected()), (QList<QStringList>{{"a.dcm", a}}));
  // Removing the last ordered row shows a count of 0, not the blank count of the start.
  EXPECT_EQ(state.frame_1->title(), "0 Ordered files");
  EXPECT_EQ(console().last(), "DEBUG - moved a.dcm from ordered_files_treeview to selected__files_treeview");

  choose(selected(), 0);
  add_selected_file_to_ordered(state);
  EXPECT_EQ(rows(ordered()), (QList<QStringList>{{"a.dcm", a, "none", "0", "0", "0", "0", "3", "0"}}));
}

// The third row gets a background and a tag before moving, to check that Up and Down move the item
// object itself rather than rebuilding it.
TEST_F(ListsTest, UpAndDownCarryTheRowWithItsValuesLookAndChoice) {
  QStringList paths;
  for (const char* name : {"1.dcm", "2.dcm", "3.dcm"}) paths << dicom(name);
  load_paths(paths);
  add_all_from_selected_file_to_ordered(state);
  state.console->clear();
  QTreeWidgetItem* third = ordered()->topLevelItem(2);
  third->setBackground(0, QColor("#90EE90"));
  third->setText(2, "heart");
  choose(ordered(), 2);

  move_down(state);  // at the bottom: stays
  EXPECT_EQ(names(ordered()), (QStringList{"1.dcm", "2.dcm", "3.dcm"}));
  move_up(state);
  move_up(state);
  EXPECT_EQ(names(ordered()), (QStringList{"3.dcm", "1.dcm", "2.dcm"}));
  move_up(state);  // at the top: stays
  EXPECT_EQ(names(ordered()), (QStringList{"3.dcm", "1.dcm", "2.dcm"}));
  // The same pointer at the top proves the item was moved, not recreated.
  EXPECT_EQ(ordered()->topLevelItem(0), third);
  EXPECT_EQ(ordered()->currentItem(), third);
  EXPECT_TRUE(third->isSelected());
  EXPECT_EQ(third->text(2), "heart");
  EXPECT_EQ(third->background(0).color(), QColor("#90EE90"));
  move_down(state);
  EXPECT_EQ(names(ordered()), (QStringList{"1.dcm", "3.dcm", "2.dcm"}));
  EXPECT_EQ(state.frame_1->title(), "3 Ordered files");
  // Moves write nothing to the console, which was emptied just before them.
  EXPECT_TRUE(console().isEmpty());
  EXPECT_EQ(dialogs.boxes.size(), 1u);  // only the F6 "Success" box
}

// Up and Down run first on an empty list and then with no chosen row; neither changes the order.
TEST_F(ListsTest, UpAndDownWithNothingChosenOrAnEmptyListDoNothing) {
  move_up(state);
  move_down(state);
  load_paths({dicom("1.dcm"), dicom("2.dcm")});
  add_all_from_selected_file_to_ordered(state);
  ordered()->clearSelection();
  move_up(state);
  move_down(state);
  EXPECT_EQ(names(ordered()), (QStringList{"1.dcm", "2.dcm"}));
}

// PageUp sent to the patient ID entry still moves the chosen ordered row, so the binding works
// while the entry receives the keys; PageDown is sent to the list itself.
TEST_F(ListsTest, PageKeysMoveTheRowWhileThePatientIdIsTyped) {
  load_paths({dicom("1.dcm"), dicom("2.dcm")});
  add_all_from_selected_file_to_ordered(state);
  choose(ordered(), 1);
  QKeyEvent up(QEvent::KeyPress, Qt::Key_PageUp, Qt::NoModifier);
  QApplication::sendEvent(state.patient_id_entry, &up);
  EXPECT_EQ(names(ordered()), (QStringList{"2.dcm", "1.dcm"}));
  QKeyEvent down(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
  QApplication::sendEvent(ordered(), &down);
  EXPECT_EQ(names(ordered()), (QStringList{"1.dcm", "2.dcm"}));
}
