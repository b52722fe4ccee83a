// The batch anonymisation: refusals, a full run on a real worker with a file that fails, reuse of
// the batch folder, a second start while one runs, and a batch folder that cannot be made.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <atomic>
#include <memory>
#include <thread>

#include "app/main_window.h"
#include "conversion/batch.h"
#include "conversion/batch_checks.h"
#include "core/app_state.h"
#include "core/logging.h"
#include "core/settings.h"
#include "core/thread_pool.h"
#include "core/workers.h"
#include "dicom/codecs.h"
#include "lists/file_count.h"
#include "lists/folder_scan.h"
#include "lists/list_rows.h"
#include "lists/ordered_list.h"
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

// Builds a real main window on a fresh AppState whose app directory and output folder lie inside a
// temporary directory, so every batch writes under dir. dialogs collects the message boxes in
// boxes, which the tests compare.
class BatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dicom::register_codecs();
    state.app_directory = dir.filePath(".anonymizer");
    state.output_path = platform::normalize_path(dir.filePath(".anonymizer/output"));
    QDir().mkpath(state.output_path);
    // The default settings must parse, so each test starts from the default tag list and the
    // default patient_s_ID setting. read_text returns a value only on an error.
    ASSERT_FALSE(state.config.read_text(default_settings_text(state.app_directory)).has_value());
    root = std::make_unique<QMainWindow>();
    state.root = root.get();
    configure_style(state);
    build_main_window_content(state);
    // The key bindings include the F8 key that a later test uses to start a batch.
    bind_keys(state);
  }
  // Workers are awaited before the window is destroyed, so no background step reaches freed
  // widgets. The console sink is cleared last.
  void TearDown() override {
    wait_for_workers();
    root.reset();
    clear_console_sink();
  }

  // Writes a fixture DICOM file under in/, adds Image Type and saves it back as explicit little
  // endian. The returned path is normalized the way the window stores paths.
  QString dicom(const QString& name) {
    const QString path = platform::normalize_path(dir.filePath("in/" + name));
    QDir().mkpath(dir.filePath("in"));
    write_dicom(path);
    // The rewrite needs Image Type, which the list fixtures leave out.
    DcmFileFormat file;
    EXPECT_TRUE(file.loadFile(to_fs_path(path).c_str()).good());
    file.getDataset()->putAndInsertString(DCM_ImageType, "ORIGINAL\\PRIMARY");
    EXPECT_TRUE(file.saveFile(to_fs_path(path).c_str(), EXS_LittleEndianExplicit).good());
    return path;
  }
  // A text file under in/, which the batch cannot read, makes exactly that file fail.
  QString not_dicom(const QString& name) {
    const QString path = platform::normalize_path(dir.filePath("in/" + name));
    QDir().mkpath(dir.filePath("in"));
    write_bytes(path, "not a DICOM file");
    return path;
  }
  // An ordered row as the crop editor leaves it.
  void order(const QString& path, const QString& tag = "CFV-L",
             const QStringList& crop = {"0", "0", "4", "4"}) {
    // The columns are file name, path, tag, the four crop values and then "1", "1". The default
    // crop 0,0,4,4 is not all zeros, so it passes the crop check.
    append_row(state.ordered_files_treeview,
               QStringList{file_name_of(path), path, tag} + crop + QStringList{"1", "1"});
  }

  // Starts a batch (by the button) and runs the event loop until its last UI step has run.
  void run_batch(const QString& patient_id) {
    state.patient_id_entry->setText(patient_id);
    start_and_wait([this] { state.anonymize_button->click(); });
  }
  void start_and_wait(const std::function<void()>& start) {
    // Events are pumped while workers run because the batch's UI steps come back through the event
    // loop. Delivering deferred deletes afterwards removes closed widgets, such as the popup,
    // before the checks.
    start();
    while (running_workers() > 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    wait_for_workers();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // This is the folder anonymized_<id> under the output folder.
  QString batch_dir(const QString& id) { return platform::join_path(state.output_path, "anonymized_" + id); }
  QStringList batch_files(const QString& id) {
    // Both files and folders are returned, sorted by name, so the expected lists are written in
    // name order.
    return QDir(batch_dir(id)).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
  }
  static QStringList names(QTreeWidget* tree) {
    QStringList result;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) result << tree->topLevelItem(i)->text(0);
    return result;
  }
  QStringList boxes() {
    QStringList texts;
    for (const RecordedBox& box : dialogs.boxes) texts << box.title + " | " + box.text;
    return texts;
  }
  // Console lines without their time stamp: "LEVEL - message".
  QStringList console() {
    QStringList lines;
    // Empty lines are skipped, and the first 22 characters of each line are dropped.
    for (const QString& line : state.console->toPlainText().split('\n', Qt::SkipEmptyParts))
      lines << line.mid(22);
    return lines;
  }
  // A child widget named popup_message means the batch popup is still open.
  bool popup_open() { return !root->findChildren<QWidget*>("popup_message").isEmpty(); }

  QTemporaryDir dir;
  AppState state;
  std::unique_ptr<QMainWindow> root;
  RecordingDialogs dialogs;
};

}  // namespace

