// Telling text from binary data, and quoting a text for a message so that
// every byte of it is visible.
#pragma once

#include <string>
#include <string_view>

namespace jotwick::base {

// True when the first 8192 bytes look binary: a byte 0, or more than 30% of
// the decoding steps are bytes that are not part of valid UTF-8.
bool IsBinaryData(std::string_view data);

// True when `text` holds nothing but white space (none, or blanks, tabs,
// line breaks and the other Unicode white-space characters a page's trim()
// removes); looks only as far as the first other character.
bool IsBlankText(std::string_view text);

// `s` in double quotes, with \" and \\, escapes for control characters, for
// bytes that are not valid UTF-8 (\xhh) and for non-printable characters
// (\uhhhh, \Uhhhhhhhh); printable characters outside ASCII stay as they are.
std::string QuoteText(std::string_view s);

}  // namespace jotwick::base
