// The main window at the sizes of common screens, with an ordered file previewed: every text
// shows whole, no two widgets side by side overlap, and the window is used to its foot.
// SONOBRIX_LAYOUT_SHOTS=<folder> also saves a picture of the window at every size.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFont>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <memory>

#include "app/main_window.h"
#include "app/menu.h"
#include "core/app_state.h"
#include "core/popup.h"
#include "core/workers.h"
#include "dicom/codecs.h"
#include "lists/list_rows.h"
#include "preview/preview_pane.h"
#include "preview_test_window.h"
#include "support/recording_dialogs.h"
#include "ui_fixtures.h"

using namespace sonobrix;
using namespace sonobrix::test_support;

namespace {

// Screens and the window a maximised program gets on them (less the task bar and title bar),
// and a font that stands in for "Segoe UI" where it is missing: the layout must follow the font
// the machine really has (another Linux font, or Wine's), not the pixels of one font.
struct ScreenCase {
  int screen_width, screen_height;
  int width, height;
  const char* font = nullptr;  // nullptr: what the machine gives for "Segoe UI"
};
constexpr ScreenCase kScreens[] = {{1280, 800, 1280, 750},
                                   {1366, 768, 1366, 718},
                                   {1600, 900, 1600, 850},
                                   {1920, 1080, 1920, 1030},
                                   {1280, 800, 1280, 750, "DejaVu Sans Mono"}};

QString path_of(const QWidget* widget) {
  QString path;
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    const QString name =
        w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
    path = path.isEmpty() ? name : name + QLatin1Char('/') + path;
    if (w->isWindow()) break;
  }
  return path;
}

QString text_of(const QWidget* widget) {
  if (auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
  if (auto* button = qobject_cast<const QAbstractButton*>(widget)) return button->text();
  if (auto* box = qobject_cast<const QGroupBox*>(widget)) return box->title();
  if (auto* combo = qobject_cast<const QComboBox*>(widget)) return combo->currentText();
  return {};
}

// Widgets whose insides belong to themselves (lists, text boxes, spin boxes, combo boxes): their
// children are not looked at.
bool is_composite(const QWidget* widget) {
  return qobject_cast<const QAbstractScrollArea*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget) ||
         qobject_cast<const QComboBox*>(widget);
}

class WindowLayout : public MainWindowFixture, public ::testing::WithParamInterface<ScreenCase> {
 protected:
  void SetUp() override {
    dicom::register_codecs();
    if (const char* font = GetParam().font) {
      QFont::insertSubstitution(QStringLiteral("Segoe UI"), QString::fromLatin1(font));
      QFont wide = app_font;
      wide.setFamily(QString::fromLatin1(font));
      QApplication::setFont(wide);
    }
    MainWindowFixture::SetUp();
    ASSERT_FALSE(state.config.read_text(default_settings_text(dir.path())).has_value());
    menubar(state);
    const ScreenCase screen = GetParam();
    root->resize(screen.width, screen.height);
    root->show();

    // A file of a usual frame size in a deep folder, so that the "Image info" lines are long.
    const QString folder = dir.filePath("a folder with a long name/recordings of the clinic/2024");
    QDir().mkpath(folder);
    file = QDir::toNativeSeparators(folder + "/a-rather-long-recording-name-0001.dcm");
    write_dicom(file, {.frames = 2, .number_of_frames = "2", .rows = 768, .columns = 1024});
    for (int i = 0; i < 30; ++i)
      append_row(state.selected_files_treeview, {QString("file_%1.dcm").arg(i), file});
    append_row(state.ordered_files_treeview, QStringList{"a-rather-long-recording-name-0001.dcm", file,
                                                         "none", "0", "0", "0", "0", "2", "0"});
    auto ps = preview::begin_preview(state, file, QStringLiteral("Ordered files"), QStringLiteral("none"),
                                     file, state.ordered_files_treeview);
    preview::preview_file(state, ps);
    pump();
    wait_for_workers();
    pump();
    ASSERT_TRUE(state.info_frame);
    ASSERT_TRUE(state.info_frame->findChild<QWidget*>("crop_info_frame"));
    ASSERT_TRUE(state.info_frame->findChild<QWidget*>("image_info_frame"));
    ASSERT_TRUE(state.info_frame->findChild<QWidget*>("tag_combobox"));

    if (const QByteArray shots = qgetenv("SONOBRIX_LAYOUT_SHOTS"); !shots.isEmpty()) {
      root->grab().save(QDir(QString::fromLocal8Bit(shots))
                            .filePath(QString("window-%1x%2%3.png")
                                          .arg(screen.screen_width)
                                          .arg(screen.screen_height)
                                          .arg(screen.font ? "-other-font" : "")));
    }
  }
  void TearDown() override {
    wait_for_workers();
    pump();
    MainWindowFixture::TearDown();
    QFont::removeSubstitutions(QStringLiteral("Segoe UI"));
    QApplication::setFont(app_font);
  }

