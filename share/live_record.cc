/*
 * Converts live-session records between their in-memory variant and one JSON object each, and cuts
 * a long text into pieces for text records. Encoding picks a branch by the variant's alternative
 * and checks no limits. Decoding runs the nested readers over a single JsonReader, each returning
 * false to abandon the whole record, while a shared Limits remembers whether a size or section
 * limit was the cause. The record type is settled only after the last member has been read, so
 * members may come in any order, and the caller's record is assigned only on success.
 */
#include "share/live_record.h"

#include "base/json_read.h"
#include "base/json_write.h"

namespace jotwick::share {
namespace {

using Kind = base::JsonReader::Kind;

// Records nest four deep at most (record, updates, update, section).
constexpr int kMaxDepth = 6;
constexpr size_t kMaxNameBytes = 1024;

// Positions and lengths count UTF-16 units of a text of at most
// kMaxLiveTextBytes; a larger one is not refused as malformed but as too
// large, so that the person is told which limit it was.
struct Limits {
  // A reader that raises either flag also returns false, which unwinds the whole decode, so at
  // most one of them is set when DecodeLiveRecord picks the reason.
  bool too_large = false;
  bool too_many = false;
  size_t sections = 0;  // in the record so far
};

bool ReadCount(base::JsonReader& r, int64_t* out, Limits& limits) {
  if (r.Peek() != Kind::kNumber || !r.ReadInt64(out) || *out < 0) return false;
  if (*out > kMaxLiveTextBytes) limits.too_large = true;
  return !limits.too_large;
}

// The limit is in bytes of the decoded string, not of its JSON spelling with escapes.
bool ReadStrict(base::JsonReader& r, std::string* out, size_t max_bytes) {
  return r.Peek() == Kind::kString && r.ReadString(out, base::JsonReader::Utf8::kStrict) &&
         out->size() <= max_bytes;
}

// The UTF-16 units of strict UTF-8: one per sequence, two for four bytes.
int64_t Utf16Units(std::string_view s) {
  // A continuation byte (10xxxxxx) adds nothing, so C3 A9 counts 1 and F0 9F 98 80 counts 2, a
  // surrogate pair.
  int64_t units = 0;
  for (unsigned char c : s) units += (c & 0xC0) != 0x80 ? (c >= 0xF0 ? 2 : 1) : 0;
  return units;
}

// One section; *inserted gets the units it inserts.
bool ReadSection(base::JsonReader& r, LiveChangeSection* s, int64_t* inserted, Limits& limits) {
  // A bare number keeps that many units of the old text; keeping 0 is refused.
  if (r.Peek() == Kind::kNumber) return ReadCount(r, &s->length, limits) && s->length > 0;
  // An array replaces: first the number of old units removed, then the inserted lines.
  // [2,"ab","c"] removes 2 units and inserts 4: two, a line break, and one.
  if (!r.BeginArray() || !r.NextElement() || !ReadCount(r, &s->length, limits)) return false;
  s->replace = true;
  std::string line;
  while (r.NextElement()) {
    if (!ReadStrict(r, &line, kMaxLiveTextBytes)) return false;
    // The separator goes in by line_count, not by whether lines is empty, so that an empty first
    // line still gets its break.
    if (s->line_count > 0) s->lines += kLiveLineSeparator;
    s->lines += line;
    ++s->line_count;
    *inserted += Utf16Units(line);
    if (*inserted > kMaxLiveTextBytes) limits.too_large = true;
    if (limits.too_large) return false;
  }
  *inserted += s->line_count > 0 ? static_cast<int64_t>(s->line_count) - 1 : 0;
  // The breaks are counted by now, so ["0 removed", two empty lines] inserts 1 unit and passes.
  // [3] is a plain deletion. [3,""] is refused because its one line inserts nothing, and [0]
  // because it changes nothing. The breaks were not part of the check in the loop; ReadChanges
  // checks the total that includes them.
  const bool inserts = *inserted > 0;
  return !r.failed() && (inserts || s->line_count == 0) && (inserts || s->length > 0);
}

bool ReadChanges(base::JsonReader& r, std::vector<LiveChangeSection>* out, Limits& limits) {
  if (!r.BeginArray()) return false;
  // The lengths of the text before and after the edit.
  int64_t before = 0, after = 0;
  while (r.NextElement()) {
    // Two limits apply: out->size() counts this update's sections, limits.sections those of all
    // updates in the record.
    if (out->size() >= kMaxLiveSectionsPerUpdate || ++limits.sections > kMaxLiveSections) {
      limits.too_many = true;
      return false;
    }
    // Must be worked out before emplace_back, after which back() is the new section.
    const bool follows_retain = !out->empty() && !out->back().replace;
    out->emplace_back();
    LiveChangeSection& s = out->back();
    int64_t inserted = 0;
    if (!ReadSection(r, &s, &inserted, limits)) return false;
    // Two keeps in a row are refused: [3,4] has to be sent as [7]. Neighbouring replacements are
    // allowed.
    if (!s.replace && follows_retain) return false;
    // For [5,[2,"abc"],3] before ends at 5+2+3 = 10 and after at 5+3+3 = 11. Checking both sums at
    // each section also keeps them far from overflowing.
    before += s.length;
    after += s.replace ? inserted : s.length;
    if (before > kMaxLiveTextBytes || after > kMaxLiveTextBytes) {
      limits.too_large = true;
      return false;
    }
  }
  return !r.failed();
}

bool ReadUpdate(base::JsonReader& r, LiveUpdate* u, Limits& limits) {
  if (!r.BeginObject()) return false;
  bool have_id = false, have_changes = false;
  std::string key;
  while (r.NextMember(&key)) {
    bool ok;
    if (key == "clientID") {
      ok = ReadStrict(r, &u->client_id, kMaxNameBytes);
      have_id = true;
    } else if (key == "changes") {
      // A second "changes" would add to the first.
      ok = !have_changes && ReadChanges(r, &u->changes, limits);
      have_changes = true;
    } else {
      ok = r.SkipValue();
    }
    if (!ok) return false;
  }
  return !r.failed() && have_id && have_changes;
}

bool ReadUpdates(base::JsonReader& r, std::vector<LiveUpdate>* out, Limits& limits) {
  if (!r.BeginArray()) return false;
  while (r.NextElement()) {
    // Too many updates raises no flag in Limits, so the refusal is reported as kNotARecord.
    if (out->size() >= kMaxLiveUpdates) return false;
    out->emplace_back();
    if (!ReadUpdate(r, &out->back(), limits)) return false;
  }
  return !r.failed();
}

// Which fields a record of each type must carry.
struct Seen {
  bool name = false, title = false, eol = false, size = false, chunk = false;
  bool version = false, from = false, updates = false, anchor = false, head = false;
};

void AppendUpdates(const std::vector<LiveUpdate>& updates, std::string* out) {
  *out += '[';
  for (size_t i = 0; i < updates.size(); ++i) {
    if (i) *out += ',';
    *out += "{\"clientID\":";
    base::AppendJsonString(updates[i].client_id, out);
    *out += ",\"changes\":[";
    const auto& changes = updates[i].changes;
    for (size_t j = 0; j < changes.size(); ++j) {
      if (j) *out += ',';
      if (!changes[j].replace) {
        base::AppendJsonInt(changes[j].length, out);
        continue;
      }
      *out += '[';
      base::AppendJsonInt(changes[j].length, out);
      std::string_view lines = changes[j].lines;
      // line_count drives the loop because lines alone cannot tell no lines from one empty line: a
      // deletion writes [3], with no string after it. The last line has no separator, so end is
      // clamped to the size and the rest becomes empty.
      for (size_t k = 0; k < changes[j].line_count; ++k) {
        const size_t end = std::min(lines.find(kLiveLineSeparator), lines.size());
        *out += ',';
        base::AppendJsonString(lines.substr(0, end), out);
        lines.remove_prefix(std::min(lines.size(), end + 1));
      }
      *out += ']';
    }
    *out += "]}";
  }
  *out += ']';
}

}  // namespace

std::string EncodeLiveRecord(const LiveRecord& record) {
  std::string out;
  if (const auto* h = std::get_if<LiveHello>(&record)) {
    out = "{\"t\":\"hello\",\"name\":";
    base::AppendJsonString(h->name, &out);
    if (h->host) {
      out += ",\"title\":";
      base::AppendJsonString(h->title, &out);
      out += ",\"eol\":";
      base::AppendJsonString(h->eol, &out);
      out += ",\"size\":";
      base::AppendJsonInt(h->size, &out);
    }
  } else if (const auto* t = std::get_if<LiveText>(&record)) {
    out = "{\"t\":\"text\",\"chunk\":";
    base::AppendJsonString(t->chunk, &out);
  } else if (const auto* u = std::get_if<LiveUpdates>(&record)) {
    out = u->push ? "{\"t\":\"push\",\"version\":" : "{\"t\":\"updates\",\"from\":";
    base::AppendJsonInt(u->version, &out);
    out += ",\"updates\":";
    AppendUpdates(u->updates, &out);
  } else if (std::holds_alternative<LiveBye>(record)) {
    out = "{\"t\":\"bye\"";
  } else {
    // Reached for whatever the branches above did not take; a new alternative needs its own
    // branch, or std::get throws here.
    const auto& c = std::get<LiveCursor>(record);
    out = "{\"t\":\"cursor\",\"anchor\":";
    base::AppendJsonInt(c.anchor, &out);
    out += ",\"head\":";
    base::AppendJsonInt(c.head, &out);
  }
  out += '}';
  return out;
}

namespace {

bool Decode(std::string_view text, LiveRecord* out, Limits& limits) {
  base::JsonReader r(text, kMaxDepth);
  if (!r.BeginObject()) return false;
  std::string type;
  // One candidate per type with content is filled as members arrive, since "t" may come last.
  // Known members that belong to another type are still checked, then dropped.
  LiveHello hello;
  LiveText chunk;
  LiveUpdates updates;
  LiveCursor cursor;
  Seen seen;
  std::string key;
  while (r.NextMember(&key)) {
    bool ok;
    if (key == "t") {
      ok = ReadStrict(r, &type, 16);
    } else if (key == "name") {
      ok = ReadStrict(r, &hello.name, kMaxNameBytes);
      seen.name = true;
    } else if (key == "title") {
      ok = ReadStrict(r, &hello.title, kMaxNameBytes);
      seen.title = true;
    } else if (key == "eol") {
      ok = ReadStrict(r, &hello.eol, 2) &&
           (hello.eol == "\n" || hello.eol == "\r\n" || hello.eol == "\r");
      seen.eol = true;
    } else if (key == "size") {
      ok = ReadCount(r, &hello.size, limits);
      seen.size = true;
    } else if (key == "chunk") {
      ok = ReadStrict(r, &chunk.chunk, kLiveChunkBytes);
      seen.chunk = true;
    } else if (key == "version" || key == "from") {
      // Both names fill the same field; seen keeps them apart, so that a push must carry only
      // "version" and an updates record only "from".
      ok = ReadCount(r, &updates.version, limits);
      (key == "version" ? seen.version : seen.from) = true;
    } else if (key == "updates") {
      ok = ReadUpdates(r, &updates.updates, limits);
      seen.updates = true;
    } else if (key == "anchor") {
      ok = ReadCount(r, &cursor.anchor, limits);
      seen.anchor = true;
    } else if (key == "head") {
      ok = ReadCount(r, &cursor.head, limits);
      seen.head = true;
    } else {
      ok = r.SkipValue();
    }
    if (!ok) return false;
  }
  // The loop also ends on malformed input, hence failed(); AtEnd() refuses anything that follows
  // the object.
  if (r.failed() || !r.AtEnd()) return false;
  if (type == "hello" && seen.name) {
    // Title, eol and size together mark the host's hello; with none it is a guest's, and with only
    // some it is refused.
    hello.host = seen.title && seen.eol && seen.size;
    if (!hello.host && (seen.title || seen.eol || seen.size)) return false;
    *out = std::move(hello);
  } else if (type == "text" && seen.chunk) {
    *out = std::move(chunk);
  } else if ((type == "push" || type == "updates") && seen.updates &&
             (type == "push" ? seen.version && !seen.from : seen.from && !seen.version)) {
    updates.push = type == "push";
    *out = std::move(updates);
  } else if (type == "cursor" && seen.anchor && seen.head) {
    *out = cursor;
  } else if (type == "bye") {
    *out = LiveBye{};
  } else {
    return false;
  }
  return true;
}

}  // namespace

bool DecodeLiveRecord(std::string_view text, LiveRecord* out, LiveRefusal* why) {
  Limits limits;
  const bool ok = Decode(text, out, limits);
  if (!ok && why != nullptr) {
    *why = limits.too_many    ? LiveRefusal::kTooManySections
           : limits.too_large ? LiveRefusal::kTabTooLarge
                              : LiveRefusal::kNotARecord;
  }
  return ok;
}

// The chunks are views into `text`, which must outlive them; joined in order they give it back
// exactly. An empty text gives no chunks.
std::vector<std::string_view> LiveTextChunks(std::string_view text) {
  std::vector<std::string_view> chunks;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = std::min(text.size(), at + kLiveChunkBytes);
    // Back up to the start of a sequence: continuation bytes are 10xxxxxx.
    while (end < text.size() && end > at && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
      // With a limit of 4, "abc" followed by a three-byte character would be cut inside that
      // character; end moves back from 4 to 3, and the character opens the next chunk.
      --end;
    }
    // Without this, a window of nothing but continuation bytes would give an empty chunk and the
    // loop would never advance.
    if (end == at) end = std::min(text.size(), at + kLiveChunkBytes);  // not UTF-8 at all
    chunks.push_back(text.substr(at, end - at));
    at = end;
  }
  return chunks;
}

}  // namespace jotwick::share
