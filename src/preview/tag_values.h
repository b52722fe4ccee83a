// The two settings of the tag selector: the tag label list and the address of the tag help page.
// Widget-free; the settings store does not change after start-up, so any thread may call these.
#pragma once

#include <QString>
#include <optional>
#include <vector>

namespace sonobrix {
class SettingsStore;
}

namespace sonobrix::preview {

// The labels of key `tag_values` in section `tag_values`, in list order. std::nullopt when the
// section or the key is missing or the value does not follow the literal list form; `error` then
// holds the reader's text (without a final period).
std::optional<std::vector<QString>> read_tag_values(const SettingsStore& config, QString* error);

// The address of key `tags_link` in section `tags_link`; empty when either is missing.
QString read_web_link(const SettingsStore& config);

// True for an address the help link may hand to the web browser: an http or https address with a
// host. Anything else (a file, a program, another scheme) is never opened.
bool is_web_address(const QString& address);

}  // namespace sonobrix::preview
