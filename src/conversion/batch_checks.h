// The checks a batch must pass before anything is converted, and the reading of a row's crop
// values. Widget-free; called on the batch worker.
#pragma once

#include <QString>
#include <optional>
#include <vector>

#include "core/dialogs.h"

namespace sonobrix {

class SettingsStore;

// The values of one ordered row that the batch uses, as the list holds them (text).
struct BatchRow {
  QString path;
  QString tag;
  QString x0, y0, x1, y1;
};

// Why a batch is refused: the box to show and, when not empty, a console line at level "error"
// written before it.
struct BatchRefusal {
  dialogs::Kind kind = dialogs::Kind::Error;
  QString title;
  QString text;
  QString console_line;
};

// Checks, in this order: rows present; the tag label list of section "tag_values" readable;
// every row given a crop rectangle (and a tag, when tag labels are configured) and a tag that is
// a plain file-name part (tag_label_fault), the first failing row deciding; the patient
// identifier not empty and made of A-Z, a-z, 0-9, "_" and "-"; and, when the files get a Patient
// ID (setting patient_s_ID other than "delete"), short enough that every Patient ID the batch
// writes (a row's output name stem: "anonymized_", the identifier, the row's file number and its
// tag) holds at most the 64 characters of DICOM's LO. std::nullopt when the batch may run. Plain
// code, no regular expression: it runs on the batch worker.
std::optional<BatchRefusal> check_batch(const std::vector<BatchRow>& rows, const SettingsStore& settings,
                                        const QString& patient_id);

// A crop value as the integer its decimal text stands for ("12", " 12 ", "+12", "-3");
// std::nullopt for any other text.
std::optional<int> crop_value(const QString& text);

}  // namespace sonobrix
