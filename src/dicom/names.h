// The standard's names of attributes ("Patient's Name") and UIDs ("Explicit VR Little Endian"),
// as the user sees them. Generated data (names_data.inc); thread-safe, no allocation.
#pragma once

#include <cstdint>
#include <string_view>

namespace sonobrix::dicom {

// Name of the attribute (group, element), repeating groups included; empty when the tag is not
// in the dictionary (private attributes, unknown tags).
std::string_view tag_name(std::uint16_t group, std::uint16_t element);

// Name of a UID (transfer syntax, SOP class, ...); empty when the UID is not a standard one.
std::string_view uid_name(std::string_view uid);

}  // namespace sonobrix::dicom
