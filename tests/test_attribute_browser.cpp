// The attribute list of the preview pane: filled by its own worker, rows of a replaced preview
// dropped, the right-click copy menu and the clipboard.
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMainWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTreeView>
#include <memory>
#include <vector>

#include "core/app_state.h"
#include "core/logging.h"
#include "core/workers.h"
#include "dicom/codecs.h"
#include "dicom/frames.h"
#include "preview/attribute_browser.h"
#include "preview/preview_pane.h"
#include "preview/preview_state.h"
#include "preview/shared_dataset.h"
#include "preview_test_window.h"
#include "support/recording_dialogs.h"

namespace sonobrix::preview {
namespace {

// Writes a small ultrasound dataset. With `pixel_data` it holds a 4×4 image with 8 bits per
// sample, 1 sample per pixel, 4 × 4 × 1 = 16 bytes, every sample 9. A failed save is flagged by
// EXPECT, but the path is still returned.
QString write_dicom(const QString& path, bool pixel_data = true) {
  DcmFileFormat file;
  DcmDataset* ds = file.getDataset();
  ds->putAndInsertString(DCM_SOPClassUID, UID_UltrasoundMultiframeImageStorage);
  ds->putAndInsertString(DCM_SOPInstanceUID, "1.2.3.4.5");
  ds->putAndInsertString(DCM_Modality, "US");
  ds->putAndInsertString(DCM_PatientName, "Test^Patient");
  if (pixel_data) {
    ds->putAndInsertUint16(DCM_Rows, 4);
    ds->putAndInsertUint16(DCM_Columns, 4);
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    ds->putAndInsertUint16(DCM_BitsAllocated, 8);
    ds->putAndInsertUint16(DCM_BitsStored, 8);
    ds->putAndInsertUint16(DCM_HighBit, 7);
    ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
    const std::vector<Uint8> samples(16, 9);
    ds->putAndInsertUint8Array(DCM_PixelData, samples.data(), 16);
  }
  EXPECT_TRUE(file.saveFile(path.toStdString().c_str(), EXS_LittleEndianExplicit).good());
  return path;
}

using test_support::pump;

// Zero while no model is set, so callers can ask before the listing has arrived.
int row_count(const QTreeView* list) { return list->model() ? list->model()->rowCount() : 0; }
QModelIndex row_index(const QTreeView* list, int row) { return list->model()->index(row, 0); }
// The rows whose tag text is `tag`.
QModelIndexList rows_with_tag(const QTreeView* list, const QString& tag) {
  if (row_count(list) == 0) return {};
  // match needs a start index, hence the empty-model guard above. A hit count of -1 returns every
  // exact match in column 0.
  return list->model()->match(row_index(list, 0), Qt::DisplayRole, tag, -1, Qt::MatchExactly);
}

// The window is shown at a fixed size so the list's rows have viewport positions for the pointer
// tests. TearDown waits for every worker so none outlives `state`, then runs what they handed
// over.
class AttributeBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    dicom::register_codecs();
    root = test_support::make_preview_window(state);
    root->resize(1200, 800);
    root->show();
    // Collects every console line for console_has.
    set_console_sink(root.get(), [this](const QString& line) { console.push_back(line); });
  }
  void TearDown() override {
    wait_for_workers();
    pump();
    clear_console_sink();
  }

  // A whole preview: the worker's body here, then its steps, then the listing's worker.
  void preview(const QString& file) {
    // The first pump runs the preview's handed-over steps, which start the listing worker. Waiting
    // and pumping again delivers its rows.
    auto ps = begin_preview(state, file, QStringLiteral("Selected files"), QString(), file, nullptr);
    preview_file(state, ps);
    pump();
    wait_for_workers();
    pump();
  }

  // The list lives inside tags_tree_frame and is found by object name. It is null before any
  // preview.
  QTreeView* tree() const {
    return state.tags_tree_frame
               ? state.tags_tree_frame->findChild<QTreeView*>(QStringLiteral("tags_treeview"))
               : nullptr;
  }

