// The record that travels when a tab is shared, and its one wire form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace jotwick::core {

struct SharePayload {
  std::string tab_title;    // may be empty
  std::string body;
  std::string sender_label; // the key is left out of the wire form when empty
  int64_t version = 0;     // 1 when sent; never looked at on receipt
};

// The wire form: one compact JSON object, keys in field order, strings
// escaped by the state codec's writer (so <, >, &, U+2028 and U+2029 are
// escaped and invalid UTF-8 becomes U+FFFD).
std::string EncodeSharePayload(const SharePayload& p);

// Reads `text` into a fresh payload. True when it is a single JSON object, or
// the literal null, whose known keys (matched without regard to ASCII letter
// case, the last of a repeated key counting) hold a value of their field's
// type or null (which empties the field); other keys are ignored. Anything
// else leaves *out empty and answers false: the caller then treats the whole
// text as a plain note.
bool DecodeSharePayload(std::string_view text, SharePayload* out);

}  // namespace jotwick::core