// Two threads each run five jobs on one pool: 4,1,8,3,5 and 2,1,8,3,5 workers. Every job must call
// each slot once and run slot 0 on the caller, and jobs from the two threads must never run at the
// same time.
TEST(FrameThreads, EverySlotRunsOncePerJobAndJobsNeverOverlap) {
  ThreadPool pool;
  std::atomic<int> inside{0}, overlaps{0};
  auto jobs = [&](int first) {
    for (int workers : {first, 1, 8, 3, 5}) {
      std::vector<std::atomic<int>> calls(static_cast<std::size_t>(workers));
      const auto caller = std::this_thread::get_id();
      std::atomic<bool> slot0_on_caller{false};
      pool.run(workers, [&](int slot) {
        // inside counts the callbacks running across both threads. A previous count of at least
        // workers means another job's callbacks were running too; for example, 8 callbacks still
        // inside while a one-worker job starts.
        if (inside.fetch_add(1) >= workers) ++overlaps;
        if (slot == 0) slot0_on_caller = std::this_thread::get_id() == caller;
        ++calls[static_cast<std::size_t>(slot)];
        // The 1 ms sleep keeps each callback alive long enough for an overlap to show.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        inside.fetch_sub(1);
      });
      EXPECT_TRUE(slot0_on_caller);
      for (auto& c : calls) EXPECT_EQ(c.load(), 1);
    }
  };
  std::thread other(jobs, 4);
  jobs(2);
  other.join();
  EXPECT_EQ(overlaps.load(), 0);
}

// check_batch gives no value when the batch may run, and otherwise a refusal with a title and a
// text. Letters, digits, '-' and '_' pass. Space, slash, dot, backslash, é and a newline are
// refused, and an empty identifier asks for one.
TEST(BatchChecks, PatientIdentifierAndCropValues) {
  SettingsStore settings;
  ASSERT_FALSE(settings.read_text("[tag_values]\ntag_values = ()\n").has_value());
  const std::vector<BatchRow> rows{{"/a.dcm", "none", "0", "0", "4", "4"}};
  for (const char* id : {"P-01_a", "2024x", "_", "-"}) EXPECT_FALSE(check_batch(rows, settings, id)) << id;
  for (const char* id : {"P 1", "P/1", "P.1", "Pé", "P1\n", "P\\1", "..", "P1 "}) {
    const auto refusal = check_batch(rows, settings, QString::fromUtf8(id));
    ASSERT_TRUE(refusal) << id;
    EXPECT_EQ(refusal->title + " | " + refusal->text,
              "Patient's ID error | Patient ID contains invalid characters");
  }
  EXPECT_EQ(check_batch(rows, settings, "")->text, "Give Patient's ID");

  struct Case {
    const char* text;
    std::optional<int> value;
  } cases[] = {{"12", 12}, {" 12 ", 12}, {"+7", 7}, {"-3", -3},         {"0", 0},  {"1.0", {}},
               {"", {}},   {"1e3", {}},  {"x", {}}, {"9999999999", {}}, {"١٢", {}}};
  // Surrounding blanks and a sign are accepted. Decimals, exponents, empty text, non-ASCII digits
  // and 9999999999, which is beyond int range, give no value.
  for (const Case& c : cases) EXPECT_EQ(crop_value(QString::fromUtf8(c.text)), c.value) << c.text;
}

