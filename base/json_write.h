// The JSON string and value writers shared by the state file, the bridge and
// the share payload, so every text leaves the program escaped the same way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace jotwick::base {

// Appends `s` as a JSON string with its quotation marks: \" \\ \n \r \t \b \f,
// other controls as \u00xx (lower-case hex), <, > and & as \u003c \u003e \u0026,
// U+2028/U+2029 as \u2028/\u2029, every byte that is not part of valid UTF-8
// as \ufffd, everything else as itself.
void AppendJsonString(std::string_view s, std::string* out);
void AppendJsonInt(int64_t v, std::string* out);
// `s` as a JSON string value on its own, written as AppendJsonString does.
std::string TextJson(std::string_view s);

}  // namespace jotwick::base
