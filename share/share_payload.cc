/*
 * Turns a share payload into JSON text and back, and makes text from a peer fit to show on one
 * line. Encoding writes the strings as they are, and decoding repairs bad UTF-8 but leaves control
 * characters and lengths alone. Cleaning is therefore a separate step for whoever displays a
 * field, as ShareTitle does for the title and label. Nothing here keeps state between calls.
 */
#include "share/share_payload.h"

#include "base/json_read.h"
#include "base/json_write.h"
#include "base/utf8_internal.h"

namespace jotwick::share {
namespace {

// A known text field: a string, or null which empties it.
bool ReadText(base::JsonReader& r, std::string* field) {
  switch (r.Peek()) {
    case base::JsonReader::Kind::kNull:
      field->clear();
      return r.ReadNull();
    case base::JsonReader::Kind::kString:
      return r.ReadString(field, base::JsonReader::Utf8::kRepair);
    default:
      return false;
  }
}

bool ReadMembers(base::JsonReader& r, SharePayload* p) {
  if (!r.BeginObject()) return false;
  std::string key;
  // Unknown keys are skipped, but a known key with a wrong type ends the read at once, leaving `p`
  // partly filled; DecodeSharePayload clears it then.
  while (r.NextMember(&key)) {
    bool ok;
    if (base::KeyMatches(key, "tab_title")) {
      ok = ReadText(r, &p->tab_title);
    } else if (base::KeyMatches(key, "body")) {
      ok = ReadText(r, &p->body);
    } else if (base::KeyMatches(key, "sender_label")) {
      ok = ReadText(r, &p->sender_label);
    } else if (base::KeyMatches(key, "version")) {
      if (r.Peek() == base::JsonReader::Kind::kNull) {
        p->version = 0;
        ok = r.ReadNull();
      } else {
        // A fraction, an exponent, a quoted number or one out of range is
        // refused here, not rounded.
        ok = r.Peek() == base::JsonReader::Kind::kNumber && r.ReadInt64(&p->version);
      }
    } else {
      ok = r.SkipValue();
    }
    if (!ok) return false;
  }
  // The loop also stops on malformed input, so the reader's own failure flag decides whether the
  // object really ended.
  return !r.failed();
}

}  // namespace

std::string EncodeSharePayload(const SharePayload& p) {
  std::string out;
  // The extra eighth of the body is room for escapes: an 8000-byte body reserves 9000 bytes. It is
  // only an estimate, and the string grows past it if needed.
  out.reserve(64 + p.tab_title.size() + p.body.size() + p.body.size() / 8 + p.sender_label.size());
  out += "{\"tab_title\":";
  base::AppendJsonString(p.tab_title, &out);
  out += ",\"body\":";
  base::AppendJsonString(p.body, &out);
  if (!p.sender_label.empty()) {
    out += ",\"sender_label\":";
    base::AppendJsonString(p.sender_label, &out);
  }
  out += ",\"version\":";
  base::AppendJsonInt(p.version, &out);
  out += '}';
  return out;
}

bool DecodeSharePayload(std::string_view text, SharePayload* out) {
  *out = SharePayload{};
  base::JsonReader r(text);
  bool ok;
  switch (r.Peek()) {
    case base::JsonReader::Kind::kNull:
      ok = r.ReadNull();
      break;
    case base::JsonReader::Kind::kObject:
      ok = ReadMembers(r, out);
      break;
    default:
      ok = false;
  }
  // Anything left after the value refuses the whole text. A bare null is accepted and gives a
  // default payload.
  if (ok && r.AtEnd()) return true;
  *out = SharePayload{};
  return false;
}

namespace {

bool HiddenFromPeerText(uint32_t cp) {
  // Tab, CR and LF fall in this range too, so cleaned text has no line breaks.
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) ||  // C0, DEL, C1
         cp == 0x061C || cp == 0x200E || cp == 0x200F ||  // bidirectional marks
         (cp >= 0x202A && cp <= 0x202E) ||               // embeddings and overrides
         (cp >= 0x2066 && cp <= 0x2069) ||               // isolates
         cp == 0x2028 || cp == 0x2029;                   // line and paragraph separators
}

}  // namespace

namespace {

// What CleanPeerText and CleanForeignText share: the hidden characters left
// out, the rest kept up to `max_chars` characters and `max_bytes` bytes.
std::string Clean(std::string_view text, size_t max_chars, size_t max_bytes) {
  auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = p + text.size();
  std::string out;
  size_t chars = 0;
  while (p < end && chars < max_chars) {
    const size_t n = *p < 0x80 ? 1 : base::internal::Utf8SeqLen(p, end);
    if (n == 0) {
      // One bad input byte becomes a three-byte U+FFFD, so the output can outgrow the input and
      // the limit must be tested against 3.
      if (out.size() + 3 > max_bytes) break;
      out += "\xEF\xBF\xBD";
      ++p;
      ++chars;
      continue;
    }
    // The mask drops the lead byte's length bits: for C3 A9, n is 2, C3 & 1F gives 3, and 3 << 6 |
    // 29 gives U+00E9.
    uint32_t cp = n == 1 ? *p : (*p & (0x7F >> n));
    for (size_t i = 1; i < n; ++i) cp = cp << 6 | (p[i] & 0x3F);
    if (!HiddenFromPeerText(cp)) {
      // Stopping here, instead of trying later, shorter characters, keeps the result a prefix of
      // the cleaned text and never splits a sequence.
      if (out.size() + n > max_bytes) break;
      out.append(reinterpret_cast<const char*>(p), n);
      ++chars;
    }
    p += n;
  }
  return out;
}

}  // namespace

std::string CleanPeerText(std::string_view text) {
  return Clean(text, kMaxPeerTextChars, std::string::npos);
}

std::string CleanForeignText(std::string_view text) {
  return Clean(text, std::string::npos, kMaxForeignTextBytes);
}

std::string ShareTitle(const SharePayload& p) {
  std::string title = CleanPeerText(p.tab_title);
  // Tested after cleaning, so a title made only of hidden characters also gets the default.
  if (title.empty()) title = kSharedNoteTitle;
  const std::string label = CleanPeerText(p.sender_label);
  if (label.empty()) return title;
  return "From " + label + " \xC2\xB7 " + title;
}

}  // namespace jotwick::share
