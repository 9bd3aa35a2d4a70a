// The record that travels when a tab is shared, and its one wire form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace jotwick::share {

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

// The title of a received tab whose text is no payload, or whose payload
// has no title.
inline constexpr char kSharedNoteTitle[] = "shared note";

// Titles and sender labels from a peer keep at most this many characters.
inline constexpr size_t kMaxPeerTextChars = 256;

// A title or label as a peer wrote it, made fit to show: control characters
// (C0, DEL, C1), line and paragraph separators and the bidirectional marks,
// embeddings, overrides and isolates are left out, so the text can neither
// break its line nor reorder what is shown around it; what remains is cut
// to kMaxPeerTextChars code points. Bytes that are not UTF-8 count as
// U+FFFD each.
std::string CleanPeerText(std::string_view text);

// Texts from a server, a peer or a link that reach the page inside a
// message (a server's or a peer's error, a link's field name) keep at most
// this many bytes.
inline constexpr size_t kMaxForeignTextBytes = 200;

// A text that a server, a peer or a link wrote, cleaned as CleanPeerText
// cleans, and cut on a character boundary to kMaxForeignTextBytes bytes.
std::string CleanForeignText(std::string_view text);

// The title a received payload becomes: its cleaned tab title
// (kSharedNoteTitle when that is empty), after "From <cleaned label> · "
// when the cleaned label is not empty.
std::string ShareTitle(const SharePayload& p);

}  // namespace jotwick::share
