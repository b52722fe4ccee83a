/*
 * Builds the settings window as its own window owned by the main window, stacking up to three
 * blocks in one column: the level and output folder from section `settings`, the device table,
 * then "Settings folder" and "Save". The blocks are built in that order and building stops at the
 * first one that fails, with a console line either way. The handlers find their widgets again by
 * object name: select_output_folder looks up every open window's output box, and save_settings
 * reads "compression_entry", so these names must match the builders. The button handlers keep the
 * address of the AppState, which must therefore outlive every settings window.
 */
#include "app/settings_window.h"

#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cmath>

#include "core/app_state.h"
#include "core/dialogs.h"
#include "core/logging.h"
#include "app/settings_window_logic.h"
#include "platform/platform.h"

namespace sonobrix {

namespace {

// select_output_folder searches by these two names, so renaming one here stops open windows from
// showing a newly chosen folder.
const QString kSettingsWindowName = QStringLiteral("settings_window");
const QString kOutputBoxName = QStringLiteral("output_path_text");

// With a parent and Qt::Window the window is top-level but owned by the main window.
// WA_DeleteOnClose destroys it with its widgets when it is closed, so no pointer to it may be
// kept. The icon is read from the working folder.
QWidget* new_settings_window(QWidget* parent) {
  auto* window = new QWidget(parent, Qt::Window);
  window->setObjectName(kSettingsWindowName);
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setWindowTitle(QStringLiteral("Settings"));
  window->setWindowIcon(QIcon(QDir::current().filePath(QStringLiteral("icon.ico"))));
  window->resize(450, 450);
  return window;
}

// Callers polish the widget first, so that the style's font is the one measured.
int char_width(const QWidget* widget) { return widget->fontMetrics().horizontalAdvance(QLatin1Char('0')); }

// Block 1: compression level, "Change" and the output folder box. Returns false when section
// `settings` is missing (`error` then says so) and nothing was built.
bool build_settings_block(AppState& state, QWidget* window, QVBoxLayout* column, QString* error) {
  const QString section = QStringLiteral("settings");
  if (!state.config.has_section(section)) {
    *error = QStringLiteral("No section: '%1'").arg(section);
    return false;
  }
  // These defaults apply only when a key is absent. The check for "yes" below is exact, so "Yes"
  // or "yes " also leaves the entry disabled.
  const QString level = state.config.get(section, QStringLiteral("compression_level"), QStringLiteral("100"));
  const QString can_change =
      state.config.get(section, QStringLiteral("user_can_change_compression_level"), QStringLiteral("no"));

  auto* frame = new QFrame(window);
  frame->setObjectName(QStringLiteral("settings_frame"));
  auto* grid = new QGridLayout(frame);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(0);
  grid->setVerticalSpacing(2);

  auto* level_label = new QLabel(QStringLiteral("Compression level (0-95): "), frame);
  grid->addWidget(level_label, 0, 0, Qt::AlignLeft);
  auto* entry = new QLineEdit(level, frame);
  entry->setObjectName(QStringLiteral("compression_entry"));
  entry->setAccessibleName(QStringLiteral("Compression level"));
  entry->ensurePolished();
  // Two characters wide, as far as the frame and the text margins allow.
  entry->setFixedWidth(2 * char_width(entry) + 12);
  entry->setEnabled(can_change == QLatin1String("yes"));
  level_label->setBuddy(entry);
  grid->addWidget(entry, 0, 1, Qt::AlignLeft);

  grid->addWidget(new QLabel(QStringLiteral("Output path"), frame), 1, 0, Qt::AlignLeft);
  auto* change = new QPushButton(QStringLiteral("Change"), frame);
  change->setObjectName(QStringLiteral("change_button"));
  // The window is the connection's context, so the connection ends when the window is destroyed.
  QObject::connect(change, &QPushButton::clicked, window,
                   [s = &state, window] { select_output_folder(*s, window); });
  grid->addWidget(change, 1, 1, Qt::AlignLeft);

  auto* output = new QPlainTextEdit(frame);
  output->setObjectName(kOutputBoxName);
  output->setAccessibleName(QStringLiteral("Output path"));
  output->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  output->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  output->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  output->ensurePolished();
  const QFontMetricsF metrics(output->font());
  // Both sides of the box add its frame and the document margin. For example, a '0' 7 px wide, a 1
  // px frame and a 4 px margin give 280 + 10 + the scroll bar's width across, and ceil(3 × line
  // spacing) + 10 + 1 down. The scroll bar is always on, so its width is always counted.
  const int margins = 2 * (output->frameWidth() + static_cast<int>(output->document()->documentMargin()));
  output->setFixedSize(static_cast<int>(std::ceil(40 * metrics.horizontalAdvance(QLatin1Char('0')))) +
                           margins + output->verticalScrollBar()->sizeHint().width(),
                       static_cast<int>(std::ceil(3 * metrics.lineSpacing())) + margins + 1);
  output->setPlainText(state.output_path);
  output->setReadOnly(true);
  grid->addWidget(output, 2, 0, 1, 2);

  // Only this frame is centred; the device box below takes the whole width.
  column->addWidget(frame, 0, Qt::AlignHCenter);
  return true;
}

// Block 2: the device table. Returns false at the first failure.
bool build_devices_block(AppState& state, QWidget* window, QVBoxLayout* column, QString* error) {
  auto* box = new QGroupBox(QStringLiteral("Devices and crop areas"), window);
  box->setObjectName(QStringLiteral("devices_frame"));
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* list = new QListWidget(box);
  list->setObjectName(QStringLiteral("devices_list"));
  list->setAccessibleName(QStringLiteral("Devices and crop areas"));
  list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->ensurePolished();
  // Six rows high. Its lines are about 70 characters long, wider than the window: the list takes
  // the window's width, keeps its scroll bar in view and scrolls the lines sideways.
  list->addItem(QStringLiteral("0"));
  // A placeholder row is added so that sizeHintForRow has a real row to measure in the list's
  // polished font.
  const int row_height = list->sizeHintForRow(0);
  // takeItem hands the item back to the caller, so it has to be deleted here.
  delete list->takeItem(0);
  // For example, 16 px rows and a 1 px frame give 6 × 16 + 2 = 98 px.
  list->setFixedHeight(6 * row_height + 2 * list->frameWidth());
  layout->addWidget(list);
  column->addSpacing(10);
  column->addWidget(box);
  column->addSpacing(10);

  const DeviceListLines devices = device_list_lines(state.config);
  // The lines made before a failure are shown anyway; the error only stops the buttons block from
  // being built.
  list->addItems(devices.lines);
  if (devices.error) {
    *error = *devices.error;
    return false;
  }
  return true;
}

// Block 3: a separator, then "Settings folder" and "Save".
void build_buttons_block(AppState& state, QWidget* window, QVBoxLayout* column) {
  auto* frame = new QFrame(window);
  frame->setObjectName(QStringLiteral("buttons_frame"));
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* separator = new QFrame(frame);
  separator->setFrameShape(QFrame::HLine);
  separator->setFrameShadow(QFrame::Sunken);
  layout->addWidget(separator);
  auto* row = new QHBoxLayout();
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto* folder = new QPushButton(QStringLiteral("Settings folder"), frame);
  folder->setObjectName(QStringLiteral("settings_folder_button"));
  QObject::connect(folder, &QPushButton::clicked, window,
                   [dir = state.app_directory] { platform::open_folder(dir); });
  auto* save = new QPushButton(QStringLiteral("Save"), frame);
  save->setObjectName(QStringLiteral("save_button"));
  QObject::connect(save, &QPushButton::clicked, window, [s = &state, window] { save_settings(*s, window); });
  // Each button gets 5 px on either side, so there is 10 px between them; the stretch after them
  // keeps the row to the left.
  for (QPushButton* button : {folder, save}) {
    row->addSpacing(5);
    row->addWidget(button);
    row->addSpacing(5);
  }
  row->addStretch(1);
  layout->addLayout(row);
  column->addWidget(frame);
}

}  // namespace

QWidget* settings(AppState& state) {
  QWidget* window = new_settings_window(state.root);
  auto* column = new QVBoxLayout(window);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  QString error;
  // The && short-circuits: the device block is built only when the settings block was built. The
  // buttons follow only when both were, so a window that failed to build has no "Save".
  const bool built = build_settings_block(state, window, column, &error) &&
                     build_devices_block(state, window, column, &error);
  if (built) build_buttons_block(state, window, column);
  column->addStretch(1);
  if (built) {
    console_message(QStringLiteral("settings loaded"), QStringLiteral("info"));
  } else {
    console_message(QStringLiteral("load settings, an error occurred: ") + error, QStringLiteral("error"));
  }
  // The window is shown even after a failure, holding whatever blocks were added.
  window->show();
  return window;
}

void select_output_folder(AppState& state, QWidget* settings_window) {
  const QString chosen = dialogs::ask_directory(settings_window);
  // A cancelled dialog gives an empty string and leaves the output folder as it was.
  if (chosen.isEmpty()) return;
  state.output_path = platform::normalize_path(chosen);

  // Every open settings window shows the folder that "Save" would write.
  QList<QPlainTextEdit*> boxes;
  // With a main window, each direct child of it named as a settings window is searched. Otherwise
  // only the window given is searched.
  if (state.root) {
    for (QWidget* window :
         state.root->findChildren<QWidget*>(kSettingsWindowName, Qt::FindDirectChildrenOnly)) {
      boxes << window->findChildren<QPlainTextEdit*>(kOutputBoxName);
    }
  } else if (settings_window) {
    boxes << settings_window->findChildren<QPlainTextEdit*>(kOutputBoxName);
  }
  // The main window's own output-path box, when there is one, is updated along with the settings
  // windows.
  if (state.save_path_text) boxes << state.save_path_text;
  for (QPlainTextEdit* box : boxes) {
    box->setReadOnly(false);
    box->setPlainText(state.output_path);
    box->setReadOnly(true);
  }
}

void save_settings(AppState& state, QWidget* settings_window) {
  // A window without the entry gives an empty level, which the check below refuses.
  auto* entry = settings_window->findChild<QLineEdit*>(QStringLiteral("compression_entry"));
  const QString level = entry ? entry->text() : QString();
  if (!is_valid_compression_level(level)) {
    dialogs::show_error(settings_window, QStringLiteral("Error"),
                        QStringLiteral("Please enter a valid compression level between 0 and 95."));
    return;
  }
  // A file that cannot be read or written stays as it was, and the run goes on so that the user
  // can try again.
  if (std::optional<QString> error =
          write_saved_settings(state.settings_file_path, level, state.output_path)) {
    const QString text = QStringLiteral("The settings could not be saved: ") + *error;
    dialogs::show_error(settings_window, QStringLiteral("Error"), text);
    console_message(text, QStringLiteral("error"));
    return;
  }
  // The window is closed before the report is shown; its WA_DeleteOnClose then destroys it.
  settings_window->close();
  dialogs::show_info(state.root, QStringLiteral("Success"),
                     QStringLiteral("Settings saved successfully!\nRestart the application to apply them"));
  console_message(QStringLiteral("Settings saved"), QStringLiteral("info"));
  // The run ends here: the event loop stops and the main window goes from the screen (start-up
  // keeps it alive until the running workers have finished, then the process ends).
  QCoreApplication::exit(0);
  if (state.root) state.root->close();
}

}  // namespace sonobrix
