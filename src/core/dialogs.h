// Every message box and file or folder dialog of the program goes through these functions, so
// that tests can answer them without a modal box blocking the run.
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace sonobrix::dialogs {

enum class Kind { Information, Warning, Error };

// What the program asks of the user's desktop. The default implementation shows Qt dialogs;
// tests install their own with install().
class Seam {
 public:
  virtual ~Seam() = default;
  virtual void message(QWidget* parent, Kind kind, const QString& title, const QString& text) = 0;
  virtual bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) = 0;
  // Empty result when the user cancels. `filter` uses Qt's "Name (*.ext)" form.
  virtual QString open_file(QWidget* parent, const QString& title, const QString& filter) = 0;
  virtual QString existing_directory(QWidget* parent, const QString& title) = 0;
};

// Makes `seam` answer from now on (nullptr restores the Qt dialogs); returns the previous one.
Seam* install(Seam* seam);

void show_info(QWidget* parent, const QString& title, const QString& text);
void show_warning(QWidget* parent, const QString& title, const QString& text);
void show_error(QWidget* parent, const QString& title, const QString& text);
bool ask_yes_no(QWidget* parent, const QString& title, const QString& text);
QString ask_open_file(QWidget* parent, const QString& title = {}, const QString& filter = {});
QString ask_directory(QWidget* parent, const QString& title = {});

}  // namespace sonobrix::dialogs
