// The JSON form of the workspace state: the state file's only format, and
// (without the line layout) what the bridge carries to the page.
#pragma once

#include <string>
#include <string_view>

#include "base/status.h"
#include "core/model.h"

namespace jotwick::base {
class JsonReader;
}  // namespace jotwick::base

namespace jotwick::core {

enum class Layout { kIndented /* state file */, kCompact /* bridge */ };

void AppendState(const State& s, Layout layout, std::string* out);
std::string EncodeState(const State& s, Layout layout);
// Appends one tab object in compact form (the bridge's share events use it).
void AppendTabCompact(const Tab& t, std::string* out);
// Appends one tab object for another file that holds tabs: its members stand
// at `level` (in the indented layout), its closing brace one level less.
void AppendTab(const Tab& t, Layout layout, int level, std::string* out);

// Reads the state file's text into *out (starting from an empty state).
// Fails with a message when the text is unparsable: not JSON, a value of the
// wrong type, an integer out of range, a time not in RFC 3339 form.
Status DecodeState(std::string_view text, State* out);
// Reads one tab object at the reader's position by the state file's rules
// (null reads as a zero tab); false when it is not one.
bool ReadTabObject(base::JsonReader& r, Tab* out);

}  // namespace jotwick::core