TEST(BatchChecks, WrittenPatientIdMustFitTheSixtyFourCharactersOfLo) {
  // Each file's Patient ID is anonymized_<ID>_<file number>_<tag>: with the tag CFV-L and the
  // numbers 0_001 to 9_999 that is 23 characters more than the ID, from 10_000 on 24.
  auto rows_tagged = [](std::size_t count, const QString& tag) {
    return std::vector<BatchRow>(count, BatchRow{"/a.dcm", tag, "0", "0", "4", "4"});
  };
  const auto one = rows_tagged(1, "CFV-L");
  auto with_a_longer_tag = rows_tagged(3, "CFV-L");
  with_a_longer_tag[1].tag = "CFV-L-PROX-2";  // 12 characters: 30 more than the ID
  // Builds the refusal text from the written length and the room left for the ID.
  auto too_long = [](int written, int room) {
    return QStringLiteral(
               "Patient's ID error | Patient ID is too long: the written Patient ID (\"anonymized_\", the "
               "ID, the file number and the tag) would be %1 characters, longer than the 64 "
               "characters DICOM allows. Give at most %2 characters.")
        .arg(written)
        .arg(room);
  };
  const char* keep = "[settings]\npatient_s_ID = keep\n[tag_values]\ntag_values = (\"none\", \"CFV-L\")\n";
  const char* remove = "[settings]\npatient_s_ID = delete\n[tag_values]\ntag_values = ()\n";
  struct Case {
    const char* what;
    const char* settings;
    std::vector<BatchRow> rows;
    int id_length;
    QString refusal;  // empty: the batch may run
  };
  // The prefix "anonymized_" is 11 characters, plus "_", "0_001", "_" and CFV-L, so the ID gets 23
  // more. 41 + 23 = 64 fits, 42 gives 65 with room 64 - 23 = 41, and 10_000 adds one more. The
  // 12-character tag adds 30, so room is 34. The 48-character tag with a 1-character ID makes 11 +
  // 1 + 1 + 5 + 1 + 48 = 67, and nothing is left for the ID.
  const Case cases[] = {
      {"one file, 41 characters", keep, one, 41, {}},
      {"one file, 42 characters", keep, one, 42, too_long(65, 41)},
      {"one file, 60 characters", keep, one, 60, too_long(83, 41)},
      {"9,999 files, 41 characters", keep, rows_tagged(9999, "CFV-L"), 41, {}},
      {"10,000 files: the last number is 10_000", keep, rows_tagged(10000, "CFV-L"), 41, too_long(65, 40)},
      {"10,000 files, 40 characters", keep, rows_tagged(10000, "CFV-L"), 40, {}},
      {"a longer tag in the middle, 34 characters", keep, with_a_longer_tag, 34, {}},
      {"a longer tag in the middle, 35 characters", keep, with_a_longer_tag, 35, too_long(65, 34)},
      {"a tag that leaves no room", keep, rows_tagged(1, QString(48, QLatin1Char('T'))), 1,
       "Patient's ID error | Patient ID is too long: the written Patient ID (\"anonymized_\", the ID, the "
       "file number and the tag) would be 67 characters, longer than the 64 characters DICOM allows. The "
       "tag labels leave no room for the ID."},
      // No Patient ID is written: the identifier names the batch folder only.
      {"patient_s_ID delete", remove, one, 60, {}},
      {"patient_s_ID missing", "[tag_values]\ntag_values = ()\n", one, 60, {}},
  };
  for (const Case& c : cases) {
    SettingsStore settings;
    ASSERT_FALSE(settings.read_text(c.settings).has_value()) << c.what;
    const auto refusal = check_batch(c.rows, settings, QString(c.id_length, QLatin1Char('P')));
    // The longest written Patient ID decides the refusal, whatever the row it comes from.
    EXPECT_EQ(refusal ? refusal->title + " | " + refusal->text : QString(), c.refusal) << c.what;
  }
}

