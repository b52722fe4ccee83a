// The tag selector of an ordered file's preview: the labels offered, the row's own label, a
// choice written into the row alone, an unreadable list, and the help link.
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <gtest/gtest.h>

#include <QAccessible>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QUrl>
#include <memory>
#include <vector>

#include "core/app_state.h"
#include "core/logging.h"
#include "core/settings.h"
#include "core/workers.h"
#include "dicom/codecs.h"
#include "preview/preview_pane.h"
#include "preview/preview_state.h"
#include "preview/tag_selector.h"
#include "preview/tag_values.h"
#include "preview_test_window.h"
#include "support/recording_dialogs.h"

// Stands in for the web browser: records every address handed to the desktop.
class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  // Every address passed to open, in order; tests compare the counts to prove that each click
  // opened exactly once.
  std::vector<QUrl> opened;
 public slots:
  // This must stay a slot, because QDesktopServices calls it by the name "open" given in SetUp.
  void open(const QUrl& url) { opened.push_back(url); }
};

namespace sonobrix::preview {
namespace {

// Writes a minimal 8×8, 8-bit monochrome ultrasound multiframe file with every sample at 50, which
// is enough for the preview to decode and show an image. EXPECT is used instead of ASSERT because
// this helper returns a value.
QString write_dicom(const QString& path) {
  DcmFileFormat file;
  DcmDataset* ds = file.getDataset();
  ds->putAndInsertString(DCM_SOPClassUID, UID_UltrasoundMultiframeImageStorage);
  ds->putAndInsertString(DCM_SOPInstanceUID, "1.2.3.4.5");
  ds->putAndInsertUint16(DCM_Rows, 8);
  ds->putAndInsertUint16(DCM_Columns, 8);
  ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
  ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
  ds->putAndInsertUint16(DCM_BitsAllocated, 8);
  ds->putAndInsertUint16(DCM_BitsStored, 8);
  ds->putAndInsertUint16(DCM_HighBit, 7);
  ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
  const std::vector<Uint8> samples(64, 50);
  ds->putAndInsertUint8Array(DCM_PixelData, samples.data(), 64);
  EXPECT_TRUE(file.saveFile(path.toStdString().c_str(), EXS_LittleEndianExplicit).good());
  return path;
}

using test_support::pump;
using test_support::settle;

// Sends the press straight to the widget, whatever has focus, so a closed combo box steps to its
// next item as it would on a user's arrow key.
void press_key(QWidget* widget, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &press);
}

// A left-button press 2 px inside the widget. Only the press is sent, so the link tests rely on
// the label acting on the press alone.
void click(QWidget* widget) {
  const QPointF at(2, 2);
  QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &press);
}

class TagSelector : public ::testing::Test {
 protected:
  void SetUp() override {
    // Codecs are registered before any preview decodes pixel data.
    dicom::register_codecs();
    root = test_support::make_preview_window(state);
    ordered = state.ordered_files_treeview;
    state.config.read_text(default_settings_text(dir.path()));
    file = write_dicom(dir.filePath(QStringLiteral("a.dcm")));
    other = write_dicom(dir.filePath(QStringLiteral("b.dcm")));
    // Column 2 holds the tag label that the selector reads and writes; other_row exists to show
    // that a choice never reaches it.
    row = new QTreeWidgetItem(ordered, QStringList{"a.dcm", file, "none", "10", "11", "60", "61", "1", "1"});
    other_row =
        new QTreeWidgetItem(ordered, QStringList{"b.dcm", other, "none", "0", "0", "0", "0", "1", "0"});
    // Console lines are collected in console, so tests can count warnings and errors.
    set_console_sink(root.get(), [this](const QString& line) { console.push_back(line); });
    // Web and file addresses all go to the recorder, so nothing is really opened and each hand-off
    // is counted.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &browser, "open");
  }
  void TearDown() override {
    // Background work is awaited and events are pumped before the fixture's members are destroyed.
    wait_for_workers();
    pump();
    clear_console_sink();
    for (const char* scheme : {"https", "http", "file"})
      QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
  }

  // A preview of the ordered row `path` with its tag label `tag`, every step run.
  std::shared_ptr<PreviewState> preview(const QString& path, const QString& tag) {
    auto ps = begin_preview(state, path, QStringLiteral("Ordered files"), tag, path, ordered);
    preview_file(state, ps);
    settle();
    return ps;
  }

