#include "core/share_payload.h"

#include "core/json_read.h"
#include "core/json_write.h"

namespace jotwick::core {
namespace {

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
    if (KeyMatches(key, "tab_title")) {
      ok = ReadText(r, &p->tab_title);
    } else if (KeyMatches(key, "body")) {
      ok = ReadText(r, &p->body);
    } else if (KeyMatches(key, "sender_label")) {
      ok = ReadText(r, &p->sender_label);
    } else if (KeyMatches(key, "version")) {
      if (r.Peek() == JsonReader::Kind::kNull) {
        p->version = 0;
        ok = r.ReadNull();
      } else {
        // A fraction, an exponent, a quoted number or one out of range is
        // refused here, not rounded.
        ok = r.Peek() == JsonReader::Kind::kNumber && r.ReadInt64(&p->version);
      }
    } else {
      ok = r.SkipValue();
    }
    if (!ok) return false;
  }
  return !r.failed();
}

}  // namespace

std::string EncodeSharePayload(const SharePayload& p) {
  std::string out;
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
  if (ok && r.AtEnd()) return true;
  *out = SharePayload{};
  return false;
}

}  // namespace jotwick::core
