#pragma once

// The full Unicode lowercase form of a text, as the system Python's
// str.lower() gives it: one-to-many mappings included ("İ" becomes "i" and a
// combining dot), and a capital sigma becomes the final form "ς" at the end
// of a word (after a cased letter, with no cased letter following, case-
// ignorable characters passed over on both sides). Nothing else is folded:
// "ß" stays "ß", so "Straße" and "STRASSE" keep different forms.

#include <string>
#include <string_view>

namespace velloran::sound_design {

// `text` is UTF-8; an invalid byte is taken as U+FFFD.
std::string unicode_lowercase(std::string_view text);

}  // namespace velloran::sound_design
