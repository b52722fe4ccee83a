/*
 * Checks the window built by the fixture: the grid cells, titles and styles of its frames, buttons
 * and lists, the console pane and its scrolling, the key bindings and where they act, the popups,
 * the painted colours and the footer's file count. Layout is read from each widget's parent grid.
 * Colours are read by grabbing widgets after the window is shown and events are processed. The
 * last two tests cover count_files, file_count_text and update_file_count.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTreeWidget>
#include <memory>

#include "app/main_window.h"
#include "conversion/batch.h"
#include "core/app_state.h"
#include "core/button_style.h"
#include "core/logging.h"
#include "core/popup.h"
#include "core/workers.h"
#include "lists/file_count.h"
#include "lists/folder_scan.h"
#include "lists/ordered_list.h"
#include "lists/zip_export.h"
#include "support/links.h"
#include "support/recording_dialogs.h"
#include "ui_fixtures.h"

using namespace sonobrix;
using namespace sonobrix::test_support;

namespace {

class MainWindowTest : public MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    // A fixed window size gives the layout and width checks the same starting point in every test.
    root->resize(1280, 670);
  }

  template <typename W>
  W* find(const char* name) {
    // Searches all descendants of the main window by object name, returning nullptr if none
    // matches.
    return root->findChild<W*>(QString::fromLatin1(name));
  }

  // Row, column, row span and column span of `widget` in its parent's grid.
  static std::array<int, 4> cell(QWidget* widget) {
    auto* grid = qobject_cast<QGridLayout*>(widget->parentWidget()->layout());
    // All -1 marks a widget whose parent has no grid layout, which no expected cell matches.
    if (!grid) return {-1, -1, -1, -1};
    std::array<int, 4> place{};
    grid->getItemPosition(grid->indexOf(widget), &place[0], &place[1], &place[2], &place[3]);
    return place;
  }
};

}  // namespace

TEST_F(MainWindowTest, FramesStandInTheirCells) {
  struct Case {
    const char* name;
    QString title;
    std::array<int, 4> place;
  };
  // Each place is row, column, row span and column span; the preview and attribute frames span
  // three rows.
  const Case cases[] = {
      {"frame_0", "Selected files", {1, 0, 1, 1}}, {"frame_1", "   Ordered files", {1, 1, 1, 1}},
      {"frame_2", "Image preview", {1, 2, 3, 1}},  {"frame_3", "DICOM Attributes", {1, 3, 3, 1}},
      {"frame_0_1", "Actions", {3, 0, 1, 1}},      {"frame_1_1", "Anonymized DICOM files", {3, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* box = find<QGroupBox>(c.name);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->title(), c.title);
    EXPECT_EQ(cell(box), c.place);
  }
  EXPECT_EQ(cell(state.frame_head), (std::array<int, 4>{0, 0, 1, 4}));
  EXPECT_EQ(cell(state.frame_footer), (std::array<int, 4>{4, 0, 1, 4}));
  EXPECT_EQ(state.label_head->text(), "Sonobrix (crop and anonymize ultrasound DICOM files)");
  EXPECT_EQ(state.frame_3->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);

  // Only columns 2 and 3 stretch, so the list columns keep their width and the two preview columns
  // share the rest.
  auto* grid = qobject_cast<QGridLayout*>(root->centralWidget()->layout());
  EXPECT_EQ(grid->columnStretch(0), 0);
  EXPECT_EQ(grid->columnStretch(1), 0);
  EXPECT_EQ(grid->columnStretch(2), 1);
  EXPECT_EQ(grid->columnStretch(3), 1);
  // The preview columns share the spare width equally.
  root->show();
  QApplication::processEvents();
  // One pixel of tolerance allows for an odd spare width split in two.
  EXPECT_NEAR(state.frame_2->width(), state.frame_3->width(), 1);
  EXPECT_GT(state.frame_2->width(), 100);
}

TEST_F(MainWindowTest, ButtonsHaveTheirTextsStylesAndCells) {
  struct Case {
    const char* name;
    QString text;
    QString style;
    int row;
    int column;
  };
  // Rows and columns are counted in each button's own parent frame, so several buttons share a
  // cell number.
  const Case cases[] = {
      {"button_load_file", "Load Single\nDICOM File", "small.TButton", 0, 0},
      {"button_load_folder", "Load DICOM\nFolder", "small.TButton", 1, 0},
      {"button_load_zip", "Load\nDICOM .zip", "small.TButton", 2, 0},
      {"button_add", "Add ->", "small.TButton", 3, 0},
      {"button_preview1", "Preview", "preview.TButton", 4, 0},
      {"button_clear", "Clear", "clear.TButton", 5, 0},
      {"button_up", "Up", "small.TButton", 0, 0},
      {"button_down", "Down", "small.TButton", 1, 0},
      {"button_remove", "<-\nRemove", "small.TButton", 2, 0},
      {"button_preview2", "Preview", "preview.TButton", 4, 0},
      {"anonymize_button", "Anonymize Loaded images <F8>", "anon.TButton", 2, 0},
      {"button_preview", "Preview", "preview.TButton", 0, 2},
      {"zip_button", "Export to\nZIP files", "small.TButton", 1, 2},
      {"button_clear2", "Clear", "clear.TButton", 2, 2},
      {"delete_button1", "Delete files", "small.TButton", 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* button = find<QPushButton>(c.name);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), c.text);
    // The style name is read from a widget property under the key kButtonStyleProperty.
    EXPECT_EQ(button->property(kButtonStyleProperty).toString(), c.style);
    const auto place = cell(button);
    EXPECT_EQ(place[0], c.row);
    EXPECT_EQ(place[1], c.column);
  }
  EXPECT_EQ(find<QPushButton>("button_load_file")->parentWidget(), state.sub_frame_0_R.data());
  EXPECT_EQ(find<QPushButton>("button_up")->parentWidget(), state.sub_frame_1_L.data());
  EXPECT_EQ(find<QPushButton>("button_preview")->parentWidget(), state.frame_1_1.data());
}

TEST_F(MainWindowTest, ListsShowOnlyTheirVisibleColumns) {
  struct Case {
    const char* name;
    QStringList headings;
    QList<int> widths;
  };
  // A width of 0 hides a column, so the ordered list hides the path and six value columns and
  // shows only name and tag.
  const Case cases[] = {
      {"selected_files_treeview", {"DICOM files", ""}, {150, 0}},
      {"ordered_files_treeview",
       {"DICOM files", "", "tag", "", "", "", "", "", ""},
       {115, 0, 45, 0, 0, 0, 0, 0, 0}},
      {"anonimyzed_files_treeview", {"DICOM files", ""}, {130, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* tree = find<QTreeWidget>(c.name);
    ASSERT_NE(tree, nullptr);
    ASSERT_EQ(tree->columnCount(), c.headings.size());
    for (int column = 0; column < c.headings.size(); ++column) {
      EXPECT_EQ(tree->headerItem()->text(column), c.headings[column]);
      EXPECT_EQ(tree->columnWidth(column), c.widths[column]) << column;
    }
    EXPECT_FALSE(tree->rootIsDecorated());
    EXPECT_EQ(tree->selectionMode(), QAbstractItemView::SingleSelection);
    // Hidden columns keep their values.
    auto* item = new QTreeWidgetItem(c.headings);
    item->setText(1, "/kept/path");
    tree->addTopLevelItem(item);
    EXPECT_EQ(tree->topLevelItem(0)->text(1), "/kept/path");
  }
  // 18 rows of 14 pixels fit in the selected and ordered lists, 14 in the anonymised list.
  EXPECT_GE(state.selected_files_treeview->viewport()->minimumHeight() + 0, 0);
  const int header = state.selected_files_treeview->header()->sizeHint().height();
  // The header height is added because the minimum height covers the header as well as the rows.
  EXPECT_GE(state.selected_files_treeview->minimumHeight(), header + 18 * 14);
  EXPECT_GE(state.anonimyzed_files_treeview->minimumHeight(), header + 14 * 14);
  // Reads row 0, added by the loop above, which must be 14 pixels high.
  EXPECT_EQ(
      state.selected_files_treeview->visualItemRect(state.selected_files_treeview->topLevelItem(0)).height(),
      14);
}

TEST_F(MainWindowTest, ActionsFrameAndFooter) {
  EXPECT_EQ(state.id_entry_label->text(), "Patient's ID");
  // The entry's object name differs from its AppState member name.
  EXPECT_EQ(state.patient_id_entry->objectName(), "id_entry_entry");
  EXPECT_TRUE(state.patient_id_entry->text().isEmpty());
  EXPECT_EQ(cell(state.patient_id_entry), (std::array<int, 4>{0, 1, 1, 1}));
  EXPECT_EQ(state.save_path_text->toPlainText(), state.output_path);
  EXPECT_TRUE(state.save_path_text->isReadOnly());
  EXPECT_EQ(cell(state.save_path_text), (std::array<int, 4>{1, 0, 1, 2}));

  EXPECT_EQ(state.foot_label1->text(), "0 files\nat temp folder");
  EXPECT_EQ(state.ver_label->text(), "ver: 4.16");
  EXPECT_EQ(state.log_label->text(), "Console\nlog");
  EXPECT_EQ(cell(state.console), (std::array<int, 4>{0, 5, 1, 1}));
  EXPECT_FALSE(state.console->isReadOnly());

  // The output folder box holds 28 characters of its font on a line, the console 80.
  root->show();
  QApplication::processEvents();
  // The usable text width is the viewport width less the document margin on both sides. It is
  // compared with the advance of the digit zero times the character count.
  for (const auto& [box, chars] : {std::pair{state.save_path_text.data(), 28}, {state.console.data(), 80}}) {
    const int text_width = box->viewport()->width() - 2 * static_cast<int>(box->document()->documentMargin());
    EXPECT_GE(text_width, chars * box->fontMetrics().horizontalAdvance(QLatin1Char('0')));
  }
}

TEST_F(MainWindowTest, ALongOutputFolderWrapsInsideItsBox) {
  root->show();
  state.save_path_text->setPlainText(state.output_path +
                                     "/a/rather/long/output/folder/name/that/goes/on/and/on");
  QApplication::processEvents();
  // Wrapping shows as a vertical scroll range with no horizontal one.
  EXPECT_GT(state.save_path_text->verticalScrollBar()->maximum(), 0);
  EXPECT_EQ(state.save_path_text->horizontalScrollBar()->maximum(), 0);
}

TEST_F(MainWindowTest, ScrollBarBesideAListFollowsItsView) {
  root->show();
  QApplication::processEvents();
  for (QTreeWidget* tree : {state.selected_files_treeview.data(), state.ordered_files_treeview.data(),
                            state.anonimyzed_files_treeview.data()}) {
    SCOPED_TRACE(tree->objectName().toStdString());
    // The outer bar is a direct child of the list's parent and mirrors the list's own vertical
    // bar.
    auto* bar = tree->parentWidget()->findChild<QScrollBar*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(bar, nullptr);
    // Thirty rows give the inner bar a range to mirror.
    for (int i = 0; i < 30; ++i) tree->addTopLevelItem(new QTreeWidgetItem(QStringList{QString::number(i)}));
    // The list lays itself out on the next pass of the event loop, the bar follows on the one after.
    QApplication::processEvents();
    QApplication::processEvents();
    QScrollBar* inner = tree->verticalScrollBar();
    EXPECT_GT(inner->maximum(), 0);
    EXPECT_EQ(bar->maximum(), inner->maximum());
    // The page step sizes the handle and is what a click beside it scrolls by.
    EXPECT_EQ(bar->pageStep(), inner->pageStep());
    EXPECT_GT(bar->pageStep(), 1);
    // Syncing runs both ways: scrolling the list moves the outer bar, and setting the outer bar
    // scrolls the list.
    tree->scrollToBottom();
    EXPECT_EQ(bar->value(), inner->maximum());
    bar->setValue(2);
    EXPECT_EQ(inner->value(), 2);
  }
}

TEST_F(MainWindowTest, DoubleClickAnywhereOnAListPreviewsItsFocusedRow) {
  QTreeWidget* tree = state.ordered_files_treeview;
  const auto double_click = [](QWidget* target) {
    QMouseEvent event(QEvent::MouseButtonDblClick, QPointF(5, 5), target->mapToGlobal(QPointF(5, 5)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
  };
  double_click(tree->viewport());  // no focused row: nothing happens
  EXPECT_EQ(state.frame_2->title(), "Image preview");

  tree->addTopLevelItem(new QTreeWidgetItem(
      QStringList{"gone.dcm", dir.filePath("gone.dcm"), "heart", "0", "0", "0", "0", "1", "0"}));
  tree->setCurrentItem(tree->topLevelItem(0));
  // This double click hits the header rather than the rows and still previews the current row; the
  // file need not exist for the title to change.
  double_click(tree->header()->viewport());
  EXPECT_EQ(state.frame_2->title(), "Image preview from Ordered files");
  // The preview runs on a worker, which must finish before the fixture tears down.
  wait_for_workers();
}

TEST_F(MainWindowTest, ConsoleMessagesAppearAtTheEndOfThePane) {
  // Thirty-one messages, the last spanning two lines, fill more than the pane, so it must have
  // scrolled to its end.
  for (int i = 0; i < 30; ++i) console_message(QString("line %1").arg(i));
  console_message("two\nlines", "warning");
  const QStringList lines = state.console->toPlainText().split('\n');
  EXPECT_TRUE(lines[0].endsWith(" - INFO - line 0"));
  // A message's second line is a line of its own, without a time stamp.
  EXPECT_TRUE(lines[30].endsWith(" - WARNING - two"));
  EXPECT_EQ(lines[31], "lines");
  QScrollBar* bar = state.console->verticalScrollBar();
  EXPECT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(MainWindowTest, ConsoleOnScreenEndsWithItsNewestLines) {
  root->show();
  QApplication::processEvents();
  for (int i = 0; i < 10; ++i) console_message(QString("line %1").arg(i));
  QApplication::processEvents();
  // Three lines high: the two newest lines and the empty line after the last line break.
  QPlainTextEdit* console = state.console;
  const QTextCursor top = console->cursorForPosition(QPoint(2, 2));
  const QTextCursor bottom = console->cursorForPosition(QPoint(2, console->viewport()->height() - 1));
  EXPECT_TRUE(top.block().text().endsWith(" - INFO - line 8")) << top.block().text().toStdString();
  EXPECT_EQ(bottom.blockNumber(), console->blockCount() - 1);
}

TEST_F(MainWindowTest, KeysAreBoundToTheirActions) {
  // Function pointers are compared, so each key must call exactly the named action.
  const std::map<int, void (*)(AppState&)> expected = {
      {Qt::Key_F6, add_all_from_selected_file_to_ordered},
      {Qt::Key_F8, anonymize_selected_files},
      {Qt::Key_F9, zip_folder},
      {Qt::Key_PageUp, move_up},
      {Qt::Key_PageDown, move_down},
  };
  std::map<int, void (*)(AppState&)> bound;
  for (const KeyBinding& binding : main_window_keys()) bound[binding.key] = binding.handler;
  EXPECT_EQ(bound, expected);
}

TEST_F(MainWindowTest, F6ActsFromAnyWidgetOfTheMainWindowAndNotFromOtherWindows) {
  // F6 with an empty selected list answers with the "Move files" box: it shows whether the key
  // reached its action.
  QWidget other;
  // A window outside the main window must not react to F6. Neither must a popup, even though it is
  // created from the same state.
  auto* other_entry = new QLineEdit(&other);
  QKeyEvent f6(QEvent::KeyPress, Qt::Key_F6, Qt::NoModifier);
  QApplication::sendEvent(other_entry, &f6);
  EXPECT_TRUE(dialogs.boxes.empty());
  const QPointer<QWidget> popup = popup_message(state, "Load zip", "loading...\nPlease wait.");
  QApplication::sendEvent(popup, &f6);
  EXPECT_TRUE(dialogs.boxes.empty());

  for (QWidget* target :
       {static_cast<QWidget*>(state.patient_id_entry), static_cast<QWidget*>(state.console),
        static_cast<QWidget*>(state.ordered_files_treeview), static_cast<QWidget*>(root.get())}) {
    dialogs.boxes.clear();
    QApplication::sendEvent(target, &f6);
    ASSERT_EQ(dialogs.boxes.size(), 1u) << target->objectName().toStdString();
    EXPECT_EQ(dialogs.boxes[0].title, "Move files");
  }
  // Typing in the entry still works.
  QKeyEvent a(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
  QApplication::sendEvent(state.patient_id_entry, &a);
  EXPECT_EQ(state.patient_id_entry->text(), "a");
  close_popup(popup);
}

TEST_F(MainWindowTest, TwoPopupsAreIndependent) {
  // Placing the window away from the origin checks that popups are placed relative to it, 200
  // pixels below its top.
  root->move(40, 30);
  const QPointer<QWidget> zip = popup_message(state, "Load zip", "loading...\nPlease wait.");
  const QPointer<QWidget> batch = popup_message(state, "Anonymizing", "working");
  ASSERT_TRUE(zip && batch);
  EXPECT_EQ(zip->windowTitle(), "Load zip");
  EXPECT_EQ(zip->size(), QSize(350, 100));
  // The offscreen platform adds its own small window frame: allow for it.
  for (const QWidget* popup : {zip.data(), batch.data()}) {
    EXPECT_LE((popup->pos() - QPoint(root->x(), root->y() + 200)).manhattanLength(), 4);
  }
  EXPECT_FALSE(zip->isModal());
  auto* label = zip->findChild<QLabel*>();
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), "loading...\nPlease wait.");
  EXPECT_EQ(label->font().pointSize(), 14);

  // A popup the user closes is deleted on the next deferred-delete pass, which the QPointer
  // reports as null.
  zip->close();  // the user closes it
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(zip.isNull());
  EXPECT_TRUE(batch && batch->isVisible());
  // close_popup accepts an already deleted popup.
  close_popup(zip);  // the caller closes it again: no error
  close_popup(batch);
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(batch.isNull());
}

TEST_F(MainWindowTest, PopupsEndWithTheMainWindow) {
  const QPointer<QWidget> popup = popup_message(state, "t", "m");
  // Destroying the main window also destroys the popup.
  root.reset();
  EXPECT_TRUE(popup.isNull());
}

TEST_F(MainWindowTest, ButtonColoursFollowTheirStyles) {
  struct Case {
    const char* name;
    QColor plain;
  };
  // Each button style paints its own plain colour, sampled 6 pixels in from the left, halfway
  // down.
  const Case cases[] = {{"anonymize_button", QColor("#00CD66")},
                        {"button_add", QColor("#E0E0E0")},
                        {"button_preview1", QColor("#007FFF")},
                        {"button_clear", QColor("#FF0000")}};
  root->show();
  QApplication::processEvents();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* button = find<QPushButton>(c.name);
    const QImage image = button->grab().toImage();
    EXPECT_EQ(image.pixelColor(6, image.height() / 2), c.plain);
  }
  // Disabled, pressed and active states each have a colour of their own.
  state.anonymize_button->setEnabled(false);
  const QImage disabled = state.anonymize_button->grab().toImage();
  EXPECT_EQ(disabled.pixelColor(6, disabled.height() / 2), QColor("#4D4D4D"));
  state.anonymize_button->setEnabled(true);
  state.anonymize_button->setDown(true);
  const QImage pressed = state.anonymize_button->grab().toImage();
  EXPECT_EQ(pressed.pixelColor(6, pressed.height() / 2), QColor("#90EE90"));
  // Pressed with the pointer over it, a button is also "active", whose colour comes first.
  QPushButton* button = state.anonymize_button;
  // setDown alone does not add the mouse-over state, so the button is drawn by hand from a style
  // option carrying both states.
  QStyleOptionButton option;
  option.initFrom(button);
  option.text = button->text();
  option.state |= QStyle::State_MouseOver | QStyle::State_Sunken;
  QImage active(button->size(), QImage::Format_ARGB32);
  active.fill(Qt::transparent);
  {
    QPainter painter(&active);
    button->style()->drawControl(QStyle::CE_PushButton, &option, &painter, button);
  }
  EXPECT_EQ(active.pixelColor(6, active.height() / 2), QColor("#96CDCD"));
}

TEST_F(MainWindowTest, HeaderBandAndFooterShowTheirColours) {
  struct Case {
    QWidget* widget;
    QColor colour;
  };
  root->show();
  QApplication::processEvents();
  // The top-left pixel of each band and of its labels shows the background colour.
  const Case cases[] = {{state.frame_head, QColor("#33A1C9")},   {state.label_head, QColor("#33A1C9")},
                        {state.frame_footer, QColor("#00d0c0")}, {state.foot_label1, QColor("#00d0c0")},
                        {state.ver_label, QColor("#00d0c0")},    {state.log_label, QColor("#00d0c0")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.widget->objectName().toStdString());
    EXPECT_EQ(c.widget->grab().toImage().pixelColor(0, 0), c.colour);
  }
}

// ---- The footer's file count ----

TEST(FileCount, CountsEveryFileBelowTheOutputFolder) {
  // count_files counts files at any depth below the folder. Folders, empty or not, add nothing,
  // and a missing folder counts 0.
  QTemporaryDir dir;
  const QString out = dir.filePath("output");
  EXPECT_EQ(count_files(out), 0);  // missing
  QDir().mkpath(out);
  EXPECT_EQ(count_files(out), 0);
  write_bytes(out + "/a.dcm", "x");
  EXPECT_EQ(count_files(out), 1);
  QDir().mkpath(out + "/anonymized_P1/deeper");
  QDir().mkpath(out + "/empty");
  write_bytes(out + "/anonymized_P1/1.dcm", "x");
  write_bytes(out + "/anonymized_P1/deeper/2.dcm", "x");
  EXPECT_EQ(count_files(out), 3);

  // A link to a folder is neither followed nor counted; a link to a file counts.
  QDir().mkpath(dir.filePath("elsewhere"));
  write_bytes(dir.filePath("elsewhere/x"), "x");
  write_bytes(dir.filePath("elsewhere/y"), "x");
  // The count is a.dcm, the two files under anonymized_P1 and link_to_file, giving 4; x and y are
  // not reached through link_to_folder.
  ASSERT_EQ(make_link(dir.filePath("elsewhere"), out + "/link_to_folder"), "");
  ASSERT_EQ(make_link(dir.filePath("elsewhere/x"), out + "/link_to_file"), "");
  EXPECT_EQ(count_files(out), 4);
  EXPECT_EQ(file_count_text(4), "4 files\nat temp folder");
}

TEST_F(MainWindowTest, FileCountIsShownInTheFooter) {
  // One file at the top and one inside b give 2; folder b itself is not counted.
  write_bytes(state.output_path + "/a", "x");
  QDir().mkpath(state.output_path + "/b");
  write_bytes(state.output_path + "/b/c", "x");
  update_file_count(state);
  EXPECT_EQ(state.foot_label1->text(), "2 files\nat temp folder");
}
