// ZIP import and export, and the clean-up of the output folder. Archives are made here with libzip,
// unsafe ones included.
#include <gtest/gtest.h>
#include <zip.h>

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <filesystem>
#include <map>
#include <set>

#include "core/workers.h"
#include "lists/anonymized_list.h"
#include "lists/output_cleanup.h"
#include "lists/zip_archive.h"
#include "lists/zip_export.h"
#include "lists/zip_import.h"
#include "platform/platform.h"
#include "support/file_size_limit.h"
#include "support/links.h"
#include "ui_fixtures.h"

// Gives GoogleTest a way to print QString values in failure messages as quoted text, so a
// mismatched line reads as words rather than raw bytes.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

using namespace sonobrix;
using namespace sonobrix::test_support;
namespace fs = std::filesystem;

namespace {

// One entry for write_zip. A folder entry ignores `bytes`. A link entry is added as a plain file
// whose bytes are the link's target text; only its external attributes then mark it as a link.
struct ZipMember {
  std::string name;
  QByteArray bytes;
  bool folder = false;
  bool link = false;  // stored with the Unix file type of a symbolic link
};

// Builds a fresh archive at `path`, adding members in the given order, so duplicate or unsafe
// names reach the importer exactly as listed. The ASSERT macros return only from this helper, so a
// test goes on after a failed build and its own checks then fail.
void write_zip(const QString& path, const std::vector<ZipMember>& members) {
  int error = 0;
  zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr) << error;
  for (const ZipMember& member : members) {
    zip_int64_t index;
    if (member.folder) {
      index = zip_dir_add(archive, member.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // libzip frees the copy with the source.
      void* copy = malloc(std::max<qsizetype>(member.bytes.size(), 1));
      // The buffer is at least one byte, so malloc is never asked for zero bytes; for an empty
      // member memcpy copies nothing.
      memcpy(copy, member.bytes.constData(), member.bytes.size());
      // The trailing 1 hands ownership of `copy` to the source, so it is never freed here.
      zip_source_t* source = zip_source_buffer(archive, copy, member.bytes.size(), 1);
      index = zip_file_add(archive, member.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    }
    // libzip returns a negative index when it refuses a name or source; zip_strerror explains why.
    ASSERT_GE(index, 0) << member.name << ": " << zip_strerror(archive);
    if (member.link) {
      // 0120777 is octal: the Unix file type of a symbolic link with rwxrwxrwx permissions. Zip
      // keeps the Unix mode in the upper 16 bits of the external attributes, hence the shift by
      // 16.
      zip_file_set_external_attributes(archive, index, 0, ZIP_OPSYS_UNIX, 0120777u << 16);
    }
  }
  // Nothing is written to disk until zip_close, so a failure here means no usable archive exists.
  ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
}

// Name -> content of every entry of an archive (folder entries with an empty content).
std::map<std::string, QByteArray> read_zip(const QString& path, bool* all_deflated = nullptr) {
  // Entries with the same name collapse to the last one read, since the map is keyed by name.
  std::map<std::string, QByteArray> result;
  int error = 0;
  zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
  EXPECT_NE(archive, nullptr) << error;
  if (!archive) return result;
  // Starts true and is only ever cleared, so an archive without entries counts as all deflated.
  if (all_deflated) *all_deflated = true;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t stat;
    zip_stat_index(archive, i, 0, &stat);
    // The buffer is sized and zero-filled up front; an empty entry or a short read leaves zeros
    // instead of garbage.
    QByteArray content(static_cast<qsizetype>(stat.size), '\0');
    zip_file_t* file = zip_fopen_index(archive, i, 0);
    // Zero-length entries, folders included, skip the read and keep their empty content.
    if (stat.size) zip_fread(file, content.data(), stat.size);
    zip_fclose(file);
    const std::string name = stat.name;
    // Folder entries, whose names end in '/', hold no data and are left out of the deflate check.
    if (all_deflated && !name.ends_with('/') && stat.comp_method != ZIP_CM_DEFLATE) *all_deflated = false;
    result[name] = content;
  }
  zip_close(archive);
  return result;
}

// Every file and folder below `root`, as relative paths with "/"; links are listed, not entered.
std::set<std::string> tree_of(const QString& root) {
  std::set<std::string> names;
  // The iterator is built with default options, which do not follow links to folders. The is_link
  // check below covers the case where the walk cannot tell a link.
  for (auto it = fs::recursive_directory_iterator(to_fs_path(root)); it != fs::recursive_directory_iterator();
       ++it) {
    // Paths are made relative to `root` and written in generic form, so comparisons use '/' on
    // every platform.
    names.insert(it->path().lexically_relative(to_fs_path(root)).generic_string());
    // On Windows the walk itself cannot tell a link to a folder.
    if (is_link(it->path())) it.disable_recursion_pending();
  }
  return names;
}

// Adds helpers over the fixture's temporary folder, application state and recorded dialogs. Every
// path a test checks lives in `dir` or in the output folder inside it.
class ZipTest : public MainWindowFixture {
 protected:
  // The DICOM file is written, read back and deleted at once, so it never shows up in a tree
  // listing of `dir`. The unsafe-names test depends on this.
  QByteArray dicom_bytes(int rows = 4, int columns = 4) {
    const QString path = dir.filePath("made.dcm");
    write_dicom(path, {.rows = rows, .columns = columns});
    const QByteArray bytes = read_bytes(path);
    QFile::remove(path);
    return bytes;
  }
  QString out(const QString& relative = {}) const {
    // An empty `relative` yields the output folder itself, which tree_of and the clean-up tests
    // use as their root.
    return relative.isEmpty() ? state.output_path : platform::join_path(state.output_path, relative);
  }
  void write_file(const QString& path, const QByteArray& bytes = "x") {
    // Creates missing parent folders first, so nested paths such as "anonymized_P1/sub/inner.dcm"
    // can be written in one call.
    QDir().mkpath(QFileInfo(path).path());
    write_bytes(path, bytes);
  }
  // Console lines without their time stamp: "LEVEL - message".
  QStringList console() {
    // Handles pending events first, so lines queued by earlier calls are already in the console
    // widget.
    QCoreApplication::processEvents();
    QStringList lines;
    // Drops the first 22 characters of each line, the time stamp, leaving "LEVEL - message" for
    // exact comparison.
    for (const QString& line : state.console->toPlainText().split('\n', Qt::SkipEmptyParts))
      lines << line.mid(22);
    return lines;
  }
  QStringList box_texts() const {
    QStringList texts;
    // Joins title and text with " | " so a whole dialog can be compared as one string.
    for (const RecordedBox& box : dialogs.boxes) texts << box.title + " | " + box.text;
    return texts;
  }
  // Each import starts the count from zero. The callback hands out the fixed `number` and counts
  // how often it was asked, so tests can check that a folder number is taken once per import, or
  // not at all. Number 10 names the folder "temp_unzipped_files_010"; number 1 names it
  // "temp_unzipped_files_01".
  ZipImport import(const QString& archive, int number = 1) {
    numbers_taken = 0;
    return import_dicom_members(archive, state.output_path, [&] {
      ++numbers_taken;
      return number;
    });
  }
  QStringList selected_names() const {
    QStringList names;
    for (int i = 0; i < state.selected_files_treeview->topLevelItemCount(); ++i)
      names << state.selected_files_treeview->topLevelItem(i)->text(0);
    return names;
  }
  // Waits for the worker threads to finish, then delivers the events they posted and processes the
  // rest, so the window shows the import's result before the checks run.
  void run_import_worker() {
    wait_for_workers();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }

