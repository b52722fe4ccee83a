// The initial crop proposal: device identifier, device table lookup, fall-back to the detection,
// the failure path with its box, and the console lines of each.
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QStringList>
#include <stdexcept>

#include "core/logging.h"
#include "core/settings.h"
#include "preview/crop_proposal.h"

namespace sonobrix::preview {
namespace {

// Each entry reads "[identifier],[single-frame rectangle],[multi-frame rectangle]"; device0's
// serial 379046942 is the one the known-device test looks up, and device1 is an entry that unknown
// identifiers must be passed by.
const QString kDefaultDevices = QStringLiteral(
    "[devices]\n"
    "device0 = [379046942],[337,69,686,727],[263,53,536,569]\n"
    "device1 = [323075254],[260,130,835,735],[200,100,650,575]\n");

// A member left null is not written to the data set, so that attribute is absent; an empty string
// writes the attribute with an empty value, which the empty-serial case relies on.
struct Attributes {
  const char* serial = nullptr;
  const char* software = nullptr;
  const char* model = nullptr;
  const char* station = nullptr;
};

// Builds a data set holding only the given attributes, so each test decides exactly which of the
// four attributes device_identifier can find.
DeviceIdentifier identifier_of(const Attributes& a) {
  DcmDataset ds;
  if (a.serial) ds.putAndInsertString(DCM_DeviceSerialNumber, a.serial);
  if (a.software) ds.putAndInsertString(DCM_SoftwareVersions, a.software);
  if (a.model) ds.putAndInsertString(DCM_ManufacturerModelName, a.model);
  if (a.station) ds.putAndInsertString(DCM_StationName, a.station);
  return device_identifier(ds);
}

class CropProposalTest : public ::testing::Test {
 protected:
  // Console lines go to `lines` through the sink object; TearDown removes the sink again, so a
  // later test's lines never reach this fixture.
  void SetUp() override {
    set_console_sink(&sink, [this](const QString& line) { lines << line; });
  }
  void TearDown() override { clear_console_sink(); }

  // The default detection returns {1, 2, 3, 4}, a rectangle no settings entry holds, so that
  // result shows detection was used; 640 x 480 is the frame size a failing detection falls back
  // to.
  CropProposal propose(
      const Attributes& a, const QString& settings, bool multiframe, std::function<CropRect()> detect = [] {
        return CropRect{1, 2, 3, 4};
      }) {
    SettingsStore config;
    config.read_text(settings);
    // Cleared after the settings are read, so the checks see only the lines of the proposal
    // itself.
    lines.clear();
    CropProposal p = propose_crop(identifier_of(a), config, multiframe, 640, 480, detect);
    // Delivers events posted during the proposal, so lines that reach the sink through the event
    // queue are in `lines` before their time stamps are cut off.
    QCoreApplication::sendPostedEvents();
    // The console line without its time stamp: "LEVEL - message".
    for (QString& line : lines) line = line.section(QStringLiteral(" - "), 1);
    return p;
  }