  // The widget is looked up again on each call, because every preview rebuilds the info frame;
  // returns null when no pane exists.
  QComboBox* combo() const {
    return state.info_frame ? state.info_frame->findChild<QComboBox*>(QStringLiteral("tag_combobox"))
                            : nullptr;
  }
  QLabel* link() const {
    return state.info_frame ? state.info_frame->findChild<QLabel*>(QStringLiteral("select_tag_label"))
                            : nullptr;
  }
  // Counts only lines with this exact ending, so each unreadable list must log it exactly once.
  int error_lines() const {
    int count = 0;
    for (const QString& line : console)
      if (line.endsWith(QStringLiteral("ERROR - error while reading tag values from settings.ini"))) ++count;
    return count;
  }

  QTemporaryDir dir;
  AppState state;
  std::unique_ptr<QMainWindow> root;
  QTreeWidget* ordered = nullptr;
  QTreeWidgetItem* row = nullptr;
  QTreeWidgetItem* other_row = nullptr;
  QString file, other;
  std::vector<QString> console;
  UrlRecorder browser;
  sonobrix::test_support::RecordingDialogs boxes_seen;
};

TEST_F(TagSelector, OffersTheDefaultLabelsAndWritesTheChoiceIntoItsRowOnly) {
  auto ps = preview(file, QStringLiteral("none"));
  QComboBox* box = combo();
  ASSERT_TRUE(box);
  EXPECT_TRUE(boxes_seen.boxes.empty());
  EXPECT_FALSE(box->isEditable());
  // The default list has 23 labels, with "none" first and "OPT-R" last.
  ASSERT_EQ(box->count(), 23);
  EXPECT_EQ(box->itemText(0), QStringLiteral("none"));
  EXPECT_EQ(box->itemText(1), QStringLiteral("CFVr-L"));
  EXPECT_EQ(box->itemText(22), QStringLiteral("OPT-R"));
  EXPECT_EQ(box->currentText(), QStringLiteral("none"));
  ASSERT_TRUE(link());
  EXPECT_EQ(link()->text(), QStringLiteral("Select tag:"));
  EXPECT_TRUE(link()->font().underline());
  EXPECT_EQ(link()->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(box->parentWidget(), link()->parentWidget());
  EXPECT_EQ(box->parentWidget()->objectName(), QStringLiteral("sel_tag_frame"));

  // A choice made with the keyboard, as a user would, writes the row's tag and nothing else.
  const QStringList before = {"a.dcm", file, "none", "10", "11", "60", "61", "1", "1"};
  // Two Down presses starting from "none" pass CFVr-L and land on CFV-L.
  press_key(box, Qt::Key_Down);
  press_key(box, Qt::Key_Down);
  EXPECT_EQ(box->currentText(), QStringLiteral("CFV-L"));
  QStringList after = before;
  after[2] = QStringLiteral("CFV-L");
  // All nine columns are compared, which shows that only column 2 changed.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(row->text(i), after[i]) << i;
  EXPECT_EQ(other_row->text(2), QStringLiteral("none"));

  // The next preview of the row starts with the label chosen.
  preview(file, row->text(2));
  ASSERT_TRUE(combo());
  EXPECT_EQ(combo()->currentText(), QStringLiteral("CFV-L"));

  // A row that has left the list meanwhile: a choice changes nothing.
  delete row;
  // Nulled so that nothing later touches the freed item.
  row = nullptr;
  press_key(combo(), Qt::Key_Down);
  EXPECT_EQ(other_row->text(2), QStringLiteral("none"));
  EXPECT_TRUE(boxes_seen.boxes.empty());
}

TEST_F(TagSelector, ShowsTheRowsOwnLabelWhenTheListLacksIt) {
  row->setText(2, QStringLiteral("old-tag"));
  preview(file, QStringLiteral("old-tag"));
  QComboBox* box = combo();
  ASSERT_TRUE(box);
  // Index -1 with the row's label as the placeholder: the box shows old-tag without adding it to
  // the list.
  EXPECT_EQ(box->currentIndex(), -1);
  EXPECT_EQ(box->placeholderText(), QStringLiteral("old-tag"));
  EXPECT_EQ(row->text(2), QStringLiteral("old-tag"));
  press_key(box, Qt::Key_Down);  // the first label is chosen
  EXPECT_EQ(row->text(2), QStringLiteral("none"));

  // The empty list: no labels to choose, the row's label shown.
  state.config.read_text(QStringLiteral("[devices]\n[tag_values]\ntag_values = ()\n"));
  preview(file, QStringLiteral("none"));
  ASSERT_TRUE(combo());
  EXPECT_EQ(combo()->count(), 0);
  EXPECT_EQ(combo()->placeholderText(), QStringLiteral("none"));
  press_key(combo(), Qt::Key_Down);
  EXPECT_EQ(row->text(2), QStringLiteral("none"));
  EXPECT_TRUE(boxes_seen.boxes.empty());
}

TEST_F(TagSelector, LeavesOutLabelsThatCannotBePartOfAFileNameAndLogsThem) {
  // Labels with a path part or a separator, a reserved device name, or a trailing dot are dropped;
  // the rest keep their order, and PV.R stays because its dot is inside the label.
  state.config.read_text(QStringLiteral(
      "[devices]\n[tag_values]\ntag_values = (\"none\", \"../../../escaped\", \"CFV-L\", \"a\\b\", "
      "\"CON\", \"PV.R\", \"x.\")\n"));
  preview(file, QStringLiteral("none"));
  ASSERT_TRUE(combo());
  QStringList offered;
  for (int i = 0; i < combo()->count(); ++i) offered << combo()->itemText(i);
  EXPECT_EQ(offered, (QStringList{"none", "CFV-L", "PV.R"}));
  int lines = 0;
  for (const QString& line : console) {
    if (!line.contains(QStringLiteral("WARNING - tag labels left out"))) continue;
    ++lines;
    EXPECT_TRUE(line.endsWith(QStringLiteral(
        "they cannot be part of a file name: \"../../../escaped\", \"a\\b\", \"CON\", \"x.\"")))
        << line.toStdString();
  }
  // All dropped labels are named in a single warning line.
  EXPECT_EQ(lines, 1);
  EXPECT_TRUE(boxes_seen.boxes.empty());
}

TEST_F(TagSelector, ScreenReaderGetsTheVisibleNameWithTheShownLabel) {
  auto ps = preview(file, QStringLiteral("none"));
  ASSERT_TRUE(combo());
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(combo());
  ASSERT_TRUE(iface);
  EXPECT_EQ(iface->role(), QAccessible::ComboBox);
  // The label is in the name, which every platform's bridge passes on, and in the value.
  EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("Select tag: none"));
  EXPECT_EQ(iface->text(QAccessible::Value), QStringLiteral("none"));
  // The description is only required to be non-empty.
  EXPECT_FALSE(iface->text(QAccessible::Description).isEmpty());
  // The "Select tag:" label names the box for readers that follow label relations.
  bool labelled = false;
  for (const auto& [other, relation] : iface->relations(QAccessible::Label))
    labelled = labelled || other->object() == link();
  EXPECT_TRUE(labelled);
  // The label list is its child, and it opens with the usual action.
  ASSERT_EQ(iface->childCount(), 1);
  EXPECT_EQ(iface->child(0)->object(), combo()->view());
  ASSERT_TRUE(iface->actionInterface());
  EXPECT_TRUE(iface->actionInterface()->actionNames().contains(QAccessibleActionInterface::showMenuAction()));

  // Another choice renames the box.
  press_key(combo(), Qt::Key_Down);
  EXPECT_EQ(iface->text(QAccessible::Value), QStringLiteral("CFVr-L"));
  EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("Select tag: CFVr-L"));

  // A label the list lacks is shown as the placeholder and read the same way.
  row->setText(2, QStringLiteral("old-tag"));
  preview(file, QStringLiteral("old-tag"));
  ASSERT_TRUE(combo());
  iface = QAccessible::queryAccessibleInterface(combo());
  EXPECT_EQ(iface->text(QAccessible::Value), QStringLiteral("old-tag"));
  EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("Select tag: old-tag"));
  // So too when the list offers nothing at all.
  state.config.read_text(QStringLiteral("[devices]\n[tag_values]\ntag_values = (\"CON\")\n"));
  // The only label listed is dropped, so the box has no items.
  preview(file, QStringLiteral("old-tag"));
  ASSERT_TRUE(combo());
  EXPECT_EQ(combo()->count(), 0);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(combo())->text(QAccessible::Name),
            QStringLiteral("Select tag: old-tag"));
}

