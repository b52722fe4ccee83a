/*
 * Builds the first crop rectangle for a previewed file. device_identifier takes the first of four
 * top-level attributes present, in kCandidates order, and records its value and printed form.
 * propose_crop logs which one was found, looks the value up in the settings store's `devices`
 * section, and takes the matching entry's single- or multi-frame rectangle, or the `detect`
 * callback's rectangle on a miss. Any std::exception from the lookup becomes error box text plus a
 * detected rectangle, with the whole frame as the last resort. take_proposal then copies the
 * chosen rectangle, identifier text and status into the preview state.
 */
#include "preview/crop_proposal.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmdata/dcitem.h>

#include <QStringList>
#include <stdexcept>

#include "core/logging.h"
#include "dicom/names.h"
#include "preview/crop_detect.h"
#include "preview/preview_state.h"
#include "preview/shared_dataset.h"

namespace sonobrix::preview {
namespace {

// One identifier attribute: the Source it sets, the tag looked up, and the prefix of its console
// line.
struct Candidate {
  DeviceIdentifier::Source source;
  DcmTagKey key;
  const char* found_line;
};

// The order is the priority: device_identifier stops at the first tag present, and propose_crop
// scans this same table to find the console prefix for the chosen source.
const Candidate kCandidates[] = {
    {DeviceIdentifier::Source::SerialNumber, DCM_DeviceSerialNumber, "Found SN: "},
    {DeviceIdentifier::Source::SoftwareVersions, DCM_SoftwareVersions, "Found software version: "},
    {DeviceIdentifier::Source::ModelName, DCM_ManufacturerModelName, "Found model name: "},
    {DeviceIdentifier::Source::StationName, DCM_StationName, "Found station name: "},
};

// A text value without the blanks and NULs that pad it to an even length.
QString text_of(const OFString& value) {
  // With an explicit length, Latin-1 decoding maps each byte to one character, so trailing NUL
  // padding is kept long enough to be trimmed by the loop below.
  QString text = QString::fromLatin1(value.c_str(), static_cast<qsizetype>(value.length()));
  while (!text.isEmpty() && (text.back() == QLatin1Char(' ') || text.back() == QChar(0))) text.chop(1);
  return text;
}

// Only the top level is searched (OFFalse: no descent into sequences); nullptr when the tag is
// absent or the search fails.
DcmElement* top_level_element(DcmItem& dataset, const DcmTagKey& key) {
  DcmElement* element = nullptr;
  if (dataset.findAndGetElement(key, element, OFFalse).bad()) return nullptr;
  return element;
}

// Lookup failures are thrown as this type and caught by the std::exception handler in
// propose_crop, which puts the message into the console line and the error box.
class LookupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace

// Numbers become decimal text, e.g. a rectangle {0, 50, 800, 600} gives crop_x_start "0" and
// crop_y_end "600".
void take_proposal(PreviewState& ps, const CropProposal& proposal) {
  ps.crop_x_start = QString::number(proposal.selected_crop.x0);
  ps.crop_y_start = QString::number(proposal.selected_crop.y0);
  ps.crop_x_end = QString::number(proposal.selected_crop.x1);
  ps.crop_y_end = QString::number(proposal.selected_crop.y1);
  ps.crop_identifier = proposal.identifier.text;
  ps.crop_identifier_status = proposal.crop_identifier_status;
}

QString rect_numbers(const CropRect& rect) {
  return QStringLiteral("%1, %2, %3, %4").arg(rect.x0).arg(rect.y0).arg(rect.x1).arg(rect.y1);
}

// All values come back joined by getOFStringArray, and the dictionary name is looked up by group
// and element; "%04X" pads each half of the tag to four upper-case hex digits.
QString printed_element(DcmItem& dataset, std::uint16_t group, std::uint16_t element_number) {
  DcmElement* element = top_level_element(dataset, DcmTagKey(group, element_number));
  if (!element) return {};
  OFString value;
  element->getOFStringArray(value);
  const std::string_view name = dicom::tag_name(group, element_number);
  return QString::asprintf("(%04X,%04X) ", group, element_number) +
         QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())) + QLatin1Char(' ') +
         QString::fromLatin1(element->getTag().getVRName()) + QStringLiteral(": ") + text_of(value);
}

DeviceIdentifier device_identifier(DcmItem& dataset) {
  DeviceIdentifier id;
  // The text stays "None" when the file has none of the four attributes.
  id.text = QStringLiteral("None");
  // Printed separately because the "not found" warning in propose_crop names the serial number
  // even when another attribute became the identifier.
  if (top_level_element(dataset, DCM_DeviceSerialNumber))
    id.serial_printed = printed_element(dataset, 0x0018, 0x1000);
  for (const Candidate& candidate : kCandidates) {
    DcmElement* element = top_level_element(dataset, candidate.key);
    if (!element) continue;
    id.source = candidate.source;
    id.printed = printed_element(dataset, candidate.key.getGroup(), candidate.key.getElement());
    // Several values: each is quoted and the list bracketed, e.g. values A and B give text "['A',
    // 'B']" and value "A" (the first, quotes removed by mid(1).chopped(1)); is_list then keeps the
    // identifier out of the table scan.
    if (element->getVM() > 1) {
      // Written as a list of texts, the way the identifier of several values has always looked.
      id.is_list = true;
      QStringList quoted;
      for (unsigned long i = 0; i < element->getVM(); ++i) {
        OFString value;
        element->getOFString(value, i);
        quoted << QLatin1Char('\'') + text_of(value) + QLatin1Char('\'');
      }
      id.value = quoted.isEmpty() ? QString() : quoted.front().mid(1).chopped(1);
      id.text = QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
    } else {
      OFString value;
      // An attribute present with no value (VM 0) leaves both value and text empty rather than
      // "None".
      if (element->getVM() == 1) element->getOFString(value, 0);
      id.value = text_of(value);
      id.text = id.value;
    }
    // Only the first present candidate counts, even when its value is empty.
    break;
  }
  return id;
}

