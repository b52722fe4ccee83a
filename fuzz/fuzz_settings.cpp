// The settings reader, and the readers of the values the program takes from it.
#include <QString>

#include "core/settings.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sonobrix;
  SettingsStore store;
  (void)store.read_file(QString::fromStdString(fuzz::write_input(data, size, "settings.ini").string()));
  for (const SettingsSection& section : store.sections()) {
    for (const auto& [key, value] : section.entries) {
      (void)parse_device_entry(value);
      QString error;
      (void)parse_tag_labels(value, &error);
    }
  }
  SettingsStore again;
  (void)again.read_text(store.to_text());
  return 0;
}