TEST_F(TagSelector, UnreadableListGivesOneBoxAndThePaneIsStillBuilt) {
  struct Case {
    const char* settings;
    const char* box_text;
  };
  // The first two cases have exact texts, for a missing section and a missing key. The rest are
  // parse failures whose text is only checked to end with a period: a missing comma, square
  // brackets, bare words and an expression are all refused, so only a parenthesised list of quoted
  // strings is read.
  const Case cases[] = {
      {"[devices]\n", "No section: 'tag_values'."},
      {"[devices]\n[tag_values]\nother = 1\n", "No option 'tag_values' in section: 'tag_values'."},
      {"[devices]\n[tag_values]\ntag_values = (\"a\" \"b\")\n", nullptr},
      {"[devices]\n[tag_values]\ntag_values = [\"a\", \"b\"]\n", nullptr},
      {"[devices]\n[tag_values]\ntag_values = (none, b)\n", nullptr},
      {"[devices]\n[tag_values]\ntag_values = __import__('os').system('x')\n", nullptr},
  };
  for (const Case& c : cases) {
    boxes_seen.boxes.clear();
    console.clear();
    state.config.read_text(QString::fromLatin1(c.settings));
    preview(file, QStringLiteral("none"));
    ASSERT_EQ(boxes_seen.boxes.size(), 1u) << c.settings;
    EXPECT_EQ(boxes_seen.boxes[0].kind, dialogs::Kind::Error);
    EXPECT_EQ(boxes_seen.boxes[0].title, QStringLiteral("Read tag_values"));
    if (c.box_text) {
      EXPECT_EQ(boxes_seen.boxes[0].text, QString::fromLatin1(c.box_text));
    } else {
      EXPECT_TRUE(boxes_seen.boxes[0].text.endsWith(QLatin1Char('.'))) << c.settings;
      EXPECT_GT(boxes_seen.boxes[0].text.size(), 1);
    }
    // Events are pumped so that the logged error reaches console before the count.
    pump();
    EXPECT_EQ(error_lines(), 1) << c.settings;
    // The selector is absent, yet the link label and the rest of the pane are still built.
    EXPECT_FALSE(combo());
    EXPECT_TRUE(link());
    EXPECT_FALSE(state.active_preview->tag_combobox);
    // The rest of the pane: crop editor, slider and image.
    EXPECT_TRUE(state.info_frame->findChild<QWidget*>(QStringLiteral("crop_info_frame")));
    EXPECT_TRUE(state.video_slider);
    ASSERT_TRUE(state.img_label);
    EXPECT_FALSE(state.img_label->pixmap().isNull());
  }
}

