#include "lists/zip_import.h"

#include <QMainWindow>
#include <mutex>

#include "core/app_state.h"
#include "core/dialogs.h"
#include "core/logging.h"
#include "core/popup.h"
#include "core/workers.h"
#include "lists/file_count.h"
#include "lists/selected_list.h"
#include "lists/zip_archive.h"

namespace sonobrix {
namespace {

// zcount is shared by every import worker; nothing else reads or writes it.
std::mutex zcount_mutex;

}  // namespace

void load_zip_and_display(AppState& state) {
  const QString archive = dialogs::ask_open_file(state.root, QStringLiteral("Open ZIP archive"),
                                                 QStringLiteral("ZIP files (*.zip)"));
  if (archive.isEmpty()) return;
  QPointer<QWidget> popup =
      popup_message(state, QStringLiteral("Load zip"), QStringLiteral("loading...\nPlease wait."));
  // The output folder is taken now, on the UI thread: "Change" in the settings window may replace
  // it while the worker runs.
  start_worker([&state, archive, output = state.output_path, popup] {
    apply_load_zip_and_display(state, archive, output, popup);
  });
}

void apply_load_zip_and_display(AppState& state, const QString& archive_path, const QString& output_path,
                                QPointer<QWidget> popup) {
  // state.root lives until every worker has been joined.
  QObject* window = state.root.data();
  const ZipImport result = import_dicom_members(archive_path, output_path, [&state] {
    std::lock_guard lock(zcount_mutex);
    return ++state.zcount;
  });

  switch (result.outcome) {
    case ZipImport::Outcome::NoDicom: post_to_ui(window, [popup] { close_popup(popup); }); break;
    case ZipImport::Outcome::Failed:
      post_to_ui(window, [&state, popup, error = result.error] {
        close_popup(popup);
        dialogs::show_error(
            state.root, QStringLiteral("Error"),
            QStringLiteral("An error occurred: ") + error + QStringLiteral("\n\nSelect another file"));
        console_message(
            QStringLiteral("An error occurred: ") + error + QStringLiteral(" Select another file"),
            QStringLiteral("error"));
      });
      break;
    case ZipImport::Outcome::Imported:
      // One step, so that no button press can run between the hand-over and the scan.
      post_to_ui(window, [&state, popup, folder = result.folder] {
        state.temp_output_dir = folder;
        load_folder(state);
        close_popup(popup);
        update_file_count(state);
      });
      break;
  }
}

}  // namespace sonobrix