TEST(BatchChecks, TagMustBeAPlainWindowsFileNamePart) {
  SettingsStore settings;
  ASSERT_FALSE(settings.read_text("[tag_values]\ntag_values = (\"none\", \"CFV-L\")\n").has_value());
  struct Case {
    const char* tag;
    const char* why;  // nullptr: the tag passes
  } cases[] = {
      {"CFV-L", nullptr},
      {"PV.R", nullptr},
      {"CONSOLE", nullptr},
      {"COM10", nullptr},
      {"LPT", nullptr},
      {"a b", nullptr},
      {"Ärm", nullptr},
      {"../../../escaped", "it holds the character \"/\""},
      {"a\\b", "it holds the character \"\\\""},
      {"C:x", "it holds the character \":\""},
      {"a*", "it holds the character \"*\""},
      {"a?", "it holds the character \"?\""},
      {"say\"hi\"", "it holds the character \"\"\""},
      {"<a", "it holds the character \"<\""},
      {"a>", "it holds the character \">\""},
      {"a|b", "it holds the character \"|\""},
      {"tab\there", "it holds a control character"},
      {"del\x7f", "it holds a control character"},
      {".", "it is \".\""},
      {"..", "it is \"..\""},
      {"end.", "it ends with a dot or a blank"},
      {"end ", "it ends with a dot or a blank"},
      {"CON", "Windows reserves the name CON for a device"},
      {"prn", "Windows reserves the name PRN for a device"},
      {"Aux", "Windows reserves the name AUX for a device"},
      {"NUL.txt", "Windows reserves the name NUL for a device"},
      {"com1", "Windows reserves the name COM1 for a device"},
      {"LPT9 .tar.gz", "Windows reserves the name LPT9 for a device"},
      {"COM\u00B9", "Windows reserves the name COM\u00B9 for a device"},
  };
  for (const Case& c : cases) {
    const QString tag = QString::fromUtf8(c.tag);
    // The first row passes; the second decides, before the identifier is looked at.
    const std::vector<BatchRow> rows{{"/a.dcm", "CFV-L", "0", "0", "4", "4"},
                                     {"/b.dcm", tag, "0", "0", "4", "4"}};
    const auto refusal = check_batch(rows, settings, "");
    ASSERT_TRUE(refusal) << c.tag;
    // A tag that passes leaves the empty identifier to be refused, which shows the tag check let
    // the tag through.
    if (!c.why) {
      EXPECT_EQ(refusal->title, "Patient's ID error") << c.tag;
      continue;
    }
    EXPECT_EQ(refusal->kind, dialogs::Kind::Error);
    EXPECT_EQ(refusal->title + " | " + refusal->text,
              "Tag label error | The tag label \"" + tag +
                  "\" cannot be part of a file name: " + QString::fromUtf8(c.why) + ".");
  }
}

// Equal counts give the short text. Otherwise the text reports written, total and failed = total -
// written, with "file" in the singular when the total is 1.
TEST(BatchResult, CompletionTextTellsHowManyFilesFailed) {
  EXPECT_EQ(completion_text(15, 15), "Task completed.");
  EXPECT_EQ(completion_text(1, 1), "Task completed.");
  EXPECT_EQ(completion_text(13, 15),
            "Task completed: 13 of 15 files written; 2 failed (see the console log).");
  EXPECT_EQ(completion_text(0, 15),
            "Task completed: 0 of 15 files written; 15 failed (see the console log).");
  EXPECT_EQ(completion_text(0, 1), "Task completed: 0 of 1 file written; 1 failed (see the console log).");
}