TEST_F(TagSelector, LinkOpensTheWebAddressOnEveryClickAndNothingElse) {
  preview(file, QStringLiteral("none"));
  ASSERT_TRUE(link());
  // Two presses give two identical openings, so no click is dropped or merged.
  click(link());
  click(link());
  ASSERT_EQ(browser.opened.size(), 2u);
  EXPECT_EQ(browser.opened[0], QUrl(QStringLiteral("https://sonobrix.org/studies/a")));
  EXPECT_EQ(browser.opened[1], browser.opened[0]);

  // Addresses that are no web page are never handed to the desktop.
  for (const char* address :
       {"file:///etc/passwd", "/usr/bin/xterm", "calc.exe", "javascript:alert(1)", ""}) {
    // Only http and https addresses reach the desktop; a file address, plain paths, a script
    // scheme and an empty string are all refused.
    open_web_link(QString::fromLatin1(address));
  }
  EXPECT_EQ(browser.opened.size(), 2u);
  open_web_link(QStringLiteral("http://example.org/tags"));
  EXPECT_EQ(browser.opened.size(), 3u);

  // Without the tags_link section the label is there and a click opens nothing.
  state.config.read_text(QStringLiteral("[devices]\n[tag_values]\ntag_values = (\"none\",)\n"));
  preview(file, QStringLiteral("none"));
  ASSERT_TRUE(link());
  click(link());
  EXPECT_EQ(browser.opened.size(), 3u);
  EXPECT_TRUE(boxes_seen.boxes.empty());
}

TEST(TagValues, ReadsTheLiteralListOnly) {
  SettingsStore config;
  // Spaces and a trailing comma inside the parentheses are accepted.
  config.read_text(
      QStringLiteral("[tag_values]\ntag_values = ( \"none\" , \"A-1\", )\n[tags_link]\n"
                     "tags_link = https://example.org/studies/a\n"));
  QString error;
  const auto labels = read_tag_values(config, &error);
  ASSERT_TRUE(labels);
  EXPECT_EQ(*labels, (std::vector<QString>{"none", "A-1"}));
  EXPECT_EQ(read_web_link(config), QStringLiteral("https://example.org/studies/a"));
  EXPECT_TRUE(is_web_address(read_web_link(config)));
  // An empty store gives an empty link rather than an error.
  EXPECT_EQ(read_web_link(SettingsStore()), QString());
}

}  // namespace
}  // namespace sonobrix::preview

#include "test_tag_selector.moc"
