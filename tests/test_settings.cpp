/*
 * Exercises the settings layer end to end: create_settings_file writes a default CRLF
 * settings.ini, SettingsStore reads text or files into sections of keys and reports the first
 * failure as an optional error string, and get looks values up with an optional fallback.
 * rewrite_settings_file reads an existing file, merges section/key/value updates into it and
 * writes the whole store back. parse_device_entry and parse_tag_labels turn single values into a
 * device identifier with crop rectangles and into a list of labels. RecordingDialogs collects the
 * message boxes shown, so the tests can check that exactly one box appears.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/settings.h"
#include "support/recording_dialogs.h"

using namespace sonobrix;

namespace {

// Uses EXPECT because gtest ASSERT macros only work in void functions; on a failed open the result
// is empty and the test goes on.
QByteArray read_bytes(const QString& path) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  return f.readAll();
}

// ASSERT here ends only this helper, not the calling test; Truncate lets shorter content replace
// longer.
void write_bytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

}  // namespace

TEST(DefaultSettingsFile, HasTheExactLinesAndValues) {
  QTemporaryDir dir;
  // Collects the message box that create_settings_file shows, checked after the store is read.
  test_support::RecordingDialogs dialogs;
  const QString path = dir.filePath("settings.ini");
  ASSERT_TRUE(create_settings_file(path, dir.path()));

  const QByteArray bytes = read_bytes(path);
  const QList<QByteArray> lines = bytes.split('\n');
  // 106 lines, each ended by CR LF; split() leaves one empty piece after the last line end.
  ASSERT_EQ(lines.size(), 107);
  for (int i = 0; i < 106; ++i) EXPECT_TRUE(lines[i].endsWith('\r')) << "line " << i + 1;
  EXPECT_EQ(lines[0], "\r");
  EXPECT_EQ(lines[105], "\r");
  // Equal counts mean no bare LF appears anywhere.
  EXPECT_EQ(bytes.count("\r\n"), bytes.count('\n'));
  EXPECT_TRUE(bytes.startsWith("\r\n[settings]\r\nuser_can_change_compression_level = yes\r\n"));
  EXPECT_TRUE(bytes.contains("\r\nConsulting Physician Name = 0008,0090C\r\n"));
  EXPECT_TRUE(bytes.endsWith("device1 = [323075254],[260,130,835,735],[200,100,650,575]\r\n\r\n"));

  SettingsStore store;
  // A disengaged optional means no error, so ASSERT_FALSE asserts a successful read.
  ASSERT_FALSE(store.read_file(path));
  // The default output path is the directory passed in, joined with "output".
  EXPECT_EQ(store.get("settings", "output_path"), dir.path() + QDir::separator() + "output");
  EXPECT_EQ(store.get("settings", "compression_level"), "85");
  EXPECT_EQ(store.get("settings", "patient_s_ID"), "keep");
  EXPECT_EQ(store.get("settings", "show_imageJ_button"), "no");
  EXPECT_EQ(store.section("tags_to_del")->entries.size(), 79u);
  EXPECT_TRUE(store.get("tags_link", "tags_link")->endsWith("/studies/a"));
  // tag_values holds a parenthesised tuple of quoted labels, which parse_tag_labels splits into 23
  // entries.
  std::vector<QString> labels = *parse_tag_labels(*store.get("tag_values", "tag_values"));
  ASSERT_EQ(labels.size(), 23u);
  EXPECT_EQ(labels.front(), "none");
  EXPECT_EQ(labels.back(), "OPT-R");

  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].title, "Settings file");
  EXPECT_EQ(dialogs.boxes[0].text, "File settings.ini created with default values.");

  // An existing file is never touched again, and no box is shown.
  write_bytes(path, "[settings]\n");
  EXPECT_FALSE(create_settings_file(path, dir.path()));
  EXPECT_EQ(read_bytes(path), "[settings]\n");
  EXPECT_EQ(dialogs.boxes.size(), 1u);
}

// One parse scenario. A fails case with error_start of nullptr checks only that some error was
// returned.
struct ParseCase {
  const char* name;
  const char* text;
  bool fails;
  const char* error_start;  // beginning of the error text, when it fails
  // What the store must hold afterwards: "section/key=value" items, and what it must not hold.
  std::vector<const char*> present;
  std::vector<const char*> absent;
};

// Lets gtest print a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class SettingsParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(SettingsParse, ReadsOrFailsAsExpected) {
  const ParseCase& c = GetParam();
  SettingsStore store;
  // "s.ini" is the source name quoted in error messages.
  std::optional<QString> error = store.read_text(QString::fromUtf8(c.text), "s.ini");
  EXPECT_EQ(error.has_value(), c.fails) << (error ? error->toStdString() : "");
  if (error && c.error_start) {
    EXPECT_TRUE(error->startsWith(c.error_start)) << error->toStdString();
  }
  for (const char* item : c.present) {
    const QString s = item;
    // "section/key=value" splits at the first '/' and the first '=', so values may hold further
    // '=' or newlines.
    const QString section = s.section('/', 0, 0);
    const QString key = s.section('/', 1).section('=', 0, 0);
    const QString value = s.section('=', 1);
    // A missing key compares as "<missing>", which makes failures readable.
    EXPECT_EQ(store.get(section, key).value_or("<missing>"), value) << item;
  }
  for (const char* item : c.absent) {
    const QString s = item;
    // Absent items have no '=', so everything after the first '/' is the key.
    EXPECT_FALSE(store.get(s.section('/', 0, 0), s.section('/', 1))) << item;
  }
}

// The cases show that key lookups ignore case while section names keep it, that ':' or '=' ends a
// key with blanks trimmed, and that indented lines continue a value across blank lines. A
// duplicate key or section stops reading at that line, but an unparsable line is reported while
// later entries are still read.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsParse,
    ::testing::Values(
        ParseCase{"delimiters_blanks_case",
                  "[settings]\n  Compression_Level :  90  \nPATIENT_S_ID=delete\n",
                  false, nullptr,
                  {"settings/compression_level=90", "settings/patient_s_id=delete", "settings/Patient_S_ID=delete"},
                  {}},
        ParseCase{"first_delimiter_splits", "[tags_link]\ntags_link = https://x.org/a=b\n", false, nullptr,
                  {"tags_link/tags_link=https://x.org/a=b"}, {}},
        ParseCase{"comments_and_empty_lines", "# c\n\n[a]\n; x = 1\n  # y = 2\nk = v\n\n", false, nullptr,
                  {"a/k=v"}, {"a/; x", "a/x"}},
        ParseCase{"continuation_lines", "[a]\nk = one\n  two\n\n  three\nj = 2\n", false, nullptr,
                  {"a/k=one\ntwo\n\nthree", "a/j=2"}, {}},
        ParseCase{"sections_match_case", "[Settings]\nk = 1\n", false, nullptr, {"Settings/k=1"}, {"settings/k"}},
        ParseCase{"duplicate_key_keeps_earlier", "[a]\nk = 1\nm = 2\nK = 3\nz = 4\n", true,
                  "While reading from 's.ini' [line  4]: option 'k' in section 'a' already exists",
                  {"a/k=1", "a/m=2"}, {"a/z"}},
        ParseCase{"duplicate_section", "[a]\nk = 1\n[b]\n[a]\nz = 1\n", true,
                  "While reading from 's.ini' [line  4]: section 'a' already exists", {"a/k=1"}, {"a/z"}},
        ParseCase{"entry_before_section", "k = 1\n[a]\n", true, "File contains no section headers.", {}, {}},
        ParseCase{"unparsable_line_keeps_others", "[a]\nk = 1\nnot an entry\nm = 2\n", true,
                  "Source contains parsing errors: 's.ini'\n\t[line  3]: 'not an entry\\n'", {"a/k=1", "a/m=2"}, {}},
        ParseCase{"empty_key", "[a]\n= 1\nm = 2\n", true, "Source contains parsing errors", {"a/m=2"}, {}},
        ParseCase{"crlf_lines", "\r\n[a]\r\nk = 1\r\n\r\n", false, nullptr, {"a/k=1"}, {}},
        // A header's name reaches to the line's last "]"; the first "=" or ":" ends a key.
        ParseCase{"header_to_last_bracket", "[a]b] note\nk: x = y\n", false, nullptr, {"a]b/k=x = y"}, {}},
        ParseCase{"empty_header_is_none", "[]\nk = 1\n", true, "File contains no section headers.", {}, {}}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// A file that cannot be opened yields an empty store and no error, not a failure.
TEST(SettingsFile, UnopenableFileIsAnEmptyStoreWithoutError) {
  SettingsStore store;
  EXPECT_FALSE(store.read_file("/nonexistent/settings.ini"));
  EXPECT_TRUE(store.empty());
}

// The invalid UTF-8 byte stops the read at that line: k, before it, is kept, while m, after it, is
// lost.
TEST(SettingsFile, NonUtf8ByteEndsTheReadKeepingEarlierEntries) {
  QTemporaryDir dir;
  const QString path = dir.filePath("settings.ini");
  write_bytes(path, "[a]\nk = 1\nbad = \xff\xfe\nm = 2\n");
  SettingsStore store;
  std::optional<QString> error = store.read_file(path);
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->contains("can't decode byte 0xff")) << error->toStdString();
  EXPECT_EQ(store.get("a", "k"), "1");
  EXPECT_FALSE(store.get("a", "m"));
}

// The fallback is used only when the key is missing; without one a missing key or section gives an
// empty optional.
TEST(SettingsFile, LookupsFallBackOnlyForMissingKeys) {
  SettingsStore store;
  ASSERT_FALSE(store.read_text("[settings]\ncompression_level = 70\n"));
  EXPECT_EQ(store.get("settings", "compression_level", "100"), "70");
  EXPECT_EQ(store.get("settings", "patient_s_ID", "delete"), "delete");
  EXPECT_FALSE(store.get("devices", "device0"));
}

// Rewriting drops the leading blank and comment, lowercases keys, keeps existing order and appends
// new keys to their section and new sections at the end. Each section ends with a blank line and
// every line ends in CRLF.
TEST(SettingsFile, RewriteKeepsEveryEntryAndReplacesAtomically) {
  QTemporaryDir dir;
  const QString path = dir.filePath("settings.ini");
  write_bytes(path, "\n# comment\n[settings]\nCompression_Level = 85\nOther = x\n\n[devices]\ndevice0 = [1],[1,2,3,4]\n");
  ASSERT_FALSE(rewrite_settings_file(path, {{"settings", "compression_level", "60"},
                                            {"settings", "output_path", "/out"},
                                            {"devices", "added1", "[9],[1,1,2,2],[3,3,4,4]"},
                                            {"new", "k", "v"}}));
  EXPECT_EQ(read_bytes(path),
            "[settings]\r\ncompression_level = 60\r\nother = x\r\noutput_path = /out\r\n\r\n"
            "[devices]\r\ndevice0 = [1],[1,2,3,4]\r\nadded1 = [9],[1,1,2,2],[3,3,4,4]\r\n\r\n"
            "[new]\r\nk = v\r\n\r\n");
  // Reading the result gives the same store back.
  SettingsStore again;
  ASSERT_FALSE(again.read_file(path));
  // to_text reproduces the written bytes exactly, so reading and writing round-trip.
  EXPECT_EQ(again.to_text().toUtf8(), read_bytes(path));
  // No temporary file is left beside it.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"settings.ini"});
}

// The duplicate key makes parsing fail, so no update is written and the original bytes stay.
TEST(SettingsFile, RewriteLeavesAFileItCannotParseUntouched) {
  QTemporaryDir dir;
  const QString path = dir.filePath("settings.ini");
  const QByteArray broken = "[settings]\nk = 1\nk = 2\n[devices]\ndevice0 = [1],[1,2,3,4]\n";
  write_bytes(path, broken);
  std::optional<QString> error = rewrite_settings_file(path, {{"devices", "added", "[2],[1,1,2,2]"}});
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->contains("already exists"));
  EXPECT_EQ(read_bytes(path), broken);
}

// An identifier in brackets, then one or two rectangles of four integers with blanks allowed; a
// wrong count, a non-number or an empty bracket is rejected.
TEST(DeviceEntry, ParsesIdentifierAndRectangles) {
  auto full = parse_device_entry("[379046942],[337,69,686,727],[263,53,536,569]");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->device_id, "379046942");
  EXPECT_EQ(full->single_frame, (CropRect{337, 69, 686, 727}));
  EXPECT_EQ(full->multi_frame, (CropRect{263, 53, 536, 569}));

  auto single = parse_device_entry("[ABC 1.2],[ 1, 2 ,3,4 ]");
  ASSERT_TRUE(single);
  EXPECT_EQ(single->device_id, "ABC 1.2");
  EXPECT_EQ(single->single_frame, (CropRect{1, 2, 3, 4}));
  // The second rectangle is optional and stays empty when the entry has only one.
  EXPECT_FALSE(single->multi_frame);

  EXPECT_FALSE(parse_device_entry("[1],[1,2,3],[1,2,3,4]"));
  EXPECT_FALSE(parse_device_entry("[1],[1,2,x,4]"));
  EXPECT_FALSE(parse_device_entry("[1],[1,2,3,4],[]"));
}

// Only a parenthesised, comma-separated list of double-quoted strings with an optional trailing
// comma is accepted; any other form fails and sets the error text.
TEST(TagLabels, ReadsTheLiteralFormOnly) {
  struct Case {
    const char* text;
    std::optional<std::vector<QString>> expected;
  };
  const Case cases[] = {
      {"()", std::vector<QString>{}},
      {" ( ) ", std::vector<QString>{}},
      {"(\"none\")", std::vector<QString>{"none"}},
      {"(\"none\",)", std::vector<QString>{"none"}},
      {"( \"a\" , \"b c\",\"d\" , )", std::vector<QString>{"a", "b c", "d"}},
      {"(\"a\" \"b\")", std::nullopt},
      {"(\"a\",,\"b\")", std::nullopt},
      {"(,)", std::nullopt},
      {"\"a\", \"b\"", std::nullopt},
      {"(__import__('os').system('x'))", std::nullopt},
      {"('a')", std::nullopt},
      {"(\"a", std::nullopt},
  };
  for (const Case& c : cases) {
    QString error;
    auto labels = parse_tag_labels(c.text, &error);
    EXPECT_EQ(labels, c.expected) << c.text;
    if (!c.expected) {
      EXPECT_FALSE(error.isEmpty()) << c.text;
    }
  }
}
