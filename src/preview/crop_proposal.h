// The initial crop proposal of an ordered file: its device identifier, the device table lookup in
// the settings store, and the automatic detection when the table does not know the device or the
// lookup fails. Widget-free; runs on the preview worker (the settings store is read without a
// lock, as it does not change after start-up).
#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "core/settings.h"

class DcmItem;

namespace sonobrix::preview {

class SharedDataset;
struct PreviewState;

// The device identifier of a file: the first of Device Serial Number, Software Versions,
// Manufacturer's Model Name and Station Name present at the top level, whatever its value.
struct DeviceIdentifier {
  enum class Source { None, SerialNumber, SoftwareVersions, ModelName, StationName };
  Source source = Source::None;
  QString value;         // the first value; empty for an empty attribute
  bool is_list = false;  // several values: matches no device table entry
  QString text;          // as log lines, boxes and "+ to settings" write it: "None" when absent
  QString printed;       // the attribute's one-line printed form, for the log
  QString serial_printed = QStringLiteral("None");  // the Device Serial Number's, or "None"
};
DeviceIdentifier device_identifier(DcmItem& dataset);

// "(0018,1000) Device Serial Number LO: 379046942": tag, dictionary name, VR, a colon and the
// value (several values joined by "\"). Empty when the attribute is absent.
QString printed_element(DcmItem& dataset, std::uint16_t group, std::uint16_t element);

struct CropProposal {
  DeviceIdentifier identifier;
  int crop_identifier_status = 0;  // 1 when a device table entry matched and its rectangle was read
  CropRect selected_crop;
  std::optional<QString> error_box;  // text of the "Read crop area" box, on a failed lookup
};

// Steps 1 to 6 of the proposal, with its console lines. `detect` is the automatic detection (it
// throws when it fails). Never throws itself: every failure ends in a proposal.
CropProposal propose_crop(const DeviceIdentifier& identifier, const SettingsStore& config, bool is_multiframe,
                          int columnsNo, int rowsNo, const std::function<CropRect()>& detect);

// The same for the previewed data set.
CropProposal propose_crop(const SharedDataset& ds, const SettingsStore& config, long num_frames,
                          int columnsNo, int rowsNo);

// Hands the proposal to the preview: its rectangle as the starting rectangle (the ordered row may
// still replace it), the identifier text and the table status.
void take_proposal(PreviewState& ps, const CropProposal& proposal);

// "a, b, c, d": a rectangle's numbers as the log lines write them.
QString rect_numbers(const CropRect& rect);

}  // namespace sonobrix::preview
