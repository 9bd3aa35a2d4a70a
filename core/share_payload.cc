/*
 * Turns a share payload into JSON text and back. Encoding appends the members straight to one
 * string; decoding walks the text once with a single reader, which each helper moves past the
 * value it handles. The first failing helper stops the walk, and the payload is then emptied, so
 * callers see no half-read record.
 */
#include "core/share_payload.h"

#include "core/json_read.h"
#include "core/json_write.h"

namespace jotwick::core {
namespace {

// Folds only A-Z, byte by byte, so bytes outside ASCII must be identical to match.
bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A known text field: a string, or null which empties it.
bool ReadText(JsonReader& r, std::string* field) {
  switch (r.Peek()) {
    case JsonReader::Kind::kNull:
      field->clear();
      return r.ReadNull();
    case JsonReader::Kind::kString:
      return r.ReadString(field, JsonReader::Utf8::kRepair);
    default:
      return false;
  }
}

bool ReadMembers(JsonReader& r, SharePayload* p) {
  if (!r.BeginObject()) return false;
  std::string key;
  while (r.NextMember(&key)) {
    bool ok;
    if (EqualFoldAscii(key, "tab_title")) {
      ok = ReadText(r, &p->tab_title);
    } else if (EqualFoldAscii(key, "body")) {
      ok = ReadText(r, &p->body);
    } else if (EqualFoldAscii(key, "sender_label")) {
      ok = ReadText(r, &p->sender_label);
    } else if (EqualFoldAscii(key, "version")) {
      if (r.Peek() == JsonReader::Kind::kNull) {
        p->version = 0;
        ok = r.ReadNull();
      } else {
        // A fraction, an exponent, a quoted number or one out of range is
        // refused here, not rounded.
        ok = r.Peek() == JsonReader::Kind::kNumber && r.ReadInt64(&p->version);
      }
    } else {
      // An unknown member's value still has to be consumed, or the reader would not stand at the
      // next key.
      ok = r.SkipValue();
    }
    if (!ok) return false;
  }
  return !r.failed();
}

}  // namespace

std::string EncodeSharePayload(const SharePayload& p) {
  std::string out;
  // The fixed keys, quotes and punctuation take 55 bytes, leaving 9 of the 64 for the version's
  // digits; an eighth of the body allows for escapes.
  out.reserve(64 + p.tab_title.size() + p.body.size() + p.body.size() / 8 + p.sender_label.size());
  out += "{\"tab_title\":";
  AppendJsonString(p.tab_title, &out);
  out += ",\"body\":";
  AppendJsonString(p.body, &out);
  if (!p.sender_label.empty()) {
    out += ",\"sender_label\":";
    AppendJsonString(p.sender_label, &out);
  }
  out += ",\"version\":";
  AppendJsonInt(p.version, &out);
  out += '}';
  return out;
}

bool DecodeSharePayload(std::string_view text, SharePayload* out) {
  *out = SharePayload{};
  JsonReader r(text);
  bool ok;
  switch (r.Peek()) {
    case JsonReader::Kind::kNull:
      ok = r.ReadNull();
      break;
    case JsonReader::Kind::kObject:
      ok = ReadMembers(r, out);
      break;
    default:
      ok = false;
  }
  // Text after the value, as in {} {}, is refused too.
  if (ok && r.AtEnd()) return true;
  *out = SharePayload{};
  return false;
}

}  // namespace jotwick::core
