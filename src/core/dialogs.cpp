/*
 * Sends every message box and file dialog through one replaceable seam. The Qt implementation is a
 * static object, and an atomic pointer names the seam in use. Each public function loads that
 * pointer on every call, so an install takes effect at the next call from any thread.
 */
#include "core/dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <atomic>

namespace sonobrix::dialogs {
namespace {

class QtSeam final : public Seam {
 public:
  void message(QWidget* parent, Kind kind, const QString& title, const QString& text) override {
    switch (kind) {
      case Kind::Information: QMessageBox::information(parent, title, text); break;
      case Kind::Warning: QMessageBox::warning(parent, title, text); break;
      case Kind::Error: QMessageBox::critical(parent, title, text); break;
    }
  }
  bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) override {
    // Only an explicit Yes gives true; No, or closing the box, gives false.
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
  }
  QString open_file(QWidget* parent, const QString& title, const QString& filter) override {
    return QFileDialog::getOpenFileName(parent, title, QString(), filter);
  }
  QString existing_directory(QWidget* parent, const QString& title) override {
    return QFileDialog::getExistingDirectory(parent, title);
  }
};

QtSeam qt_seam;
// Never null: install puts the Qt seam back when given nullptr.
std::atomic<Seam*> current{&qt_seam};

Seam& seam() { return *current.load(); }

}  // namespace

Seam* install(Seam* s) {
  Seam* previous = current.exchange(s ? s : &qt_seam);
  // The Qt seam is reported as nullptr, so handing the result back to install restores whatever
  // was there before, the Qt dialogs included.
  return previous == &qt_seam ? nullptr : previous;
}

void show_info(QWidget* parent, const QString& title, const QString& text) {
  seam().message(parent, Kind::Information, title, text);
}
void show_warning(QWidget* parent, const QString& title, const QString& text) {
  seam().message(parent, Kind::Warning, title, text);
}
void show_error(QWidget* parent, const QString& title, const QString& text) {
  seam().message(parent, Kind::Error, title, text);
}
bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) {
  return seam().ask_yes_no(parent, title, text);
}
QString ask_open_file(QWidget* parent, const QString& title, const QString& filter) {
  return seam().open_file(parent, title, filter);
}
QString ask_directory(QWidget* parent, const QString& title) {
  return seam().existing_directory(parent, title);
}

}  // namespace sonobrix::dialogs
