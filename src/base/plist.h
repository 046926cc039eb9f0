// Reading one top-level string of a property list (Info.plist, SystemVersion.plist), in
// either form macOS writes: XML ("<?xml …<plist><dict><key>…") or binary ("bplist00").
// Portable and bounds-checked: the input is a file from a downloaded disk image.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessary::plist {

// The string value of `key` in the property list's top-level dictionary. Nothing when
// the data is not a property list this reader understands, the top level is not a
// dictionary, the key is absent, or its value is not a string.
std::optional<std::string> top_level_string(std::string_view data, std::string_view key);

// Compares dotted version numbers ("10.13.6", "12.0") component by component as
// numbers, a missing component counting as 0: negative, zero or positive like strcmp.
// Nothing when either text is not a dotted sequence of decimal numbers.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

}  // namespace tessary::plist