  QObject sink;
  QStringList lines;
};

// Status 1 marks a rectangle taken from the device table: a single frame takes the entry's first
// rectangle, a clip its second.
TEST_F(CropProposalTest, KnownDeviceTakesItsSingleOrMultiFrameRectangle) {
  CropProposal p = propose({.serial = "379046942"}, kDefaultDevices, false);
  EXPECT_EQ(p.selected_crop, (CropRect{337, 69, 686, 727}));
  EXPECT_EQ(p.crop_identifier_status, 1);
  EXPECT_FALSE(p.error_box);
  EXPECT_EQ(lines, (QStringList{"INFO - Found SN: (0018,1000) Device Serial Number LO: 379046942",
                                "INFO - Found identifier: 379046942, Crop area: [337, 69, 686, 727]"}));
  EXPECT_EQ(propose({.serial = "379046942"}, kDefaultDevices, true).selected_crop,
            (CropRect{263, 53, 536, 569}));
}

// A result of {1, 2, 3, 4} with status 0 means the detection was used; status 1 means a table
// entry was. No case may show the error box.
TEST_F(CropProposalTest, LookupCases) {
  struct Case {
    const char* what;
    Attributes attributes;
    QString settings;
    bool multiframe;
    CropRect expected;
    int status;
  };
  const Case cases[] = {
      {"one rectangle only serves a clip",
       {.serial = "7"},
       "[devices]\nd = [7],[1,1,9,9]\n",
       true,
       {1, 1, 9, 9},
       1},
      {"first of two entries with the same identifier",
       {.serial = "7"},
       "[devices]\na = [7],[5,5,6,6],[0,0,1,1]\nb = [7],[8,8,9,9],[0,0,1,1]\n",
       false,
       {5, 5, 6, 6},
       1},
      {"serial number wins over a known station name",
       {.serial = "unknown", .station = "ward"},
       "[devices]\na = [ward],[5,5,6,6]\n",
       false,
       {1, 2, 3, 4},
       0},
      {"an empty serial number matches an empty identifier",
       {.serial = "", .model = "m"},
       "[devices]\na = [m],[7,7,8,8]\nb = [],[5,5,6,6]\n",
       false,
       {5, 5, 6, 6},
       1},
      {"identifier compared with its letter case",
       {.model = "Probe"},
       "[devices]\na = [probe],[5,5,6,6]\n",
       false,
       {1, 2, 3, 4},
       0},
      {"an unreadable entry that does not match is passed by",
       {.station = "s1"},
       "[devices]\nbad = [x],[a,b,c,d]\ngood = [s1],[2,3,4,5]\n",
       false,
       {2, 3, 4, 5},
       1},
      {"several software versions match nothing",
       {.software = "v1\\v2"},
       "[devices]\na = [v1],[5,5,6,6]\n",
       false,
       {1, 2, 3, 4},
       0},
  };
  // SCOPED_TRACE names the failing case, since all cases share one test.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CropProposal p = propose(c.attributes, c.settings, c.multiframe);
    EXPECT_EQ(p.selected_crop, c.expected);
    EXPECT_EQ(p.crop_identifier_status, c.status);
    EXPECT_FALSE(p.error_box);
  }
}

// Without any identifying attribute the identifier's text is "None", and the warning about the
// device table says "SN None" even when a station name is the identifier.
TEST_F(CropProposalTest, UnknownDeviceIsDetectedWithItsLines) {
  CropProposal p = propose({}, kDefaultDevices, false);
  EXPECT_EQ(p.identifier.text, QStringLiteral("None"));
  EXPECT_EQ(p.crop_identifier_status, 0);
  EXPECT_EQ(lines, (QStringList{"WARNING - No relative data (SN, software version, model name, or station "
                                "name) found in DICOM file",
                                "WARNING - SN None not found in ini.",
                                "INFO - Autocrop applied for ID: None, Crop area: (1, 2, 3, 4)"}));

  propose({.station = "ward 3"}, kDefaultDevices, false);
  EXPECT_EQ(lines, (QStringList{"INFO - Found station name: (0008,1010) Station Name SH: ward 3",
                                "WARNING - SN None not found in ini.",
                                "INFO - Autocrop applied for ID: ward 3, Crop area: (1, 2, 3, 4)"}));

  // Several software versions become one list-like text, "['v1', 'v2']", which is why they match
  // no entry such as "v1".
  p = propose({.software = "v1\\v2"}, kDefaultDevices, false);
  EXPECT_EQ(p.identifier.text, QStringLiteral("['v1', 'v2']"));
  EXPECT_EQ(lines.front(),
            QStringLiteral("INFO - Found software version: (0018,1020) Software Versions LO: v1\\v2"));
}

// The devices section is missing, or the entry matching serial 42 does not parse: detection still
// gives the rectangle with status 0, and the box is shown. The box has two spaces before the
// identifier, the console line one.
TEST_F(CropProposalTest, FailedLookupShowsTheBoxAndStillProposes) {
  struct Case {
    const char* what;
    QString settings;
  };
  const Case cases[] = {
      {"no section devices", "[settings]\nx = 1\n"},
      {"matching entry with three numbers", "[devices]\na = [42],[1,2,3],[1,2,3,4]\n"},
      {"matching entry with a part that is no number", "[devices]\na = [42],[1,2,3,4],[1,2,x,4]\n"},
      {"matching entry without a rectangle", "[devices]\na = [42]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CropProposal p = propose({.serial = "42"}, c.settings, false);
    EXPECT_EQ(p.crop_identifier_status, 0);
    EXPECT_EQ(p.selected_crop, (CropRect{1, 2, 3, 4}));
    ASSERT_TRUE(p.error_box);
    EXPECT_TRUE(
        p.error_box->startsWith(QStringLiteral("Error while reading crop data for identifier  42: ")));
    EXPECT_TRUE(p.error_box->endsWith(QStringLiteral(".\nCheck settings file or apply manual crop.")));
    // Exactly two lines: the line of the found serial number, then the error line.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("ERROR - Failed to read crop data for identifier 42: ")));
  }
}

// The detection is tried twice; when both attempts throw, the proposal is the whole 640 x 480
// frame, and the exception's text ends the box and the last console line.
TEST_F(CropProposalTest, DetectionThatFailsTwiceGivesTheWholeFrame) {
  int calls = 0;
  const CropProposal p = propose({}, kDefaultDevices, false, [&]() -> CropRect {
    ++calls;
    throw std::runtime_error("the data set has no pixel data");
  });
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(p.selected_crop, (CropRect{0, 0, 640, 480}));
  EXPECT_EQ(p.crop_identifier_status, 0);
  ASSERT_TRUE(p.error_box);
  EXPECT_EQ(*p.error_box,
            QStringLiteral("Error while reading crop data for identifier  None: the data set has no "
                           "pixel data.\nCheck settings file or apply manual crop."));
  EXPECT_EQ(
      lines.back(),
      QStringLiteral("ERROR - Failed to read crop data for identifier None: the data set has no pixel data"));
}

}  // namespace
}  // namespace sonobrix::preview
