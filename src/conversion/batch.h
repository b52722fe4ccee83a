// The batch anonymisation of the ordered list: one anonymised file per ordered row, written into
// the batch folder "anonymized_<patient identifier>" of the output folder.
#pragma once

#include <QString>
#include <cstddef>

namespace sonobrix {

struct AppState;

// The anonymise button and F8. UI thread: takes the ordered rows and the patient identifier,
// starts the batch on a worker and returns at once. The worker checks the rows and the identifier,
// converts the files one after another, and hands every widget step (boxes, the wait popup, row
// removal, the anonymised list, the entry and the button) to the UI thread through state.root.
// While a batch runs, a second start is refused (with a console line), so that no row is ever
// converted by two batches.
void anonymize_selected_files(AppState& state);

// The text of the box that ends a batch: "Task completed." when every one of `total` files was
// written, else how many were written and how many failed, pointing to the console.
QString completion_text(std::size_t written, std::size_t total);

}  // namespace sonobrix
