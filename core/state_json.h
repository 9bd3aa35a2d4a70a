// The JSON form of the workspace state: the state file's only format, and
// (without the line layout) what the bridge carries to the page.
#pragma once

#include <string>
#include <string_view>

#include "core/model.h"
#include "core/status.h"

namespace jotwick::core {

enum class Layout { kIndented /* state file */, kCompact /* bridge */ };

void AppendState(const State& s, Layout layout, std::string* out);
std::string EncodeState(const State& s, Layout layout);
// Appends one tab object in compact form (the bridge's share events use it).
void AppendTabCompact(const Tab& t, std::string* out);

// Reads the state file's text into *out (starting from an empty state).
// Fails with a message when the text is unparsable: not JSON, a value of the
// wrong type, an integer out of range, a time not in RFC 3339 form.
Status DecodeState(std::string_view text, State* out);

}  // namespace jotwick::core
