/*
 * Builds the main window's single menu with Settings, App manual, About and Exit entries, each
 * running its action with the shared AppState. About opens a new fixed-size window each time it is
 * chosen: a coloured title, a rich-text label whose links go to the platform layer, and a logo
 * shown only when its image file can be read. The manual is looked up beside the executable, and
 * an error dialog reports a missing file or one that no application could open. menubar needs
 * state.root to be set; its actions keep a pointer to the state, so the state must outlive the
 * menu.
 */
#include "app/menu.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QGridLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QVBoxLayout>

#include "core/app_state.h"
#include "core/dialogs.h"
#include "core/logging.h"
#include "app/settings_window.h"
#include "platform/platform.h"

namespace sonobrix {

namespace {

// Joined to the program directory by open_manual_in, and also the name shown in its error
// messages.
const QString kManualName = QStringLiteral("Sonobrix_manual.pdf");

// The About window's facts.
constexpr char kReleaseDate[] = "2026-12-17";
constexpr char kDeveloperName[] = "Sonobrix team";
constexpr char kDeveloperEmail[] = "sonobrix-team@example.org";
constexpr char kSourceUrl[] = "https://example.org/sonobrix/source";
constexpr char kPaperUrl[] = "https://example.org/sonobrix/paper";
constexpr char kProjectName[] = "the Sonobrix research project";
constexpr char kProjectUrl[] = "https://example.org/sonobrix";
constexpr char kGrantNumber[] = "000000";

// The label's own style sheet gives the banner its colours, whatever the application style sheet
// says.
QLabel* new_about_title(QWidget* parent) {
  auto* title = new QLabel(QStringLiteral("Sonobrix"), parent);
  title->setObjectName(QStringLiteral("about_title"));
  QFont font(QStringLiteral("Segoe UI"));
  font.setPointSize(14);
  font.setBold(true);
  title->setFont(font);
  title->setAlignment(Qt::AlignCenter);
  title->setStyleSheet(QStringLiteral("QLabel { color: #FFFFFF; background-color: #33A1C9; }"));
  // 14 characters of its font wide.
  title->setFixedWidth(14 * title->fontMetrics().horizontalAdvance(QLatin1Char('0')));
  return title;
}

// Word wrap and the text must be set before heightForWidth is asked, or the fixed height would not
// fit the wrapped lines.
QLabel* new_about_text(QWidget* parent, const QString& version) {
  auto* text = new QLabel(parent);
  text->setObjectName(QStringLiteral("about_text"));
  text->setTextFormat(Qt::RichText);
  text->setText(about_text(version));
  text->setWordWrap(true);
  text->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  // Links open through the platform layer, so that a link never becomes a command line.
  text->setTextInteractionFlags(Qt::TextBrowserInteraction);
  text->setOpenExternalLinks(false);
  QObject::connect(text, &QLabel::linkActivated, text, [](const QString& link) { platform::open_url(link); });
  // 50 characters wide, and as high as its content.
  const int width = 50 * text->fontMetrics().horizontalAdvance(QLatin1Char('0'));
  text->setFixedSize(width, text->heightForWidth(width));
  return text;
}

}  // namespace

// The multi-argument arg fills %1 to %7 in one pass, so a '%' inside the version or a link is not
// replaced again. The version is HTML-escaped, so any markup in it shows as plain text. Each link
// is the anchor template filled with its target and its visible words.
QString about_text(const QString& version) {
  const QString link = QStringLiteral("<a href=\"%1\">%2</a>");
  return QStringLiteral(
             "<div align=\"center\" style=\"font-family: 'Segoe UI', sans-serif;\">"
             "<p style=\"font-size: 11px;\">Version: v%1<br>Release Date: %2<br>Developer: %3</p>"
             "<p style=\"font-size: 8px;\">The source code of this application is available in<br>"
             "a %4 and has also been<br>published as a %5.</p>"
             "<p style=\"font-size: 8px;\">Part of %6<br>(Grand No. %7)</p>"
             "</div>")
      .arg(
          version.toHtmlEscaped(), QLatin1String(kReleaseDate),
          link.arg(QStringLiteral("mailto:") + QLatin1String(kDeveloperEmail), QLatin1String(kDeveloperName)),
          link.arg(QLatin1String(kSourceUrl), QStringLiteral("public code repository")),
          link.arg(QLatin1String(kPaperUrl), QStringLiteral("scientific paper")),
          link.arg(QLatin1String(kProjectUrl), QLatin1String(kProjectName)), QLatin1String(kGrantNumber));
}

void menubar(AppState& state) {
  // Without a main window no menu is added.
  if (!state.root) return;
  AppState* s = &state;
  QMenu* menu = state.root->menuBar()->addMenu(QStringLiteral("Menu"));
  menu->setObjectName(QStringLiteral("menu"));
  menu->setTearOffEnabled(false);
  menu->addAction(QStringLiteral("Settings"), menu, [s] { settings(*s); });
  menu->addAction(QStringLiteral("App manual"), menu, [s] { open_manual(*s); });
  menu->addAction(QStringLiteral("About"), menu, [s] { about(*s); });
  menu->addSeparator();
  // Ends the event loop without a question; the main window stays until the process ends.
  menu->addAction(QStringLiteral("Exit"), menu, [] { QCoreApplication::exit(0); });
}

// Each call makes another window rather than reusing an open one. Because of WA_DeleteOnClose, the
// returned pointer is valid only until that window is closed.
QWidget* about(AppState& state) {
  auto* window = new QWidget(state.root, Qt::Window);
  window->setObjectName(QStringLiteral("about_window"));
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setWindowTitle(QStringLiteral("About Sonobrix"));
  window->setFixedSize(390, 280);

  auto* grid = new QGridLayout(window);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(0);
  auto* frame = new QWidget(window);
  frame->setObjectName(QStringLiteral("about_frame"));
  // The frame keeps to its content's size in the top-left corner; the rest of the window stays empty.
  grid->addWidget(frame, 0, 0, Qt::AlignLeft | Qt::AlignTop);
  grid->setRowStretch(1, 1);
  grid->setColumnStretch(1, 1);

  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addSpacing(5);
  column->addWidget(new_about_title(frame), 0, Qt::AlignHCenter | Qt::AlignTop);
  column->addSpacing(10);
  column->addWidget(new_about_text(frame, state.version), 0, Qt::AlignHCenter | Qt::AlignTop);

  // The logo is read from the current working directory, not from the program directory. If it is
  // missing or unreadable, neither the label nor its spacing is added.
  const QPixmap logo(QDir::current().filePath(QStringLiteral("Logo_Blue_Green_small.png")));
  if (!logo.isNull()) {
    auto* logo_label = new QLabel(frame);
    logo_label->setObjectName(QStringLiteral("about_logo"));
    logo_label->setPixmap(logo);
    logo_label->setAccessibleName(QStringLiteral("Sonobrix logo"));
    column->addSpacing(10);
    column->addWidget(logo_label, 0, Qt::AlignHCenter | Qt::AlignBottom);
  }
  window->show();
  return window;
}

void open_manual(AppState& state) {
  // The program directory is given in native separators, so the paths logged by open_manual_in use
  // the platform's form.
  open_manual_in(state, QDir::toNativeSeparators(QCoreApplication::applicationDirPath()));
}

void open_manual_in(AppState& state, const QString& program_dir) {
  // Both paths are logged on every call, before any check.
  const QString pdf_path = platform::join_path(program_dir, kManualName);
  console_message(QStringLiteral("root_dir: ") + program_dir, QStringLiteral("debug"));
  console_message(QStringLiteral("pdf_path: ") + pdf_path, QStringLiteral("debug"));
  // A missing file, or a path that names a directory, gives only the dialog; nothing is opened and
  // nothing is logged as an error.
  if (!QFileInfo(pdf_path).isFile()) {
    dialogs::show_error(state.root, QStringLiteral("Error"),
                        QStringLiteral("The file '%1' was not found.").arg(kManualName));
    return;
  }
  // Only a failure to start an application is reported here, both in a dialog and in the console
  // log.
  if (!platform::open_with_default_application(pdf_path)) {
    const QString text =
        QStringLiteral("Failed to open the file '%1': no application could be started for it")
            .arg(kManualName);
    dialogs::show_error(state.root, QStringLiteral("Error"), text);
    console_message(text, QStringLiteral("error"));
  }
}

}  // namespace sonobrix