// Each case fills the list, starts through the button and expects only its own box and console
// lines. The list, the output folder and files_folder must stay unchanged, the controls enabled
// and no popup open.
TEST_F(BatchTest, RefusedBatchesShowTheirBoxAndChangeNothing) {
  struct Case {
    const char* what;
    QString tag_values;  // empty: the default list
    QStringList tags;
    QList<QStringList> crops;
    QString patient_id;
    QStringList boxes;
    QStringList console;
  };
  const QStringList set{"0", "0", "4", "4"};
  const QStringList unset{"0", "0", "0", "0"};
  // clang-format off
  const QList<Case> cases{
      {"no rows", {}, {}, {}, "P1", {"No files | Not ordered files."}, {}},
      {"untagged row", {}, {"CFV-L", "none"}, {set, set}, "P1",
       {"Crop area missing | Apply crop area/tag for all files."}, {}},
      {"rows are checked before the identifier", {}, {"none"}, {set}, "",
       {"Crop area missing | Apply crop area/tag for all files."}, {}},
      {"crop missing", {}, {"CFV-L"}, {unset}, "P1",
       {"Crop area missing | Apply crop area/tag for all files."}, {}},
      {"crop missing, no labels", "()", {"none"}, {unset}, "P1",
       {"Crop area missing | Apply crop area for all files."}, {}},
      {"crop values compared as text", "()", {"none"}, {{"0", "0", "00", "0"}}, "",
       {"Patient's ID error | Give Patient's ID"}, {}},
      {"tag that leaves the batch folder", "(\"none\", \"../../../escaped\")", {"../../../escaped"}, {set},
       "P1", {"Tag label error | The tag label \"../../../escaped\" cannot be part of a file name: it holds "
              "the character \"/\"."}, {}},
      {"bad identifier", {}, {"CFV-L"}, {set}, "P 1",
       {"Patient's ID error | Patient ID contains invalid characters"}, {}},
      {"identifier too long for the written Patient ID", {}, {"CFV-L", "CFV-L"}, {set, set}, QString(60, 'P'),
       {"Patient's ID error | Patient ID is too long: the written Patient ID (\"anonymized_\", the ID, the file "
        "number and the tag) would be 83 characters, longer than the 64 characters DICOM allows. Give at most "
        "41 characters."}, {}},
      {"unreadable tag list", "(\"a\" \"b\")", {"CFV-L"}, {set}, "P1",
       {"Read tag_values | a comma is missing after \"a\"."},
       {"ERROR - error while reading tag values from settings.ini"}},
  };
  // clang-format on
  for (const Case& c : cases) {
    // The cases show the order of checks: rows first (tag and crop), then tag names, then the
    // identifier. The crop 0,0,00,0 counts as set because the texts are compared, not the numbers,
    // so that case reaches the empty identifier.
    SCOPED_TRACE(c.what);
    state.ordered_files_treeview->clear();
    state.console->clear();
    dialogs.boxes.clear();
    state.files_folder = "anonymized_before";
    // The tag list is set for one case only, and the defaults are read back at the end of each
    // case.
    if (!c.tag_values.isEmpty()) state.config.set("tag_values", "tag_values", c.tag_values);
    for (int i = 0; i < c.tags.size(); ++i) order(dicom(QString("f%1.dcm").arg(i)), c.tags[i], c.crops[i]);

    run_batch(c.patient_id);
    EXPECT_EQ(boxes(), c.boxes);
    EXPECT_EQ(console(), c.console);
    EXPECT_EQ(state.ordered_files_treeview->topLevelItemCount(), c.tags.size());
    EXPECT_TRUE(QDir(state.output_path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_EQ(state.files_folder, "anonymized_before");
    EXPECT_TRUE(state.patient_id_entry->isEnabled());
    EXPECT_TRUE(state.anonymize_button->isEnabled());
    EXPECT_FALSE(popup_open());
    // Reloading the defaults undoes this case's tag list before the next case.
    ASSERT_FALSE(state.config.read_text(default_settings_text(state.app_directory)).has_value());
  }
}

// The unreadable file sits between two good ones. The good files keep their row numbers 001 and
// 003, so numbers follow the list order, not the count written. The failure is logged once and
// counted in the completion box.
TEST_F(BatchTest, FullBatchGoesOnAfterABadFileAndEndsTheWindowState) {
  order(dicom("one.dcm"), "CFV-L");
  order(not_dicom("two.dcm"), "GSV-R");
  order(dicom("three.dcm"), "PV-L");
  state.anonimyzed_files_treeview->addTopLevelItem(new QTreeWidgetItem(QStringList{"old.dcm", "/x/old.dcm"}));
  // An open preview pane is closed when the batch starts.
  state.tree_flag = 1;
  state.preview_frame = new QFrame(root.get());
  update_file_count(state);

  run_batch("P17");

  const QStringList written{"anonymized_P17_0_001_CFV-L.dcm", "anonymized_P17_0_003_PV-L.dcm"};
  EXPECT_EQ(batch_files("P17"), written) << console().join("\n").toStdString();
  // The anonymized list is replaced by the written files, so old.dcm no longer appears.
  EXPECT_EQ(names(state.anonimyzed_files_treeview), written);
  EXPECT_EQ(state.anonimyzed_files_treeview->topLevelItem(0)->text(kPathColumn),
            platform::join_path(batch_dir("P17"), written[0]));
  EXPECT_EQ(state.ordered_files_treeview->topLevelItemCount(), 0);
  EXPECT_EQ(state.frame_1->title(), "0 Ordered files");
  EXPECT_EQ(boxes(), QStringList{"Anonymization | Task completed: 2 of 3 files written; 1 failed (see the "
                                 "console log)."});
  EXPECT_EQ(dialogs.boxes[0].kind, dialogs::Kind::Information);
  // After a batch the entry and the button are disabled, and the entry still shows the ID.
  EXPECT_FALSE(state.patient_id_entry->isEnabled());
  EXPECT_EQ(state.patient_id_entry->text(), "P17");
  EXPECT_FALSE(state.anonymize_button->isEnabled());
  EXPECT_FALSE(popup_open());
  EXPECT_TRUE(state.preview_frame.isNull());
  EXPECT_EQ(state.files_folder, "anonymized_P17");
  EXPECT_EQ(state.output_directory2, batch_dir("P17"));
  EXPECT_EQ(state.foot_label1->text(), "2 files\nat temp folder");

  const QStringList lines = console();
  EXPECT_TRUE(lines.contains("DEBUG - start anonymization stage 1 (load files)"));
  EXPECT_TRUE(lines.contains("DEBUG - start anonymization for fileNo: 2"));
  EXPECT_EQ(lines.filter(QRegularExpression("^ERROR - anonymizing .*two\\.dcm: ")).size(), 1);
  EXPECT_EQ(lines.filter("DEBUG - loaded dicom file with name: anonymized_P17_").size(), 2);
  EXPECT_EQ(lines.last(), "DEBUG - anonymization completed");
}

// A second batch with the same ID writes into the same folder. Its one file takes number 0_001
// again, so the folder still holds two files. F8 on the ordered list starts the batch although the
// entry is disabled.
TEST_F(BatchTest, SameIdentifierReusesTheFolderAndF8StartsWithTheDisabledEntry) {
  state.config.set("tag_values", "tag_values", "()");
  order(dicom("one.dcm"), "none");
  order(dicom("two.dcm"), "none");
  run_batch("P1");
  ASSERT_EQ(batch_files("P1"), (QStringList{"anonymized_P1_0_001_none.dcm", "anonymized_P1_0_002_none.dcm"}));
  ASSERT_FALSE(state.patient_id_entry->isEnabled());

  // The second batch writes 0_001 again (replacing it) beside what the first wrote.
  order(dicom("three.dcm"), "none", {"1", "1", "3", "3"});
  dialogs.boxes.clear();
  start_and_wait([this] {
    QKeyEvent f8(QEvent::KeyPress, Qt::Key_F8, Qt::NoModifier);
    QApplication::sendEvent(state.ordered_files_treeview, &f8);
  });
  EXPECT_EQ(boxes(), QStringList{"Anonymization | Task completed."});
  // The anonymized list names both files in the folder, not only the one this batch wrote.
  EXPECT_EQ(names(state.anonimyzed_files_treeview),
            (QStringList{"anonymized_P1_0_001_none.dcm", "anonymized_P1_0_002_none.dcm"}));
  EXPECT_EQ(state.ordered_files_treeview->topLevelItemCount(), 0);
  EXPECT_EQ(state.foot_label1->text(), "2 files\nat temp folder");
}

// The second of two direct calls finds a batch running: it logs one warning and does nothing else.
// The three files are written once, and one completion box appears.
TEST_F(BatchTest, SecondStartWhileRunningIsRefusedAndRowsConvertOnce) {
  for (const char* name : {"a.dcm", "b.dcm", "c.dcm"}) order(dicom(name));
  state.patient_id_entry->setText("P2");
  start_and_wait([this] {
    anonymize_selected_files(state);
    anonymize_selected_files(state);
  });
  EXPECT_EQ(batch_files("P2"), (QStringList{"anonymized_P2_0_001_CFV-L.dcm", "anonymized_P2_0_002_CFV-L.dcm",
                                            "anonymized_P2_0_003_CFV-L.dcm"}));
  EXPECT_EQ(console().filter("WARNING - anonymization is running already").size(), 1);
  EXPECT_EQ(boxes(), QStringList{"Anonymization | Task completed."});

  // Once it has ended, a new batch may start (F8 starts it while the button is disabled).
  order(dicom("d.dcm"));
  state.patient_id_entry->setText("P3");
  start_and_wait([this] { anonymize_selected_files(state); });
  EXPECT_EQ(batch_files("P3"), QStringList{"anonymized_P3_0_001_CFV-L.dcm"});
}

TEST_F(BatchTest, RowsMovedOrAddedDuringTheBatchAreLeftAlone) {
  // Steps for removed rows find the rows they took, whatever else changed in the list.
  const QString a = dicom("a.dcm"), b = dicom("b.dcm");
  order(a);
  order(b);
  state.patient_id_entry->setText("P4");
  start_and_wait([&] {
    anonymize_selected_files(state);
    // During the run a new row is added and the first row is moved to the end. Afterwards only the
    // added row remains and the title counts 1.
    order(dicom("late.dcm"));
    QTreeWidgetItem* first = state.ordered_files_treeview->takeTopLevelItem(0);
    state.ordered_files_treeview->addTopLevelItem(first);
  });
  EXPECT_EQ(names(state.ordered_files_treeview), QStringList{"late.dcm"});
  EXPECT_EQ(state.frame_1->title(), "1 Ordered files");
  EXPECT_EQ(batch_files("P4").size(), 2);
}

TEST_F(BatchTest, CropValueThatIsNoNumberFailsThatFileOnly) {
  // "4x" fails this file with its reason logged. " 4" in the next row passes because crop_value
  // trims blanks, so that file is written as 002.
  order(dicom("a.dcm"), "CFV-L", {"0", "0", "4x", "4"});
  order(dicom("b.dcm"), "CFV-L", {"0", "0", " 4", "4"});
  run_batch("P5");
  EXPECT_EQ(batch_files("P5"), QStringList{"anonymized_P5_0_002_CFV-L.dcm"});
  EXPECT_EQ(console()
                .filter(QRegularExpression(
                    "^ERROR - anonymizing .*a\\.dcm: crop value '4x' is not a whole number$"))
                .size(),
            1);
  EXPECT_EQ(state.ordered_files_treeview->topLevelItemCount(), 0);
  EXPECT_EQ(boxes(), QStringList{"Anonymization | Task completed: 1 of 2 files written; 1 failed (see the "
                                 "console log)."});
}

TEST_F(BatchTest, BatchThatWritesNothingSaysSo) {
  // A name this long cannot be written: the folder is made, no file goes into it. The files get
  // no Patient ID, which could not hold the name.
  state.config.set("settings", "patient_s_ID", "delete");
  // The folder name "anonymized_" plus 240 characters is 251 characters long. The file name adds
  // "_0_001_CFV-L.dcm", 267 in all, and that file is not written.
  const QString id(240, QLatin1Char('P'));
  order(dicom("a.dcm"));
  run_batch(id);
  EXPECT_TRUE(batch_files(id).isEmpty());
  EXPECT_EQ(boxes(), QStringList{"Anonymization | Task completed: 0 of 1 file written; 1 failed (see the "
                                 "console log)."});
  EXPECT_EQ(console().filter(QRegularExpression("^ERROR - anonymizing .*a\\.dcm: ")).size(), 1);
}

TEST_F(BatchTest, BatchFolderThatCannotBeMadeEndsTheBatchKeepingTheRows) {
  // A plain file at the batch folder's path makes the folder creation fail. The batch then stops
  // before any file is converted, shows one error box and logs once, and the rows, the entry and
  // the button stay as they were.
  write_bytes(batch_dir("P6"), "a file where the folder would be");
  order(dicom("a.dcm"));
  run_batch("P6");
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].kind, dialogs::Kind::Error);
  EXPECT_TRUE(dialogs.boxes[0].text.startsWith("Cannot create the folder " + batch_dir("P6") + ": "));
  EXPECT_FALSE(popup_open());
  EXPECT_EQ(state.ordered_files_treeview->topLevelItemCount(), 1);
  EXPECT_TRUE(state.patient_id_entry->isEnabled());
  EXPECT_TRUE(state.anonymize_button->isEnabled());
  EXPECT_EQ(console().filter("ERROR - cannot create the folder ").size(), 1);
}