  // Reset by import() and incremented by its number callback.
  int numbers_taken = 0;
  // The exact line logged once for every member that is not DICOM.
  const QString kNotDicomLine = QStringLiteral(
      "ERROR - skipped non valid dicom file, File is missing DICOM File Meta Information header or the "
      "'DICM' "
      "prefix is missing from the header");
};

// ---- Import: the worker's part, without widgets ----

TEST_F(ZipTest, ImportCopiesDicomMembersFlatAndSkipsTheRest) {
  // The third spans several of the chunks in which members are read.
  const QByteArray first = dicom_bytes(4), second = dicom_bytes(6), third = dicom_bytes(1100, 2000);
  // The members cover plain text, a folder entry, two x.dcm files in different folders that
  // collide once flattened, a nested file, and a 100-byte file of zeros with no "DICM" marker. The
  // folder entry, notes.txt and short.dcm each log one not-DICOM line.
  const QString archive = dir.filePath("in.zip");
  write_zip(archive, {{"notes.txt", "hello"},
                      {"a", {}, true},
                      {"a/x.dcm", first},
                      {"b/x.dcm", second},
                      {"deep/er/y.dcm", third},
                      {"short.dcm", part10_prefix().left(100)}});
  // Kept to prove the import only reads the archive and never changes it.
  const QByteArray archive_bytes = read_bytes(archive);

  const ZipImport result = import(archive, 10);
  ASSERT_EQ(result.outcome, ZipImport::Outcome::Imported) << result.error.toStdString();
  EXPECT_EQ(result.folder, out("temp_unzipped_files_010"));
  // One number per import, not one per member.
  EXPECT_EQ(numbers_taken, 1);
  EXPECT_EQ(tree_of(out()), (std::set<std::string>{"temp_unzipped_files_010", "temp_unzipped_files_010/x.dcm",
                                                   "temp_unzipped_files_010/y.dcm"}));
  EXPECT_EQ(read_bytes(out("temp_unzipped_files_010/x.dcm")), second);  // the later member wins
  EXPECT_EQ(read_bytes(out("temp_unzipped_files_010/y.dcm")), third);
  EXPECT_EQ(read_bytes(archive), archive_bytes);
  // The three skip lines come first, then the total, then one running count per saved file.
  EXPECT_EQ(console(),
            (QStringList{"DEBUG - try to read zipped files", kNotDicomLine, kNotDicomLine, kNotDicomLine,
                         "DEBUG - Total DICOM files found: 3", "DEBUG - Total saved files to temp folder: 1",
                         "DEBUG - Total saved files to temp folder: 2",
                         "DEBUG - Total saved files to temp folder: 3"}));
}

TEST_F(ZipTest, ImportReadsAMemberThatFillsItsLastChunkExactly) {
  // Members are read in chunks of 1 MiB: pad a file to exactly that size.
  const QString path = dir.filePath("exact.dcm");
  write_dicom(path, {.comment_length = 2, .rows = 65000, .columns = 16});
  // Pads the first file, written with a 2-character comment, up to exactly 1 MiB by lengthening
  // the comment.
  const qint64 padding = (1 << 20) - QFileInfo(path).size();
  // The padding must be positive and even so the comment value grows by exactly that many bytes.
  ASSERT_TRUE(padding > 0 && padding % 2 == 0);
  write_dicom(path, {.comment_length = static_cast<int>(2 + padding), .rows = 65000, .columns = 16});
  const QByteArray bytes = read_bytes(path);
  ASSERT_EQ(bytes.size(), 1 << 20);
  const QString archive = dir.filePath("exact.zip");
  write_zip(archive, {{"exact.dcm", bytes}});
  const ZipImport result = import(archive);
  EXPECT_EQ(result.outcome, ZipImport::Outcome::Imported) << result.error.toStdString();
}

TEST_F(ZipTest, ImportCopiesAMemberManyChunksLongThatPacksSmall) {
  // Several times the 1 MiB chunk unpacked, a few kilobytes packed.
  const QString path = dir.filePath("large.dcm");
  // 24 frames of 512 by 512 one-byte pixels, all set to 7, give 6 MiB of pixel data that
  // compresses very well.
  write_dicom(path, {.frames = 24, .number_of_frames = "24", .rows = 512, .columns = 512});
  const QByteArray bytes = read_bytes(path);
  QFile::remove(path);
  const QString archive = dir.filePath("large.zip");
  write_zip(archive, {{"large.dcm", bytes}});
  // Requires the archive to be at least 100 times smaller than the member, so the import really
  // unpacks far more than it reads.
  ASSERT_LT(QFileInfo(archive).size() * 100, bytes.size());

  const ZipImport result = import(archive);
  ASSERT_EQ(result.outcome, ZipImport::Outcome::Imported) << result.error.toStdString();
  EXPECT_EQ(tree_of(out()),
            (std::set<std::string>{"temp_unzipped_files_01", "temp_unzipped_files_01/large.dcm"}));
  EXPECT_TRUE(read_bytes(out("temp_unzipped_files_01/large.dcm")) == bytes);
}

TEST_F(ZipTest, ImportOntoAFullDiskNamesTheSystemsReason) {
#ifdef _WIN32
  GTEST_SKIP() << "the fault is made with a POSIX file size limit";
#else
  const QString path = dir.filePath("large.dcm");
  write_dicom(path, {.frames = 24, .number_of_frames = "24", .rows = 512, .columns = 512});
  const QString archive = dir.filePath("large.zip");
  write_zip(archive, {{"large.dcm", read_bytes(path)}});
  ZipImport result;
  {
    // The copy's first chunk fits, the second is cut short.
    const FileSizeLimit limit(3 << 19);
    // 3 << 19 is 1.5 MiB: one 1 MiB chunk fits under the limit, the next fails. The block scope
    // lifts the limit again before the checks run.
    result = import(archive);
  }
  EXPECT_EQ(result.outcome, ZipImport::Outcome::Failed);
  EXPECT_TRUE(result.error.endsWith(": File too large")) << result.error.toStdString();
  // The partly copied member and its folder are both removed.
  EXPECT_TRUE(tree_of(out()).empty());
#endif
}

TEST_F(ZipTest, ImportWithoutDicomMembersTakesNoNumberAndMakesNoFolder) {
  const QString archive = dir.filePath("none.zip");
  write_zip(archive, {{"dir", {}, true}, {"a.txt", "text"}});
  EXPECT_EQ(import(archive).outcome, ZipImport::Outcome::NoDicom);
  EXPECT_EQ(numbers_taken, 0);
  EXPECT_TRUE(tree_of(out()).empty());
  EXPECT_EQ(console(), (QStringList{"DEBUG - try to read zipped files", kNotDicomLine, kNotDicomLine}));
}

// Three failures, each of which ends its import: the file is not an archive, a member's data set
// is cut short, and the import folder's name is already taken by a file.
TEST_F(ZipTest, ImportFailuresEndTheImport) {
  const QString not_zip = dir.filePath("text.zip");
  write_bytes(not_zip, "this is no archive");
  ZipImport result = import(not_zip);
  EXPECT_EQ(result.outcome, ZipImport::Outcome::Failed);
  EXPECT_EQ(result.error, "Not a zip archive");
  EXPECT_EQ(read_bytes(not_zip), "this is no archive");

  QByteArray cut = dicom_bytes();
  cut.chop(5);  // inside the pixel data
  const QString truncated = dir.filePath("cut.zip");
  write_zip(truncated, {{"cut.dcm", cut}});
  result = import(truncated);
  EXPECT_EQ(result.outcome, ZipImport::Outcome::Failed);
  EXPECT_TRUE(result.error.startsWith("cannot read the DICOM data set of a zip member"))
      << result.error.toStdString();
  // The truncated member fails before any folder number is asked for.
  EXPECT_EQ(numbers_taken, 0);
  EXPECT_TRUE(tree_of(out()).empty());  // nor is its copy left behind

  // The name of the import folder is taken by a file.
  write_file(out("temp_unzipped_files_01"));
  // Built only after the failed imports, so the output folder then holds just the blocking file.
  const QString good = dir.filePath("good.zip");
  write_zip(good, {{"x.dcm", dicom_bytes()}});
  result = import(good);
  EXPECT_EQ(result.outcome, ZipImport::Outcome::Failed);
  // This time the number is taken, and then creating the folder fails.
  EXPECT_EQ(numbers_taken, 1);
}

TEST_F(ZipTest, ImportOfAReadOnlyArchive) {
  const QString archive = dir.filePath("ro.zip");
  write_zip(archive, {{"x.dcm", dicom_bytes()}});
  // The owner may only read, so the import must open the archive read-only.
  QFile::setPermissions(archive, QFileDevice::ReadOwner);
  const ZipImport result = import(archive);
  EXPECT_EQ(result.outcome, ZipImport::Outcome::Imported) << result.error.toStdString();
  EXPECT_TRUE(QFileInfo::exists(out("temp_unzipped_files_01/x.dcm")));
}

TEST_F(ZipTest, UnsafeMemberNamesNeverWriteOutsideTheImportFolder) {
  // member_file_name keeps only the part after the last '/' or '\'; a refused name gives an empty
  // QString.
  EXPECT_EQ(member_file_name("a/b\\c.dcm"), "c.dcm");
  EXPECT_EQ(member_file_name("../../evil.dcm"), "evil.dcm");
  EXPECT_EQ(member_file_name("/etc/abs.dcm"), "abs.dcm");
  EXPECT_EQ(member_file_name("C:\\Windows\\drive.dcm"), "drive.dcm");
  for (const char* unsafe :
       {"C:relative.dcm", "x.dcm:stream", "..", "a/..", "...", "dir/", "", "a\nb.dcm",
        // Not a file name on Windows: devices, characters it refuses, a dot or
        // blank that it drops from the end.
        "CON", "a/nul.dcm", "Com1", "LPT9.dcm", "a<b.dcm", "a>b", "a*b", "a?b", "a\"b", "a|b", "x.", "x "}) {
    // Each of these has no safe last part: drive-relative or stream names, dot-only names, folder
    // names, control characters, Windows device names even with an extension, refused characters,
    // and a trailing dot or blank.
    EXPECT_EQ(member_file_name(unsafe), QString()) << unsafe;
  }
  for (const char* plain :
       {"CONSOLE.dcm", "COM10.dcm", "nul_1.dcm", "x.y.dcm", " lead.dcm", "\u00e9t\u00e9.dcm"}) {
    // Names that only resemble refused ones pass unchanged: a longer device-like name, COM10, a
    // leading blank, inner dots and non-ASCII letters.
    EXPECT_EQ(member_file_name(plain), QString::fromUtf8(plain)) << plain;
  }

  const QByteArray dicom = dicom_bytes();
  const QString archive = dir.filePath("unsafe.zip");
  // The first three names are reduced to their last part and written inside the import folder. The
  // next four are refused by name, and the last is refused for being stored as a link.
  write_zip(archive, {{"../../up.dcm", dicom},
                      {"/abs/abs.dcm", dicom},
                      {"C:\\win\\drive.dcm", dicom},
                      {"C:relative.dcm", dicom},
                      {"sub/..", dicom},
                      {"dir/CON", dicom},
                      {"x.", dicom},
                      {"link.dcm", QByteArray("../../../outside.dcm"), false, true}});
  const ZipImport result = import(archive);
  ASSERT_EQ(result.outcome, ZipImport::Outcome::Imported) << result.error.toStdString();
  // Nothing lands outside the output folder. `dir` holds only the output folder with the three
  // kept files, and the archive itself.
  EXPECT_EQ(
      tree_of(dir.path()),
      (std::set<std::string>{"output", "output/temp_unzipped_files_01",
                             "output/temp_unzipped_files_01/up.dcm", "output/temp_unzipped_files_01/abs.dcm",
                             "output/temp_unzipped_files_01/drive.dcm", "unsafe.zip"}));
  const QStringList lines = console();
  EXPECT_TRUE(lines.contains("ERROR - skipped zip member with an unsafe name: C:relative.dcm"));
  EXPECT_TRUE(lines.contains("ERROR - skipped zip member with an unsafe name: sub/.."));
  EXPECT_TRUE(lines.contains("ERROR - skipped zip member with an unsafe name: dir/CON"));
  EXPECT_TRUE(lines.contains("ERROR - skipped zip member with an unsafe name: x."));
  EXPECT_TRUE(lines.contains("ERROR - skipped zip member stored as a link: link.dcm"));
}

// Sets a link to a file outside at the exact path a member will be written to, then checks that
// the outside file is untouched.
TEST_F(ZipTest, ImportNeverWritesThroughLinksInTheOutputFolder) {
  const QString outside = dir.filePath("outside");
  write_file(outside + "/keep.dcm", "precious");
  // A link where a member will be written replaces the link, not its target.
  QDir().mkpath(out("temp_unzipped_files_01"));
  // make_link returns an empty string on success.
  ASSERT_EQ(make_link(outside + "/keep.dcm", out("temp_unzipped_files_01/keep.dcm")), "");
  const QByteArray dicom = dicom_bytes();
  const QString archive = dir.filePath("in.zip");
  write_zip(archive, {{"keep.dcm", dicom}});
  // Number 1 aims the import at the prepared folder "temp_unzipped_files_01".
  ASSERT_EQ(import(archive, 1).outcome, ZipImport::Outcome::Imported);
  EXPECT_EQ(read_bytes(outside + "/keep.dcm"), "precious");
  // The link was replaced by a plain file holding the member.
  EXPECT_FALSE(is_link(to_fs_path(out("temp_unzipped_files_01/keep.dcm"))));
  EXPECT_EQ(read_bytes(out("temp_unzipped_files_01/keep.dcm")), dicom);

  // An import folder name taken by a link to a folder elsewhere is refused.
  ASSERT_EQ(make_link(outside, out("temp_unzipped_files_02")), "");
  // Number 2 names the folder that is now a link to `outside`, so the import refuses it.
  EXPECT_EQ(import(archive, 2).outcome, ZipImport::Outcome::Failed);
  // The refused import left nothing in the link's target.
  EXPECT_EQ(tree_of(outside), std::set<std::string>{"keep.dcm"});
}

// ---- Import: the button ----

TEST_F(ZipTest, LoadZipButtonImportsOnAWorkerAndListsTheFiles) {
  // No answer is queued, so the file dialog counts as cancelled: no worker starts and nothing is
  // logged.
  load_zip_and_display(state);  // cancelled
  EXPECT_EQ(running_workers(), 0);
  EXPECT_TRUE(console().isEmpty());

  const QString archive = dir.filePath("in.zip");
  write_zip(archive, {{"a/one.dcm", dicom_bytes()}, {"two.dcm", dicom_bytes()}, {"x.txt", "x"}});
  // One answer per button press; the same archive is imported twice, into folders 01 and 02.
  dialogs.file_answers = {archive, archive};
  load_zip_and_display(state);
  // Each press is finished before the next, so the two imports take consecutive numbers.
  run_import_worker();
  load_zip_and_display(state);
  run_import_worker();

  // zcount counts the imports that succeeded.
  EXPECT_EQ(state.zcount, 2);
  EXPECT_FALSE(state.temp_output_dir.has_value());
  // Each import lists its own copies, in the order of the folder's listing.
  QStringList names = selected_names();
  // Sorted because only the order within each import is fixed, not the order of the whole list.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (QStringList{"one.dcm", "one.dcm", "two.dcm", "two.dcm"}));
  QStringList paths;
  for (int i = 0; i < state.selected_files_treeview->topLevelItemCount(); ++i)
    paths << state.selected_files_treeview->topLevelItem(i)->text(1);
  EXPECT_TRUE(paths.contains(platform::join_path(out("temp_unzipped_files_01"), "one.dcm")));
  EXPECT_TRUE(paths.contains(platform::join_path(out("temp_unzipped_files_02"), "one.dcm")));
  // The footer counts all four copies in the output folder.
  EXPECT_EQ(state.foot_label1->text(), "4 files\nat temp folder");
  EXPECT_TRUE(root->findChildren<QWidget*>("popup_message").isEmpty());
  EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(ZipTest, LoadZipButtonShowsTheErrorOfAnUnreadableArchive) {
  const QString archive = dir.filePath("bad.zip");
  write_bytes(archive, "no zip");
  dialogs.file_answers = {archive};
  load_zip_and_display(state);
  run_import_worker();
  // The box shows the error with a blank line before the hint.
  EXPECT_EQ(box_texts(), QStringList{"Error | An error occurred: Not a zip archive\n\nSelect another file"});
  // The same message in the console has its line breaks turned into a single space.
  EXPECT_TRUE(console().contains("ERROR - An error occurred: Not a zip archive Select another file"));
  EXPECT_EQ(state.zcount, 0);
  EXPECT_EQ(state.selected_files_treeview->topLevelItemCount(), 0);
  EXPECT_TRUE(root->findChildren<QWidget*>("popup_message").isEmpty());
}

// ---- Export ----

TEST_F(ZipTest, ArchiveOfAFolderHoldsItsFilesAtTheTopAndIsReplacedWhole) {
  // The batch folder holds a file, a subfolder, a link to an outside file and a link to an outside
  // folder.
  const QString batch = out("anonymized_P1");
  write_file(batch + "/0_001_P1_tag.dcm", "first");
  write_file(batch + "/sub/inner.dcm", "inner");
  write_file(dir.filePath("secret.txt"), "not for the archive");
  write_file(dir.filePath("secrets/inner.txt"), "nor this");
  ASSERT_EQ(make_link(dir.filePath("secret.txt"), batch + "/link.txt"), "");
  ASSERT_EQ(make_link(dir.filePath("secrets"), batch + "/link_to_folder"), "");
  // Under Wine a link to a file reads as the file itself: there only the folder link is looked at.
  if (!is_link(to_fs_path(batch + "/link.txt"))) ASSERT_TRUE(QFile::remove(batch + "/link.txt"));
  const QString archive = dir.filePath("dest/anonymized_P1.zip");
  // An older archive at the destination must be replaced whole, not added to.
  write_file(archive, "an older archive");

  // std::nullopt means success; a value holds the error.
  ASSERT_EQ(write_folder_archive(batch, archive), std::nullopt);
  bool deflated = false;
  // Links are not packed, and the subfolder gets its own "sub/" entry next to its file, with the
  // batch folder's contents at the archive's top level.
  EXPECT_EQ(read_zip(archive, &deflated),
            (std::map<std::string, QByteArray>{
                {"0_001_P1_tag.dcm", "first"}, {"sub/", ""}, {"sub/inner.dcm", "inner"}}));
  // Every file entry is deflated.
  EXPECT_TRUE(deflated);
  // Only the archive is left in the destination; no temporary file remains.
  EXPECT_EQ(QDir(dir.filePath("dest")).entryList(QDir::Files), QStringList{"anonymized_P1.zip"});

  // A folder that is gone: the old archive stays as it was and nothing else is left.
  const QByteArray before = read_bytes(archive);
  // A missing source folder fails without touching the existing archive.
  EXPECT_NE(write_folder_archive(out("gone"), archive), std::nullopt);
  EXPECT_EQ(read_bytes(archive), before);
  EXPECT_EQ(QDir(dir.filePath("dest")).entryList(QDir::Files), QStringList{"anonymized_P1.zip"});

  // An empty folder gives an archive without entries.
  QDir().mkpath(out("empty"));
  // A folder with no files still yields a valid, empty archive.
  ASSERT_EQ(write_folder_archive(out("empty"), dir.filePath("dest/empty.zip")), std::nullopt);
  EXPECT_TRUE(read_zip(dir.filePath("dest/empty.zip")).empty());
}

// "anonymized_P10" shares the prefix "anonymized_P1"; only the exact batch folder may be packed
// and removed.
TEST_F(ZipTest, ExportPacksTheLastBatchAndRemovesOnlyItsFolder) {
  write_file(out("anonymized_P1/0_001.dcm"), "one");
  write_file(out("anonymized_P10/0_001.dcm"), "ten");
  // files_folder names the batch and output_directory2 is its path; both must agree for the export
  // to proceed.
  state.files_folder = "anonymized_P1";
  state.output_directory2 = out("anonymized_P1");
  state.anonimyzed_files_treeview->addTopLevelItem(new QTreeWidgetItem(QStringList{"0_001.dcm", "x"}));
  state.patient_id_entry->setText("P1");
  state.patient_id_entry->setEnabled(false);
  state.anonymize_button->setEnabled(false);
  const QString dest = dir.filePath("dest");
  QDir().mkpath(dest);

  // No directory answer is queued, so the dialog counts as cancelled and the batch stays.
  zip_folder(state);  // cancelled
  EXPECT_TRUE(console().isEmpty());
  EXPECT_TRUE(QFileInfo::exists(out("anonymized_P1")));

  dialogs.directory_answers = {dest};
  zip_folder(state);
  // The logged path is built from the normalized destination, with the platform's separators.
  const QString archive = platform::join_path(platform::normalize_path(dest), "anonymized_P1.zip");
  EXPECT_EQ(read_zip(archive), (std::map<std::string, QByteArray>{{"0_001.dcm", "one"}}));
  EXPECT_EQ(console(), QStringList{"DEBUG - created zip file: " + archive});
  EXPECT_EQ(box_texts(), QStringList{"ZIP Export | Export to ZIP completed."});
  // After a successful export the batch folder is removed, its list is cleared and the patient ID
  // and anonymize controls are enabled again.
  EXPECT_FALSE(QFileInfo::exists(out("anonymized_P1")));
  EXPECT_TRUE(QFileInfo::exists(out("anonymized_P10/0_001.dcm")));
  EXPECT_EQ(state.anonimyzed_files_treeview->topLevelItemCount(), 0);
  EXPECT_TRUE(state.patient_id_entry->isEnabled());
  EXPECT_TRUE(state.patient_id_entry->text().isEmpty());
  EXPECT_TRUE(state.anonymize_button->isEnabled());
  // Only P10's file remains in the output folder.
  EXPECT_EQ(state.foot_label1->text(), "1 files\nat temp folder");

  // The same batch again: its folder is gone.
  dialogs.directory_answers = {dest};
  // The batch folder is gone, so the export fails, logs and adds no box beyond the earlier one.
  zip_folder(state);
  EXPECT_EQ(console().last(), "ERROR - failed to create zip file");
  EXPECT_EQ(dialogs.boxes.size(), 1u);
}

TEST_F(ZipTest, ExportThatCannotBeDoneOnlyLogsAndKeepsTheBatch) {
  const QString dest = dir.filePath("dest");
  QDir().mkpath(dest);
  dialogs.directory_answers = {dest};
  // With no batch set up, the export logs a failure and nothing else.
  zip_folder(state);  // no batch in this run
  EXPECT_EQ(console(), QStringList{"ERROR - failed to create zip file"});

  // Into the batch folder itself, which the export would then remove with the archive.
  write_file(out("anonymized_P1/0_001.dcm"), "one");
  state.files_folder = "anonymized_P1";
  state.output_directory2 = out("anonymized_P1");
  // Choosing the batch folder itself as the destination is refused; the tree below shows nothing
  // was written or removed.
  dialogs.directory_answers = {out("anonymized_P1")};
  zip_folder(state);
  EXPECT_EQ(tree_of(out()), (std::set<std::string>{"anonymized_P1", "anonymized_P1/0_001.dcm"}));

  // Nor through a link to it.
  ASSERT_EQ(make_link(out("anonymized_P1"), dir.filePath("link_dest")), "");
  // A link whose target is the batch folder is refused the same way.
  dialogs.directory_answers = {dir.filePath("link_dest")};
  zip_folder(state);
  EXPECT_EQ(tree_of(out()), (std::set<std::string>{"anonymized_P1", "anonymized_P1/0_001.dcm"}));

  // A batch folder that is not inside the output folder is never removed.
  write_file(dir.filePath("elsewhere/0_001.dcm"), "one");
  // The batch path now points outside the output folder, so the export is refused and nothing is
  // removed.
  state.output_directory2 = dir.filePath("elsewhere");
  dialogs.directory_answers = {dest};
  zip_folder(state);
  EXPECT_TRUE(QFileInfo::exists(dir.filePath("elsewhere/0_001.dcm")));
  EXPECT_EQ(console().last(), "ERROR - failed to create zip file");
  // None of the refusals shows a box.
  EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(ZipTest, ExportOfABatchThatWroteNoFileNeverPacksAnEarlierBatch) {
  // P1 was written and not exported; the batch P2 then wrote no file.
  write_file(out("anonymized_P1/0_001.dcm"), "one");
  // The names disagree: files_folder is P2 while output_directory2 still points at P1, and the
  // export is refused rather than packing P1.
  state.files_folder = "anonymized_P2";
  state.output_directory2 = out("anonymized_P1");
  const QString dest = dir.filePath("dest");
  QDir().mkpath(dest);
  dialogs.directory_answers = {dest};
  zip_folder(state);
  EXPECT_EQ(console(), QStringList{"ERROR - failed to create zip file"});
  // No archive is written to the destination.
  EXPECT_TRUE(QDir(dest).isEmpty());
  EXPECT_TRUE(QFileInfo::exists(out("anonymized_P1/0_001.dcm")));
  EXPECT_TRUE(dialogs.boxes.empty());
}

// ---- Clean-up ----

TEST(ReparseTags, OnlyLinksAndJunctionsCountAsLinks) {
  // On Windows a file or folder that is a reparse point is a link only for these tags: the files
  // and folders of a synchronised cloud folder are reparse points too, and must be packed and
  // removed like any others. Wine's links carry the tag 0.
  for (std::uint32_t link : {0xA000000Cu /* symbolic link */, 0xA0000003u /* junction */, 0u}) {
    // Each of these tags, 0 included, counts as a link.
    EXPECT_TRUE(is_link_reparse_tag(link)) << std::hex << link;
  }
  // Each of these tags is an ordinary file or folder, not a link.
  for (std::uint32_t entry : {0x9000001Au /* cloud */, 0x9000601Au /* cloud */,
                              0x80000013u /* deduplication */, 0x8000001Bu /* app execution alias */}) {
    EXPECT_FALSE(is_link_reparse_tag(entry)) << std::hex << entry;
  }
}

// Only the program's own folders are removed. User folders, loose files, links (even one whose
// name fits the program's pattern) and everything reached through a link all stay.
TEST_F(ZipTest, DeleteFilesRemovesTheProgramsFoldersButNeverFollowsALink) {
  write_file(out("anonymized_P1/a.dcm"));
  write_file(out("temp_unzipped_files_01/b.dcm"));
  // The output folder may be any folder the user chose: what the program did not make stays.
  write_file(out("holiday photos/c.jpg"));
  write_file(out("anonymized_x y/d.dcm"));
  write_file(out("loose.txt"));
  write_file(dir.filePath("outside/keep.dcm"));
  ASSERT_EQ(make_link(dir.filePath("outside"), out("link_to_outside")), "");
  ASSERT_EQ(make_link(dir.filePath("outside"), out("anonymized_P2")),
            "");  // a program's name, not its folder
  // A link inside a folder of the program goes with the folder, its target stays. Wine's programs
  // cannot remove a link to a folder (RemoveDirectoryW acts on its target there): not under Wine.
  if (!running_under_wine()) {
    // The link goes with its folder while `outside` keeps its file. This is checked by the
    // keep.dcm test below.
    ASSERT_EQ(make_link(dir.filePath("outside"), out("anonymized_P1/inner_link")), "");
  }
  state.patient_id_entry->setText("P1");
  state.patient_id_entry->setEnabled(false);

  del_forlders(state);
  EXPECT_EQ(tree_of(out()),
            (std::set<std::string>{"loose.txt", "link_to_outside", "anonymized_P2", "holiday photos",
                                   "holiday photos/c.jpg", "anonymized_x y", "anonymized_x y/d.dcm"}));
  EXPECT_TRUE(QFileInfo::exists(dir.filePath("outside/keep.dcm")));
  // The footer is recounted from what remains in the output folder.
  EXPECT_EQ(state.foot_label1->text(), "3 files\nat temp folder");
  // Removal also clears and enables the patient ID field.
  EXPECT_TRUE(state.patient_id_entry->isEnabled());
  EXPECT_TRUE(state.patient_id_entry->text().isEmpty());
  EXPECT_EQ(box_texts(), QStringList{"Delete files | Temp files deleted successfully"});
  EXPECT_TRUE(console().isEmpty());
}

// While batch_running is set, export, delete and clear each log a warning and change nothing: no
// folder is asked for, no file is removed, the list and the patient ID stay as they are.
TEST_F(ZipTest, ExportDeleteAndClearLeaveTheOutputFolderAloneWhileABatchRuns) {
  write_file(out("anonymized_P1/0_001.dcm"), "one");
  state.files_folder = "anonymized_P1";
  state.output_directory2 = out("anonymized_P1");
  state.anonimyzed_files_treeview->addTopLevelItem(new QTreeWidgetItem(QStringList{"0_001.dcm", "x"}));
  state.patient_id_entry->setText("P1");
  state.batch_running = true;
  dialogs.directory_answers = {dir.filePath("dest")};

  zip_folder(state);
  del_forlders(state);
  clear_anon_treeview2(state);
  const QString refused = "WARNING - the output folder is left alone while the anonymization is running";
  EXPECT_EQ(console(), (QStringList{refused, refused, refused}));
  EXPECT_TRUE(QFileInfo::exists(out("anonymized_P1/0_001.dcm")));
  // The queued answer is still there, so no directory dialog was opened.
  EXPECT_EQ(dialogs.directory_answers.size(), 1u);  // no folder asked for
  EXPECT_TRUE(dialogs.boxes.empty());
  EXPECT_EQ(state.anonimyzed_files_treeview->topLevelItemCount(), 1);
  EXPECT_EQ(state.patient_id_entry->text(), "P1");

  // Once the batch ends, the same delete goes through.
  state.batch_running = false;
  del_forlders(state);
  EXPECT_FALSE(QFileInfo::exists(out("anonymized_P1")));
}

TEST_F(ZipTest, StartUpRemovesOnlyTemporaryImportFolders) {
  // Only "temp_unzipped_files_0" followed by at least one more digit is a temporary import folder.
  // "_0" and "_01a" do not match, and on case-sensitive systems neither do a capitalized name or a
  // trailing newline.
  std::vector<const char*> names = {"temp_unzipped_files_01", "temp_unzipped_files_012",
                                    "temp_unzipped_files_0", "temp_unzipped_files_01a", "anonymized_P1"};
#ifndef _WIN32
  // On Windows the first is the folder temp_unzipped_files_01 (names there ignore case), and no
  // name holds a control character.
  names.insert(names.end(), {"Temp_unzipped_files_01", "temp_unzipped_files_04\n"});
#endif
  for (const char* name : names) write_file(out(name) + "/f.dcm");
  // A plain file with a matching name is not a folder and stays.
  write_file(out("temp_unzipped_files_02"));
  write_file(dir.filePath("outside/keep.dcm"));
  // A link with a matching name stays, and so does its target.
  ASSERT_EQ(make_link(dir.filePath("outside"), out("temp_unzipped_files_03")), "");

  del_unzipped_folders(state);
  std::set<std::string> top;
  // Only top-level names are compared; files inside kept folders are ignored.
  for (const std::string& entry : tree_of(out())) {
    if (entry.find('/') == std::string::npos) top.insert(entry);
  }
  std::set<std::string> kept = {"temp_unzipped_files_0", "temp_unzipped_files_01a", "anonymized_P1",
                                "temp_unzipped_files_02", "temp_unzipped_files_03"};
#ifndef _WIN32
  kept.insert({"Temp_unzipped_files_01", "temp_unzipped_files_04\n"});
#endif
  EXPECT_EQ(top, kept);
  EXPECT_TRUE(QFileInfo::exists(dir.filePath("outside/keep.dcm")));
}

TEST_F(ZipTest, RemovalOfTheExportedFolderStaysInsideTheOutputFolder) {
  write_file(out("anonymized_P1/a.dcm"));
  write_file(dir.filePath("elsewhere/b.dcm"));
  ASSERT_EQ(make_link(dir.filePath("elsewhere"), out("anonymized_L")), "");
  // Each is refused: the output folder itself, a path that ".." brings back to it, paths outside
  // it, a link inside it, and a missing folder.
  for (const QString& refused : {out(), out("anonymized_P1/.."), out("../elsewhere"),
                                 dir.filePath("elsewhere"), out("anonymized_L"), out("missing")}) {
    EXPECT_NE(remove_folder_inside(refused, out()), std::nullopt) << refused.toStdString();
  }
  EXPECT_TRUE(QFileInfo::exists(out("anonymized_P1/a.dcm")));
  EXPECT_TRUE(QFileInfo::exists(dir.filePath("elsewhere/b.dcm")));
  // A real folder directly inside the output folder is removed, and the call returns std::nullopt.
  EXPECT_EQ(remove_folder_inside(out("anonymized_P1"), out()), std::nullopt);
  EXPECT_FALSE(QFileInfo::exists(out("anonymized_P1")));
}

}  // namespace