  bool console_has(const QString& text) const {
    // endsWith, because each line carries a prefix before its level word.
    for (const QString& line : console)
      if (line.endsWith(text)) return true;
    return false;
  }

  QTemporaryDir dir;
  AppState state;
  std::unique_ptr<QMainWindow> root;
  std::vector<QString> console;
  // Records any box the preview shows. The tests expect none.
  sonobrix::test_support::RecordingDialogs boxes_seen;
};

TEST_F(AttributeBrowser, ListsEveryAttributeOfThePreviewedFile) {
  const QString file = write_dicom(dir.filePath(QStringLiteral("a.dcm")));
  preview(file);
  QTreeView* list = tree();
  ASSERT_TRUE(list);
  ASSERT_TRUE(list->model());
  EXPECT_EQ(list->model()->columnCount(), 3);
  EXPECT_EQ(list->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Group,Element"));
  EXPECT_EQ(list->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Name"));
  EXPECT_EQ(list->model()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Value"));
  EXPECT_EQ(list->model()->headerData(2, Qt::Horizontal, Qt::TextAlignmentRole).toInt(),
            int(Qt::AlignLeft | Qt::AlignVCenter));
  EXPECT_EQ(list->columnWidth(0), 85);
  EXPECT_EQ(list->columnWidth(1), 180);
  EXPECT_EQ(list->columnWidth(2), 350);
  EXPECT_FALSE(list->rootIsDecorated());
  EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
  EXPECT_TRUE(state.tags_tree_frame->findChild<QScrollBar*>(QStringLiteral("tags_tree_v_scrollbar")));
  EXPECT_TRUE(state.tags_tree_frame->findChild<QScrollBar*>(QStringLiteral("tags_tree_h_scrollbar")));

  // The rows as the listing made them, in one piece.
  auto ds = state.ds;
  ASSERT_TRUE(ds);
  // The listing is recomputed from the same shared dataset, and every row must match it in order.
  const TreeData expected = list_attributes(*ds);
  ASSERT_EQ(row_count(list), static_cast<int>(expected.size()));
  for (int i = 0; i < row_count(list); ++i) {
    const AttributeRow& row = expected[static_cast<std::size_t>(i)];
    EXPECT_EQ(row_texts(list, i), (QStringList{row.tag, row.name, row.value}));
  }
  // Row 0 is the "Metadata" heading, centred rather than left aligned like the value column.
  EXPECT_EQ(row_texts(list, 0)[1], QStringLiteral("Metadata"));
  EXPECT_EQ(row_index(list, 0).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
  // Pixel Data, tag (7FE0,0010), appears exactly once for a file with an image.
  const auto pixel = rows_with_tag(list, QStringLiteral("(7FE0,0010)"));
  ASSERT_EQ(pixel.size(), 1);
  EXPECT_EQ(row_texts(list, pixel[0].row())[1], QStringLiteral("Pixel Data"));
  EXPECT_TRUE(console_has(QStringLiteral("DEBUG - start to read all elements from the DICOM file")));
  EXPECT_TRUE(console_has(QStringLiteral("DEBUG - Done, all elements from the DICOM file has readed")));
  EXPECT_TRUE(boxes_seen.boxes.empty());

  // A file without pixel data is listed as well.
  preview(write_dicom(dir.filePath(QStringLiteral("nopix.dcm")), false));
  ASSERT_TRUE(tree());
  EXPECT_TRUE(rows_with_tag(tree(), QStringLiteral("(7FE0,0010)")).isEmpty());
  EXPECT_EQ(rows_with_tag(tree(), QStringLiteral("(0010,0010)")).size(), 1);
}

TEST_F(AttributeBrowser, RowsOfAReplacedOrClosedPreviewAreDropped) {
  const QString first = write_dicom(dir.filePath(QStringLiteral("first.dcm")));
  const QString second = write_dicom(dir.filePath(QStringLiteral("second.dcm")), false);

  // The first preview's steps run and start its listing; a second preview replaces it before
  // the listing's rows arrive.
  auto a = begin_preview(state, first, QStringLiteral("Selected files"), QString(), first, nullptr);
  preview_file(state, a);
  pump();
  // The QPointer shows whether the first pane's list is deleted.
  QPointer<QTreeView> first_list = a->tags_treeview;
  ASSERT_TRUE(first_list);
  // Starting the second preview removes the first pane at once, before its listing's rows arrive.
  auto b = begin_preview(state, second, QStringLiteral("Selected files"), QString(), second, nullptr);
  EXPECT_FALSE(first_list);  // gone with the old pane
  wait_for_workers();
  // The first listing finishes and hands over its rows now, while the second preview is current.
  pump();
  preview_file(state, b);
  pump();
  wait_for_workers();
  pump();
  ASSERT_TRUE(tree());
  EXPECT_EQ(tree(), b->tags_treeview.data());
  // The second file has no pixel data, so a missing (7FE0,0010) row shows these rows are not the
  // first file's.
  EXPECT_TRUE(rows_with_tag(tree(), QStringLiteral("(7FE0,0010)")).isEmpty());

  // A listing that finishes after its pane was closed touches nothing.
  auto list = b->tags_treeview;
  // Counted before clearing, to prove later that the listing does deliver rows.
  const int rows = row_count(list);
  clear_preview(state);
  // A live list put back into the closed preview. If load_tags still wrote rows, they would land
  // here.
  auto kept = std::make_unique<QTreeView>();
  b->tags_treeview = kept.get();
  load_tags(state, b, state.ds);
  pump();
  EXPECT_EQ(row_count(kept.get()), 0);
  // The earlier listing produced rows, so the empty kept list is due to the closed pane alone.
  EXPECT_GT(rows, 0);
}

TEST_F(AttributeBrowser, RightClickMenuCopiesTheRowUnderThePointer) {
  preview(write_dicom(dir.filePath(QStringLiteral("a.dcm"))));
  QTreeView* list = tree();
  ASSERT_TRUE(list);
  ASSERT_GT(row_count(list), 3);
  // Row 1 is current, to show that a right press on row 2 leaves the selection alone.
  list->setCurrentIndex(row_index(list, 1));
  QClipboard* clipboard = QGuiApplication::clipboard();

  // A real right button press on row 2: the menu for that row, the selection stays on row 1.
  const QPoint at = list->visualRect(row_index(list, 2)).center();
  // A right press at the centre of row 2, with its global position, sent straight to the viewport.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), QPointF(list->viewport()->mapToGlobal(at)),
                    Qt::RightButton, Qt::RightButton, Qt::NoModifier);
  QCoreApplication::sendEvent(list->viewport(), &press);
  // The menu is made as a child of the list, and exactly one exists after the press.
  auto menus = list->findChildren<QMenu*>();
  ASSERT_EQ(menus.size(), 1);
  QMenu* menu = menus[0];
  EXPECT_EQ(list->currentIndex().row(), 1);
  EXPECT_EQ(list->selectionModel()->selectedRows(), QModelIndexList{row_index(list, 1)});
  QStringList names;
  for (QAction* action : menu->actions()) names << action->text();
  EXPECT_EQ(names, (QStringList{"Copy Tag", "Copy Name", "Copy Value", "Copy Line"}));
  EXPECT_FALSE(menu->isTearOffEnabled());

  const QStringList texts = row_texts(list, 2);
  // The first three commands copy the tag, name and value columns of the row under the pointer.
  for (int i = 0; i < 3; ++i) {
    menu->actions()[i]->trigger();
    EXPECT_EQ(clipboard->text(), texts[i]);
  }
  menu->actions()[3]->trigger();
  // The line is the three texts joined by TABs, with no trailing newline.
  EXPECT_EQ(clipboard->text(), texts.join(QLatin1Char('\t')));
  EXPECT_FALSE(clipboard->text().endsWith(QLatin1Char('\n')));
  menu->close();
  pump();

  // The heading row "Metadata": its line is a TAB, the name and a TAB; its tag is empty.
  QMenu* heading = on_right_click(list, list->visualRect(row_index(list, 0)).center(), QPoint());
  ASSERT_TRUE(heading);
  heading->actions()[3]->trigger();
  // The tag and value are empty, so the line is "" + TAB + "Metadata" + TAB + "".
  EXPECT_EQ(clipboard->text(), QStringLiteral("\tMetadata\t"));
  heading->actions()[0]->trigger();
  EXPECT_EQ(clipboard->text(), QString());
  heading->close();
  pump();

  // Below the last row: no menu.
  list->scrollToBottom();
  const QRect last = list->visualRect(row_index(list, row_count(list) - 1));
  const QPoint below(last.center().x(), last.bottom() + 5);
  ASSERT_FALSE(list->indexAt(below).isValid());
  // No row under the point gives nullptr, and no menu is left as a child.
  EXPECT_EQ(on_right_click(list, below, QPoint()), nullptr);
  EXPECT_TRUE(list->findChildren<QMenu*>().isEmpty());
}

TEST_F(AttributeBrowser, CopyMenuIsReachableFromTheKeyboardAndThroughAccessibility) {
  preview(write_dicom(dir.filePath(QStringLiteral("a.dcm"))));
  QTreeView* list = tree();
  ASSERT_TRUE(list);
  ASSERT_GT(row_count(list), 3);
  QAccessibleInterface* list_iface = QAccessible::queryAccessibleInterface(list);
  ASSERT_TRUE(list_iface);
  EXPECT_EQ(list_iface->text(QAccessible::Name), QStringLiteral("DICOM Attributes"));
  // The description names Shift+F10, the keyboard way to the menu.
  EXPECT_TRUE(list_iface->text(QAccessible::Description).contains(QStringLiteral("Shift+F10")));

  // No current row: the menu key opens nothing.
  QContextMenuEvent none(QContextMenuEvent::Keyboard, QPoint(0, 0));
  QCoreApplication::sendEvent(list, &none);
  EXPECT_TRUE(list->findChildren<QMenu*>().isEmpty());

  // The menu key on the current row opens the menu for that row; a screen reader finds its four
  // commands by name and runs one through its press action.
  list->setCurrentIndex(row_index(list, 2));
  QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(0, 0));
  QCoreApplication::sendEvent(list, &key);
  const auto menus = list->findChildren<QMenu*>();
  ASSERT_EQ(menus.size(), 1);
  QAccessibleInterface* menu_iface = QAccessible::queryAccessibleInterface(menus[0]);
  ASSERT_TRUE(menu_iface);
  EXPECT_EQ(menu_iface->role(), QAccessible::PopupMenu);
  ASSERT_EQ(menu_iface->childCount(), 4);
  QStringList names;
  for (int i = 0; i < 4; ++i) names << menu_iface->child(i)->text(QAccessible::Name);
  EXPECT_EQ(names, (QStringList{"Copy Tag", "Copy Name", "Copy Value", "Copy Line"}));
  // Child 2 is "Copy Value". Pressing it through accessibility copies row 2's value.
  QAccessibleActionInterface* copy_value = menu_iface->child(2)->actionInterface();
  ASSERT_TRUE(copy_value);
  ASSERT_TRUE(copy_value->actionNames().contains(QAccessibleActionInterface::pressAction()));
  copy_value->doAction(QAccessibleActionInterface::pressAction());
  // Runs the steps the press handed to the UI thread before the clipboard is read.
  pump();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), row_texts(list, 2)[2]);
  // Running the command leaves the current row where it was.
  EXPECT_EQ(list->currentIndex().row(), 2);
}

}  // namespace
}  // namespace sonobrix::preview