  // Every widget shown in the window, with the insides of composite widgets left out.
  std::vector<QWidget*> shown_widgets() const {
    std::vector<QWidget*> out;
    std::vector<QWidget*> todo{root->centralWidget()};
    while (!todo.empty()) {
      QWidget* widget = todo.back();
      todo.pop_back();
      out.push_back(widget);
      if (is_composite(widget)) continue;
      for (QWidget* child : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->isVisible() && !child->isWindow()) todo.push_back(child);
      }
    }
    return out;
  }

  QString file;
  const QFont app_font = QApplication::font();
};

}  // namespace

TEST_P(WindowLayout, EveryTextShowsWholeAndNothingOverlaps) {
  int texts = 0;
  for (QWidget* widget : shown_widgets()) {
    const QString text = text_of(widget);
    const QString where = path_of(widget);
    // Inside its parent: nothing of it is cut off by the frame around it.
    if (QWidget* parent = widget->parentWidget(); parent && widget != root->centralWidget()) {
      EXPECT_TRUE(parent->rect().contains(widget->geometry()))
          << where.toStdString() << " " << widget->geometry().x() << "," << widget->geometry().y() << " "
          << widget->width() << "x" << widget->height() << " in " << parent->width() << "x"
          << parent->height();
    }
    if (text.isEmpty() && !qobject_cast<QAbstractSpinBox*>(widget) && !qobject_cast<QLineEdit*>(widget))
      continue;
    ++texts;
    // Labels and buttons show their whole text; boxes at least what they need to show theirs.
    const bool whole = qobject_cast<QLabel*>(widget) || qobject_cast<QAbstractButton*>(widget);
    const QSize needed = whole ? widget->sizeHint() : widget->minimumSizeHint();
    EXPECT_GE(widget->width(), needed.width()) << where.toStdString() << " \"" << text.toStdString() << "\"";
    EXPECT_GE(widget->height(), needed.height())
        << where.toStdString() << " \"" << text.toStdString() << "\"";
  }
  EXPECT_GT(texts, 40);
  // Text boxes show at least one whole line (a scroll bar does not take its place).
  for (QPlainTextEdit* box : root->findChildren<QPlainTextEdit*>()) {
    if (!box->isVisible()) continue;
    EXPECT_GE(box->viewport()->height(), QFontMetrics(box->font()).height()) << path_of(box).toStdString();
  }

  // Widgets side by side in one parent do not overlap.
  for (QWidget* parent : shown_widgets()) {
    if (is_composite(parent)) continue;
    QList<QWidget*> children;
    for (QWidget* child : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (child->isVisible() && !child->isWindow()) children << child;
    for (int i = 0; i < children.size(); ++i) {
      for (int j = i + 1; j < children.size(); ++j) {
        EXPECT_FALSE(children[i]->geometry().intersects(children[j]->geometry()))
            << path_of(children[i]).toStdString() << " and " << path_of(children[j]).toStdString();
      }
    }
  }
}

TEST_P(WindowLayout, WaitPopupShowsItsWholeMessage) {
  QPointer<QWidget> popup = popup_message(state, QStringLiteral("Anonymize"),
                                          QStringLiteral("Anonymization in process....\nPlease wait."));
  ASSERT_TRUE(popup);
  auto* label = popup->findChild<QLabel*>(QStringLiteral("popup_label"));
  ASSERT_TRUE(label);
  popup->layout()->activate();
  EXPECT_GE(popup->width(), 350);
  EXPECT_GE(popup->height(), 100);
  EXPECT_GE(label->width(), label->sizeHint().width());
  EXPECT_GE(label->height(), label->sizeHint().height());
  EXPECT_TRUE(popup->rect().contains(label->geometry()));
  close_popup(popup);
}

TEST_P(WindowLayout, FramesShareTheWholeWindow) {
  QWidget* central = root->centralWidget();
  const auto bottom_of = [central](QWidget* w) { return w->mapTo(central, QPoint(0, w->height())).y(); };
  const auto right_of = [central](QWidget* w) { return w->mapTo(central, QPoint(w->width(), 0)).x(); };
  // The footer stands at the foot of the window, the preview frames reach down to it.
  EXPECT_EQ(bottom_of(state.frame_footer), central->height());
  EXPECT_EQ(bottom_of(state.frame_2), state.frame_footer->mapTo(central, QPoint()).y());
  EXPECT_EQ(bottom_of(state.frame_3), bottom_of(state.frame_2));
  EXPECT_EQ(bottom_of(state.frame_0_1), bottom_of(state.frame_2));
  EXPECT_EQ(bottom_of(state.frame_1_1), bottom_of(state.frame_2));
  // The attribute frame reaches the right edge (less its gap).
  EXPECT_GE(right_of(state.frame_3), central->width() - 5);
}

INSTANTIATE_TEST_SUITE_P(CommonScreens, WindowLayout, ::testing::ValuesIn(kScreens),
                         [](const ::testing::TestParamInfo<ScreenCase>& info) {
                           return std::to_string(info.param.screen_width) + "x" +
                                  std::to_string(info.param.screen_height) +
                                  (info.param.font ? "_OtherFont" : "");
                         });
