#include "store/journal.h"

#include <boost/crc.hpp>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "base/json_read.h"
#include "base/json_write.h"
#include "core/state_json.h"
#include "core/text_changes.h"

namespace jotwick::store {
namespace {

constexpr size_t kFrame = 9;  // crc, length, type

void PutU32(uint32_t v, std::string* out) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint32_t GetU32(const char* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(p[i]);
  return v;
}

// Frames `payload` as one record of `type` at the end of *out. The payload
// is written in place first and the frame filled in after, so that a big
// text is never copied twice.
template <typename Fill>
void AppendRecord(char type, std::string* out, Fill fill) {
  const size_t at = out->size();
  out->append(kFrame, '\0');
  (*out)[at + 8] = type;
  fill(out);
  const size_t length = out->size() - at - kFrame;
  const uint32_t crc = Crc32c(std::string_view(*out).substr(at + 8, length + 1));
  std::string frame;
  PutU32(crc, &frame);
  PutU32(static_cast<uint32_t>(length), &frame);
  std::memcpy(out->data() + at, frame.data(), 8);
}

void Member(std::string_view key, std::string* out, bool first = false) {
  if (!first) out->push_back(',');
  base::AppendJsonString(key, out);
  out->push_back(':');
}

void AppendMeta(const core::Tab& t, std::string* out) {
  AppendRecord('M', out, [&](std::string* o) {
    core::Tab meta = t;
    meta.body = core::SharedText();  // the text travels in its own records
    core::AppendTabCompact(meta, o);
  });
}

void AppendWhole(const core::Tab& t, std::string* out) {
  AppendRecord('W', out, [&](std::string* o) {
    o->push_back('{');
    Member("id", o, true);
    base::AppendJsonString(t.id, o);
    Member("body", o);
    base::AppendJsonString(t.body.str(), o);
    o->push_back('}');
  });
}

void AppendEdit(const std::string& id, const core::TextEdit& e, std::string* out) {
  AppendRecord('E', out, [&](std::string* o) {
    o->push_back('{');
    Member("id", o, true);
    base::AppendJsonString(id, o);
    Member("base", o);
    base::AppendJsonInt(e.base_length, o);
    Member("length", o);
    base::AppendJsonInt(e.new_length, o);
    Member("changes", o);
    o->push_back('[');
    for (size_t i = 0; i < e.changes.size(); ++i) {
      const core::TextChange& c = e.changes[i];
      if (i > 0) o->push_back(',');
      o->push_back('[');
      base::AppendJsonInt(c.from, o);
      o->push_back(',');
      base::AppendJsonInt(c.to, o);
      o->push_back(',');
      base::AppendJsonString(c.insert, o);
      o->push_back(']');
    }
    o->append("]}");
  });
}

bool SameMeta(const core::Tab& a, const core::Tab& b) {
  return a.title == b.title && a.cursor_line == b.cursor_line && a.created_at == b.created_at &&
         a.updated_at == b.updated_at && a.file_path == b.file_path && a.file_is_dirty == b.file_is_dirty;
}

// The records of a text that changed: its edits when `now` remembers them
// back to `before` and they are smaller than the text, else the text whole.
void AppendText(const core::Tab& before, const core::Tab& now, std::string* out) {
  if (std::optional<std::vector<const core::TextEdit*>> edits = core::EditsSince(now.body, before.body.serial())) {
    size_t bytes = 0;
    for (const core::TextEdit* e : *edits) {
      for (const core::TextChange& c : e->changes) bytes += c.insert.size() + 24;
    }
    if (bytes < now.body.size()) {
      for (const core::TextEdit* e : *edits) AppendEdit(now.id, *e, out);
      return;
    }
  }
  AppendWhole(now, out);
}

// ---- Reading ----

// The bytes of a batch end: a 'C' record, which has no payload. They can
// begin nowhere but at a record: its four zero bytes of length cannot come
// from a payload, which is JSON (no raw control bytes) that the writer
// keeps valid UTF-8.
const std::string& BatchEnd() {
  static const std::string kEnd = [] {
    std::string s;
    AppendRecord('C', &s, [](std::string*) {});
    return s;
  }();
  return kEnd;
}

// Whether the file, ending inside the record at `pos` (fewer than a frame's
// bytes left, or a length past the end), was cut there while that record's
// batch was being appended. A batch is one write, and the writer appends the
// next only after it, so a cut lies within the last batch: no batch end may
// follow, and the type, when the cut left it, must be one the writer writes
// there. Otherwise the length is damaged and what follows it is real.
bool CutByTheEnd(std::string_view text, size_t pos, bool first) {
  if (text.size() - pos >= kFrame) {
    const char type = text[pos + 8];
    const std::string_view types = first ? "H" : "MWELAC";
    if (types.find(type) == std::string_view::npos) return false;
  }
  return text.find(BatchEnd(), pos + 1) == std::string_view::npos;
}

struct Record {
  char type;
  std::string_view payload;
};

bool ReadIdentity(std::string_view payload, FileIdentity* out) {
  base::JsonReader r(payload);
  if (!r.BeginObject()) return false;
  std::string key;
  while (r.NextMember(&key)) {
    int64_t v = 0;
    if (!r.ReadInt64(&v)) return false;
    if (key == "dev") out->dev = static_cast<uint64_t>(v);
    if (key == "ino") out->ino = static_cast<uint64_t>(v);
    if (key == "size") out->size = v;
    if (key == "mtime") out->mtime_ns = v;
  }
  return !r.failed() && r.AtEnd();
}

int64_t IndexOf(const core::State& s, std::string_view id) {
  for (size_t i = 0; i < s.tabs.size(); ++i) {
    if (s.tabs[i].id == id) return static_cast<int64_t>(i);
  }
  return -1;
}

// Reads {"id": ..., <other members read by `member`>}; the id is returned.
template <typename OnMember>
bool ReadIdObject(std::string_view payload, std::string* id, OnMember member) {
  base::JsonReader r(payload);
  if (!r.BeginObject()) return false;
  std::string key;
  bool have_id = false;
  while (r.NextMember(&key)) {
    if (key == "id") {
      if (!r.ReadString(id)) return false;
      have_id = true;
    } else if (!member(key, r)) {
      return false;
    }
  }
  return have_id && !r.failed() && r.AtEnd();
}

// The texts that edits were applied to, by tab id: a tab's body in the
// state is stale while its id is here, and takes the text once the replay
// is done, so that each edit costs what it touches, not the whole text.
using EditedTexts = std::map<std::string, core::EditableText, std::less<>>;

// Applies one record to *s (and *edited); "" when it fits, else why not.
std::string Apply(const Record& rec, core::State* s, EditedTexts* edited) {
  switch (rec.type) {
    case 'M': {
      base::JsonReader r(rec.payload);
      core::Tab t;
      if (!core::ReadTabObject(r, &t) || !r.AtEnd() || t.id.empty()) return "a tab record that does not read";
      const int64_t i = IndexOf(*s, t.id);
      if (i < 0) {
        s->tabs.push_back(std::move(t));
      } else {
        t.body = s->tabs[i].body;
        s->tabs[i] = std::move(t);
      }
      return "";
    }
    case 'W': {
      std::string id, body;
      bool have_body = false;
      if (!ReadIdObject(rec.payload, &id, [&](const std::string& key, base::JsonReader& r) {
            if (key != "body") return r.SkipValue();
            have_body = true;
            return r.ReadString(&body);
          }) ||
          !have_body) {
        return "a text record that does not read";
      }
      const int64_t i = IndexOf(*s, id);
      if (i < 0) return "a text for a tab that is not there";
      s->tabs[i].body = core::SharedText(std::move(body));
      edited->erase(id);
      return "";
    }
    case 'E': {
      std::string id;
      int64_t base = -1, length = -1;
      std::vector<core::TextChange> changes;
      const bool ok = ReadIdObject(rec.payload, &id, [&](const std::string& key, base::JsonReader& r) {
        if (key == "base") return r.ReadInt64(&base);
        if (key == "length") return r.ReadInt64(&length);
        if (key != "changes") return r.SkipValue();
        if (!r.BeginArray()) return false;
        while (r.NextElement()) {
          core::TextChange c;
          if (!r.BeginArray() || !r.NextElement() || !r.ReadInt64(&c.from) || !r.NextElement() ||
              !r.ReadInt64(&c.to) || !r.NextElement() || !r.ReadString(&c.insert) || r.NextElement()) {
            return false;
          }
          changes.push_back(std::move(c));
        }
        return !r.failed();
      });
      if (!ok) return "an edit record that does not read";
      const int64_t i = IndexOf(*s, id);
      if (i < 0) return "edits for a tab that is not there";
      auto it = edited->find(id);
      if (it == edited->end()) it = edited->emplace(id, core::EditableText(s->tabs[i].body.str())).first;
      Status st = it->second.Apply(base, changes, length);
      if (!st.ok()) return "edits that do not fit the text (" + st.message() + ")";
      return "";
    }
    case 'L':
    case 'A': {
      base::JsonReader r(rec.payload);
      if (!r.BeginObject()) return "a list record that does not read";
      std::vector<std::string> ids;
      bool have_ids = false;
      int64_t active = -1, version = s->version;
      std::string key;
      while (r.NextMember(&key)) {
        bool ok = true;
        if (key == "ids") {
          have_ids = true;
          ok = r.BeginArray();
          while (ok && r.NextElement()) ok = r.ReadString(&ids.emplace_back());
          ok = ok && !r.failed();
        } else if (key == "active_index") {
          ok = r.ReadInt64(&active);
        } else if (key == "version") {
          ok = r.ReadInt64(&version);
        } else {
          ok = r.SkipValue();
        }
        if (!ok) return "a list record that does not read";
      }
      if (r.failed() || !r.AtEnd() || (rec.type == 'L' && !have_ids)) return "a list record that does not read";
      if (rec.type == 'L') {
        std::vector<core::Tab> tabs;
        std::set<std::string_view> seen;
        for (const std::string& id : ids) {
          const int64_t i = IndexOf(*s, id);
          if (i < 0 || !seen.insert(id).second) return "a tab list that names a tab that is not there";
          tabs.push_back(s->tabs[i]);
        }
        if (tabs.empty()) return "a tab list without tabs";
        s->tabs = std::move(tabs);
        std::erase_if(*edited, [&](const auto& e) { return !seen.contains(e.first); });
        s->version = version;
      }
      if (!s->ValidIndex(active)) return "an active tab that is not there";
      s->active_index = active;
      return "";
    }
    default:
      return "a record of an unknown kind";
  }
}

}  // namespace

uint32_t Crc32c(std::string_view data) {
  boost::crc_optimal<32, 0x1EDC6F41, 0xFFFFFFFF, 0xFFFFFFFF, true, true> crc;
  crc.process_bytes(data.data(), data.size());
  return crc.checksum();
}

void AppendJournalHeader(const FileIdentity& base, std::string* out) {
  AppendRecord('H', out, [&](std::string* o) {
    o->push_back('{');
    Member("dev", o, true);
    base::AppendJsonInt(static_cast<int64_t>(base.dev), o);
    Member("ino", o);
    base::AppendJsonInt(static_cast<int64_t>(base.ino), o);
    Member("size", o);
    base::AppendJsonInt(base.size, o);
    Member("mtime", o);
    base::AppendJsonInt(base.mtime_ns, o);
    o->push_back('}');
  });
}

void AppendJournalRecords(const core::State& from, const core::State& to, std::string* out) {
  const size_t start = out->size();
  std::map<std::string_view, const core::Tab*> before;
  for (const core::Tab& t : from.tabs) before.emplace(t.id, &t);
  bool same_ids = from.tabs.size() == to.tabs.size();
  for (size_t i = 0; i < to.tabs.size(); ++i) {
    const core::Tab& t = to.tabs[i];
    if (same_ids && from.tabs[i].id != t.id) same_ids = false;
    auto it = before.find(t.id);
    if (it == before.end()) {
      AppendMeta(t, out);
      if (!t.body.empty()) AppendWhole(t, out);
      continue;
    }
    const core::Tab& was = *it->second;
    if (!t.body.IsSameStoredText(was.body)) AppendText(was, t, out);
    if (!SameMeta(was, t)) AppendMeta(t, out);
  }
  if (!same_ids || from.version != to.version) {
    AppendRecord('L', out, [&](std::string* o) {
      o->push_back('{');
      Member("ids", o, true);
      o->push_back('[');
      for (size_t i = 0; i < to.tabs.size(); ++i) {
        if (i > 0) o->push_back(',');
        base::AppendJsonString(to.tabs[i].id, o);
      }
      o->push_back(']');
      Member("active_index", o);
      base::AppendJsonInt(to.active_index, o);
      Member("version", o);
      base::AppendJsonInt(to.version, o);
      o->push_back('}');
    });
  } else if (from.active_index != to.active_index) {
    AppendRecord('A', out, [&](std::string* o) {
      o->push_back('{');
      Member("active_index", o, true);
      base::AppendJsonInt(to.active_index, o);
      o->push_back('}');
    });
  }
  // The records take effect together or not at all.
  if (out->size() > start) AppendRecord('C', out, [](std::string*) {});
}

JournalReplay ReplayJournal(std::string_view text, const FileIdentity& base, core::State* state) {
  JournalReplay out;
  // The records of the batch being read; applied when its 'C' comes.
  std::vector<Record> batch;
  size_t batch_bytes = 0;  // where the batch began
  // Should a batch not fit halfway through, the replay starts over from the
  // state file's workspace and stops before that batch. (A copy shares the
  // tabs' texts.)
  std::optional<core::State> from_file;
  EditedTexts edited;
  size_t pos = 0;
  bool header = false;
  auto damaged = [&](std::string why) {
    out.outcome = JournalReplay::Outcome::kDamaged;
    out.why = header ? std::move(why) : "the journal does not begin with its header";
  };
  while (pos < text.size()) {
    const size_t at = pos;
    const size_t left = text.size() - at;
    const uint32_t length = left < kFrame ? 0 : GetU32(text.data() + at + 4);
    if (left < kFrame || length > left - kFrame) {
      if (!CutByTheEnd(text, at, !header)) {
        damaged("a record at byte " + std::to_string(at) + " runs past the end, and is not the last batch cut short");
      }
      break;
    }
    const std::string_view body = text.substr(at + 8, length + 1);
    if (Crc32c(body) != GetU32(text.data() + at)) {
      // A cut never leaves a whole record with wrong bytes in it.
      damaged("a record at byte " + std::to_string(at) + " fails its checksum");
      break;
    }
    const Record rec{body[0], body.substr(1)};
    pos = at + kFrame + length;
    if (!header) {
      FileIdentity id;
      if (rec.type != 'H' || !ReadIdentity(rec.payload, &id)) {
        damaged("");
        return out;
      }
      if (!(id == base)) {
        out.outcome = JournalReplay::Outcome::kStale;
        return out;
      }
      header = true;
      from_file = *state;
      out.outcome = JournalReplay::Outcome::kApplied;
      out.records = 1;
      out.whole_bytes = batch_bytes = pos;
      continue;
    }
    if (rec.type != 'C') {
      batch.push_back(rec);
      continue;
    }
    if (!rec.payload.empty()) {
      // Only a bare 'C' may end a batch: the rule for a torn tail looks
      // for its exact bytes.
      damaged("a batch end at byte " + std::to_string(at) + " with a payload");
      break;
    }
    for (size_t i = 0; i < batch.size(); ++i) {
      if (std::string why = Apply(batch[i], state, &edited); !why.empty()) {
        out.outcome = JournalReplay::Outcome::kDamaged;
        out.why = "record " + std::to_string(out.records + i + 1) + ": " + why;
        if (i > 0) {
          // Take back the part of the batch that was applied.
          *state = std::move(*from_file);
          edited.clear();
          ReplayJournal(text.substr(0, batch_bytes), base, state);
        }
        batch.clear();
        break;
      }
    }
    if (out.outcome == JournalReplay::Outcome::kDamaged) break;
    out.records += batch.size() + 1;
    out.whole_bytes = batch_bytes = pos;
    batch.clear();
  }
  // Records after the last 'C' are a batch a crash cut short: dropped.
  for (auto& [id, text] : edited) {
    if (const int64_t i = IndexOf(*state, id); i >= 0) state->tabs[i].body = core::SharedText(text.Take());
  }
  if (!state->ValidIndex(state->active_index)) state->active_index = 0;
  return out;
}

}  // namespace jotwick::store