// The try block covers the table lookup and, on a miss, the detection; when that detection throws,
// the catch branch calls detect again and, if it throws too, uses the whole frame.
CropProposal propose_crop(const DeviceIdentifier& identifier, const SettingsStore& config, bool is_multiframe,
                          int columnsNo, int rowsNo, const std::function<CropRect()>& detect) {
  CropProposal proposal;
  proposal.identifier = identifier;

  if (identifier.source == DeviceIdentifier::Source::None) {
    console_message(
        QStringLiteral(
            "No relative data (SN, software version, model name, or station name) found in DICOM file"),
        QStringLiteral("warning"));
  } else {
    for (const Candidate& candidate : kCandidates) {
      if (candidate.source == identifier.source)
        console_message(QString::fromLatin1(candidate.found_line) + identifier.printed,
                        QStringLiteral("info"));
    }
  }

  try {
    // A missing `devices` section counts as an error, not a miss: it leads to the error box as
    // well as the detected rectangle.
    const SettingsSection* devices = config.section(QStringLiteral("devices"));
    if (!devices) throw LookupError("No section: 'devices'");
    const std::pair<QString, QString>* match = nullptr;
    // Absent and list identifiers skip the scan, so they always take the miss branch.
    if (identifier.source != DeviceIdentifier::Source::None && !identifier.is_list) {
      for (const auto& entry : devices->entries) {
        // Only the identifier group of an entry is read here; rectangles only of the one that matches.
        const auto head = parse_device_entry(entry.second.section(QStringLiteral("],"), 0, 0));
        if (head && head->device_id == identifier.value) {
          match = &entry;
          break;
        }
      }
    }
    if (match) {
      // Set before the full entry is parsed; if parsing then throws, the catch resets it to 0.
      proposal.crop_identifier_status = 1;
      const std::optional<DeviceEntry> entry = parse_device_entry(match->second);
      if (!entry) {
        throw LookupError("the device table entry " + match->first.toStdString() +
                          " holds a crop rectangle that is not four whole numbers");
      }
      if (!entry->single_frame) {
        throw LookupError("the device table entry " + match->first.toStdString() +
                          " holds no crop rectangle");
      }
      // A multi-frame file takes the entry's second rectangle when it has one, otherwise the
      // single-frame rectangle.
      proposal.selected_crop =
          is_multiframe && entry->multi_frame ? *entry->multi_frame : *entry->single_frame;
      console_message(QStringLiteral("Found identifier: ") + identifier.text +
                          QStringLiteral(", Crop area: [") + rect_numbers(proposal.selected_crop) +
                          QLatin1Char(']'),
                      QStringLiteral("info"));
    } else {
      proposal.crop_identifier_status = 0;
      console_message(
          QStringLiteral("SN ") + identifier.serial_printed + QStringLiteral(" not found in ini."),
          QStringLiteral("warning"));
      proposal.selected_crop = detect();
      console_message(QStringLiteral("Autocrop applied for ID: ") + identifier.text +
                          QStringLiteral(", Crop area: (") + rect_numbers(proposal.selected_crop) +
                          QLatin1Char(')'),
                      QStringLiteral("info"));
    }
  } catch (const std::exception& e) {
    proposal.crop_identifier_status = 0;
    const QString error = QString::fromUtf8(e.what());
    console_message(QStringLiteral("Failed to read crop data for identifier ") + identifier.text +
                        QStringLiteral(": ") + error,
                    QStringLiteral("error"));
    proposal.error_box = QStringLiteral("Error while reading crop data for identifier  ") + identifier.text +
                         QStringLiteral(": ") + error +
                         QStringLiteral(".\nCheck settings file or apply manual crop.");
    // A detection that also throws falls back to {0, 0, columnsNo, rowsNo}, so std::exception
    // failures never leave the function.
    try {
      proposal.selected_crop = detect();
    } catch (const std::exception&) {
      proposal.selected_crop = CropRect{0, 0, columnsNo, rowsNo};
    }
  }
  return proposal;
}

// Reads the identifier inside the shared dataset's access callback, then passes detect_crop_area
// as a callback, so detection runs only when the lookup misses or fails; more than one frame
// counts as multi-frame.
CropProposal propose_crop(const SharedDataset& ds, const SettingsStore& config, long num_frames,
                          int columnsNo, int rowsNo) {
  DeviceIdentifier identifier;
  ds.with_dataset([&](DcmItem& dataset) { identifier = device_identifier(dataset); });
  return propose_crop(identifier, config, num_frames > 1, columnsNo, rowsNo,
                      [&] { return detect_crop_area(ds, num_frames, columnsNo, rowsNo); });
}

}  // namespace sonobrix::preview
