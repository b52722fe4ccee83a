// The conversion of one file, as the batch runs it, into a scratch folder emptied after each input.
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QString>

#include "conversion/anonymize.h"
#include "core/settings.h"
#include "dicom/header.h"
#include "fuzz_support.h"

namespace {

using namespace sonobrix;

QString qpath(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::set_up_dcmtk();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const SettingsStore settings = [] {
    SettingsStore store;
    (void)store.read_text(default_settings_text(qpath(fuzz::scratch())));
    return store;
  }();
  const auto input = fuzz::write_input(data, size, "input.dcm");
  // The crop rectangle covers the frame, as the crop proposal's default does; the last input
  // byte moves its corner inwards, so that cuts inside the frame are met too.
  Uint16 rows = 16, columns = 16;
  if (dicom::HeaderRead header = dicom::read_header(input); header.ok()) {
    header.file->getDataset()->findAndGetUint16(DCM_Rows, rows);
    header.file->getDataset()->findAndGetUint16(DCM_Columns, columns);
  }
  const int inset = size ? data[size - 1] % 8 : 0;
  const auto output = fuzz::scratch() / "out";
  std::filesystem::create_directories(output);
  (void)anonymize_file(settings, qpath(input), QStringLiteral("none"), 1, qpath(output),
                       QStringLiteral("anonymized_F"), inset, inset, columns, rows);
  std::error_code ignored;
  std::filesystem::remove_all(output, ignored);
  return 0;
}
