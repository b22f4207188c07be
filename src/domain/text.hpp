// Trimming as every rule here means it: the characters with the Unicode White_Space property
// (tab to carriage return, space, U+0085, no-break space, the U+2000 spaces, line and
// paragraph separators, ideographic space ...) are removed from both ends of UTF-8 text.
// Bytes that are not valid UTF-8 are never white space and stop the trimming.
#pragma once

#include <string_view>

namespace kestrune::domain {

std::string_view trim_white_space(std::string_view text);

// True when nothing is left after trimming.
inline bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

}  // namespace kestrune::domain
