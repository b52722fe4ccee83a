// The header read that admits a file to the lists.
#include "dicom/header.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sonobrix::fuzz::set_up_dcmtk();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto path = sonobrix::fuzz::write_input(data, size, "input.dcm");
  (void)sonobrix::dicom::read_header(path);
  return 0;
}
