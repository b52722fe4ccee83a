#include "conversion/batch.h"

#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "conversion/anonymize.h"
#include "conversion/batch_checks.h"
#include "core/app_state.h"
#include "core/dialogs.h"
#include "core/logging.h"
#include "core/popup.h"
#include "core/settings.h"
#include "core/thread_pool.h"
#include "core/workers.h"
#include "lists/anonymized_list.h"
#include "lists/file_count.h"
#include "lists/folder_scan.h"
#include "lists/list_rows.h"
#include "lists/ordered_list.h"
#include "platform/platform.h"
#include "preview/preview_pane.h"

namespace sonobrix {

namespace {

// Marks each ordered row taken by a batch, so that its removal finds that very row even when
// rows were moved, removed or added meanwhile.
constexpr int kBatchRowRole = Qt::UserRole + 1;

// What the batch takes from the widgets and the application state on the UI thread.
struct BatchInput {
  std::vector<BatchRow> rows;
  std::vector<quint64> row_ids;  // the row marks, one per row
  QString patient_id;
  SettingsStore settings;  // a copy: nothing changes it during a run
  QString output_path;
};

// What the UI steps of one batch share; touched on the UI thread only.
struct BatchUi {
  QPointer<QWidget> popup;
};

quint64 next_row_id() {
  static quint64 last = 0;  // UI thread only
  return ++last;
}

BatchInput take_batch_input(AppState& state) {
  BatchInput input;
  QTreeWidget* ordered = state.ordered_files_treeview;
  for (int i = 0; ordered && i < ordered->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = ordered->topLevelItem(i);
    const quint64 id = next_row_id();
    item->setData(kOrderedName, kBatchRowRole, id);
    input.rows.push_back({item->text(kOrderedPath), item->text(kOrderedTag), item->text(kOrderedX0),
                          item->text(kOrderedY0), item->text(kOrderedX1), item->text(kOrderedY1)});
    input.row_ids.push_back(id);
  }
  // The text counts also when the entry is disabled (after a batch, F8 still starts one).
  if (state.patient_id_entry) input.patient_id = state.patient_id_entry->text();
  input.settings = state.config;
  input.output_path = state.output_path;
  return input;
}

void remove_batch_row(AppState& state, quint64 id) {
  QTreeWidget* ordered = state.ordered_files_treeview;
  if (!ordered) return;
  for (int i = 0; i < ordered->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = ordered->topLevelItem(i);
    if (item->data(kOrderedName, kBatchRowRole).toULongLong() == id) {
      remove_row(ordered, item);
      return;
    }
  }
}

void end_batch(AppState& state) { state.batch_running = false; }

// Frames of one file are spread over the cores, one left free for the window.
ConversionOptions conversion_options() {
  ConversionOptions options;
  options.threads = frame_threads();
  return options;
}

// The batch worker. Touches no widget and no application state: every such step is handed to
// the UI thread, in the order of the steps.
void apply_anonymization(AppState* app, QObject* ui_context, const BatchInput& input) {
  const auto ui = [app, ui_context](std::function<void(AppState&)> step) {
    post_to_ui(ui_context, [app, step = std::move(step)] { step(*app); });
  };

  if (const std::optional<BatchRefusal> refusal = check_batch(input.rows, input.settings, input.patient_id)) {
    if (!refusal->console_line.isEmpty()) console_message(refusal->console_line, QStringLiteral("error"));
    ui([box = *refusal](AppState& state) {
      if (box.kind == dialogs::Kind::Information) {
        dialogs::show_info(state.root, box.title, box.text);
      } else {
        dialogs::show_error(state.root, box.title, box.text);
      }
      end_batch(state);
    });
    return;
  }

  auto shared = std::make_shared<BatchUi>();
  ui([shared](AppState& state) {
    clear_anon_treeview(state);
    shared->popup = popup_message(state, QStringLiteral("Anonymize"),
                                  QStringLiteral("Anonymization in process....\nPlease wait."));
  });
  console_message(QStringLiteral("start anonymization stage 1 (load files)"), QStringLiteral("debug"));

  const QString files_folder = QStringLiteral("anonymized_") + input.patient_id;
  const QString output_directory =
      platform::normalize_path(platform::join_path(input.output_path, files_folder));
  ui([files_folder](AppState& state) { state.files_folder = files_folder; });

  // Without its folder no file could be written: the rows stay where they are for another try.
  std::error_code code;
  std::filesystem::create_directories(to_fs_path(output_directory), code);
  if (code || !std::filesystem::is_directory(to_fs_path(output_directory))) {
    const QString reason =
        code ? QString::fromLocal8Bit(code.message().c_str()) : QStringLiteral("not a folder");
    console_message(
        QStringLiteral("cannot create the folder ") + output_directory + QStringLiteral(": ") + reason,
        QStringLiteral("error"));
    ui([shared, output_directory, reason](AppState& state) {
      close_popup(shared->popup);
      dialogs::show_error(state.root, QStringLiteral("Anonymization"),
                          QStringLiteral("Cannot create the folder ") + output_directory +
                              QStringLiteral(": ") + reason + QStringLiteral("."));
      end_batch(state);
    });
    return;
  }

  const ConversionOptions options = conversion_options();
  long long fileNo = 0;
  std::size_t written_count = 0;
  for (std::size_t i = 0; i < input.rows.size(); ++i) {
    const BatchRow& row = input.rows[i];
    ++fileNo;
    const std::optional<int> x0 = crop_value(row.x0), y0 = crop_value(row.y0), x1 = crop_value(row.x1),
                             y1 = crop_value(row.y1);
    bool written = false;
    if (x0 && y0 && x1 && y1) {
      written = anonymize_file(input.settings, row.path, row.tag, fileNo, output_directory, files_folder, *x0,
                               *y0, *x1, *y1, options)
                    .written;
    } else {
      // The crop editor takes typed text; a value that is no whole number fails this file alone.
      const QString bad = !x0 ? row.x0 : !y0 ? row.y0 : !x1 ? row.x1 : row.y1;
      console_message(QStringLiteral("start anonymization for fileNo: ") + QString::number(fileNo),
                      QStringLiteral("debug"));
      console_message(QStringLiteral("anonymizing ") + row.path + QStringLiteral(": crop value '") + bad +
                          QStringLiteral("' is not a whole number"),
                      QStringLiteral("error"));
    }
    if (written) ++written_count;
    ui([id = input.row_ids[i], written, output_directory](AppState& state) {
      if (written) state.output_directory2 = output_directory;
      remove_batch_row(state, id);
      update_ordered_count(state);
    });
  }

  ui([shared, output_directory, text = completion_text(written_count, input.rows.size())](AppState& state) {
    if (const std::optional<QString> error = list_files_from_dir(state, output_directory)) {
      console_message(*error, QStringLiteral("error"));
    }
    close_popup(shared->popup);
    if (state.patient_id_entry) state.patient_id_entry->setEnabled(false);
    if (state.anonymize_button) state.anonymize_button->setEnabled(false);
    preview::clear_preview(state);
    dialogs::show_info(state.root, QStringLiteral("Anonymization"), text);
    console_message(QStringLiteral("anonymization completed"), QStringLiteral("debug"));
    update_file_count(state);
    end_batch(state);
  });
}

}  // namespace

QString completion_text(std::size_t written, std::size_t total) {
  if (written >= total) return QStringLiteral("Task completed.");
  return QStringLiteral("Task completed: %1 of %2 %3 written; %4 failed (see the console log).")
      .arg(written)
      .arg(total)
      .arg(total == 1 ? QStringLiteral("file") : QStringLiteral("files"))
      .arg(total - written);
}

void anonymize_selected_files(AppState& state) {
  if (!state.root) return;
  if (state.batch_running) {
    console_message(QStringLiteral("anonymization is running already"), QStringLiteral("warning"));
    return;
  }
  auto input = std::make_shared<const BatchInput>(take_batch_input(state));
  state.batch_running = true;
  AppState* app = &state;
  QObject* context = state.root;
  start_worker([app, context, input] { apply_anonymization(app, context, *input); });
}

}  // namespace sonobrix
