/*
 * Finds the standard names of attribute tags and UIDs in the generated tables by binary search; a
 * tag not listed on its own is matched against masked repeating-group patterns. Both searches need
 * their tables sorted in the order their comparisons use.
 */
#include "dicom/names.h"

#include <algorithm>
#include <iterator>

namespace sonobrix::dicom {
namespace {

struct TagNameEntry {
  std::uint32_t tag;
  const char* name;
};
struct RepeaterNameEntry {
  std::uint32_t mask;
  std::uint32_t value;
  const char* name;
};
struct UidNameEntry {
  const char* uid;
  const char* name;
};

#include "dicom/names_data.inc"

}  // namespace

std::string_view tag_name(std::uint16_t group, std::uint16_t element) {
  // The group fills the high half, so (0010,0020) becomes 0x00100020, the order kTagNames must be
  // sorted in.
  const std::uint32_t tag = (static_cast<std::uint32_t>(group) << 16) | element;
  const auto* end = std::end(kTagNames);
  const auto* it = std::lower_bound(std::begin(kTagNames), end, tag,
                                    [](const TagNameEntry& e, std::uint32_t t) { return e.tag < t; });
  if (it != end && it->tag == tag) return it->name;
  // Scanned in table order: the first pattern that matches gives the name.
  for (const RepeaterNameEntry& r : kRepeaterNames) {
    if ((tag & r.mask) == r.value) return r.name;
  }
  return {};
}

std::string_view uid_name(std::string_view uid) {
  // Values read from files may carry a trailing padding byte.
  while (!uid.empty() && (uid.back() == '\0' || uid.back() == ' ')) uid.remove_suffix(1);
  const auto* end = std::end(kUidNames);
  const auto* it =
      std::lower_bound(std::begin(kUidNames), end, uid,
                       [](const UidNameEntry& e, std::string_view u) { return std::string_view(e.uid) < u; });
  if (it != end && std::string_view(it->uid) == uid) return it->name;
  return {};
}

}  // namespace sonobrix::dicom
