// A dialog seam for tests: records every box and answers questions and dialogs from queues.
#pragma once

#include <QString>
#include <QStringList>
#include <deque>
#include <vector>

#include "core/dialogs.h"

namespace sonobrix::test_support {

// One box the code under test asked for. ask_yes_no records its question here too, always with
// kind Information, so questions and messages appear in a single ordered list.
struct RecordedBox {
  dialogs::Kind kind;
  QString title;
  QString text;
};

class RecordingDialogs : public dialogs::Seam {
 public:
  // install returns the seam that was in place, and the destructor puts it back. Nested recorders
  // therefore restore correctly only if they end in reverse order of creation.
  RecordingDialogs() { previous_ = dialogs::install(this); }
  ~RecordingDialogs() override { dialogs::install(previous_); }

  void message(QWidget*, dialogs::Kind kind, const QString& title, const QString& text) override {
    boxes.push_back({kind, title, text});
  }
  bool ask_yes_no(QWidget*, const QString& title, const QString& text) override {
    boxes.push_back({dialogs::Kind::Information, title, text});
    // When no answer is queued, a question reads as "No".
    if (yes_no_answers.empty()) return false;
    bool answer = yes_no_answers.front();
    yes_no_answers.pop_front();
    return answer;
  }
  QString open_file(QWidget*, const QString&, const QString&) override { return next(file_answers); }
  QString existing_directory(QWidget*, const QString&) override { return next(directory_answers); }

  std::vector<RecordedBox> boxes;
  std::deque<bool> yes_no_answers;
  std::deque<QString> file_answers;       // empty string = cancelled
  std::deque<QString> directory_answers;  // empty string = cancelled

 private:
  // Takes the front answer. An empty queue gives an empty string, which callers treat as a
  // cancelled dialog.
  static QString next(std::deque<QString>& answers) {
    if (answers.empty()) return {};
    QString answer = answers.front();
    answers.pop_front();
    return answer;
  }
  dialogs::Seam* previous_ = nullptr;
};

}  // namespace sonobrix::test_support
