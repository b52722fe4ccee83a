// Export of the last batch as a ZIP archive, and the clean-up of the output folder. UI thread only.
#pragma once

namespace sonobrix {

struct AppState;

// True (with a console line) while an anonymisation batch runs: the export, "Delete files" and
// "Clear" then leave the output folder alone, so that no batch folder goes while files are still
// written into it.
bool refuse_while_batch_runs(AppState& state);

// "Export to\nZIP files" and F9: packs the last batch folder into "<files_folder>.zip" in a folder
// the user picks, then removes the batch folder. Any failure only logs "failed to create zip file".
void zip_folder(AppState& state);

// "Delete files" in the footer: removes every folder in the output folder (never following a link).
void del_forlders(AppState& state);

// Start-up: removes the temporary import folders left in the output folder by an earlier run.
void del_unzipped_folders(AppState& state);

}  // namespace sonobrix
