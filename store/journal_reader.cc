// The journal's reader: replays the records onto the state file's workspace,
// batch by batch, and tells a crash's torn tail from damage.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/json_read.h"
#include "core/state_json.h"
#include "core/tab_commands.h"
#include "core/text_changes.h"
#include "core/text_changes_json.h"
#include "store/journal.h"
#include "store/journal_format.h"

namespace jotwick::store {
namespace {

using journal::kFrameBytes;
using journal::Kind;
namespace key = journal::key;

// Whether the file, ending inside the record at `pos` (fewer than a frame's
// bytes left, or a length past the end), was cut there while that record's
// batch was being appended. A batch is one write, and the writer appends the
// next only after it, so a cut lies within the last batch: no batch end may
// follow, and the kind, when the cut left it, must be one the writer writes
// there. Otherwise the length is damaged and what follows it is real.
bool CutByTheEnd(std::string_view text, size_t pos, bool first) {
  if (text.size() - pos >= kFrameBytes) {
    const char kind = text[pos + 8];
    if (!journal::WrittenAt(kind, first)) return false;
  }
  return text.find(journal::BatchEndBytes(), pos + 1) == std::string_view::npos;
}

struct Record {
  char kind;
  std::string_view payload;
};

bool ReadIdentity(std::string_view payload, FileIdentity* out) {
  base::JsonReader r(payload);
  if (!r.BeginObject()) return false;
  std::string name;
  while (r.NextMember(&name)) {
    int64_t v = 0;
    if (!r.ReadInt64(&v)) return false;
    if (name == key::kDev) out->dev = static_cast<uint64_t>(v);
    if (name == key::kIno) out->ino = static_cast<uint64_t>(v);
    if (name == key::kSize) out->size = v;
    if (name == key::kMtime) out->mtime_ns = v;
  }
  return !r.failed() && r.AtEnd();
}

// Reads {"id": ..., <other members read by `member`>}; the id is returned.
template <typename OnMember>
bool ReadIdObject(std::string_view payload, std::string* id, OnMember member) {
  base::JsonReader r(payload);
  if (!r.BeginObject()) return false;
  std::string name;
  bool have_id = false;
  while (r.NextMember(&name)) {
    if (name == key::kId) {
      if (!r.ReadString(id)) return false;
      have_id = true;
    } else if (!member(name, r)) {
      return false;
    }
  }
  return have_id && !r.failed() && r.AtEnd();
}

// The workspace a replay builds, and the texts that edits were applied to,
// by tab id: a tab's body in the state is stale while its id is here, and
// takes the text once the replay is done, so that each edit costs what it
// touches, not the whole text.
struct Replay {
  core::State* state;
  std::map<std::string, core::EditableText, std::less<>> edited;
};

// Each applies one record of its kind; "" when it fits, else why not, and
// then the workspace is as it was.

std::string ApplyMeta(std::string_view payload, Replay* p) {
  core::State& s = *p->state;
  base::JsonReader r(payload);
  core::Tab t;
  if (!core::ReadTabObject(r, &t) || !r.AtEnd() || t.id.empty()) return "a tab record that does not read";
  const int64_t i = core::FindTab(s, t.id);
  if (i < 0) {
    s.tabs.push_back(std::move(t));
  } else {
    t.body = s.tabs[i].body;
    s.tabs[i] = std::move(t);
  }
  return "";
}

std::string ApplyWhole(std::string_view payload, Replay* p) {
  std::string id, body;
  bool have_body = false;
  if (!ReadIdObject(payload, &id, [&](const std::string& name, base::JsonReader& r) {
        if (name != key::kBody) return r.SkipValue();
        have_body = true;
        return r.ReadString(&body);
      }) ||
      !have_body) {
    return "a text record that does not read";
  }
  const int64_t i = core::FindTab(*p->state, id);
  if (i < 0) return "a text for a tab that is not there";
  p->state->tabs[i].body = core::SharedText(std::move(body));
  p->edited.erase(id);
  return "";
}

std::string ApplyEdits(std::string_view payload, Replay* p) {
  std::string id;
  int64_t base = -1, length = -1;
  std::vector<core::TextChange> changes;
  const bool ok = ReadIdObject(payload, &id, [&](const std::string& name, base::JsonReader& r) {
    if (name == key::kBase) return r.ReadInt64(&base);
    if (name == key::kLength) return r.ReadInt64(&length);
    if (name != key::kChanges) return r.SkipValue();
    // Inserts that are not valid UTF-8 have always been taken repaired here.
    return core::ReadTextChanges(r, base::JsonReader::Utf8::kRepair, &changes) == core::ChangesRead::kOk;
  });
  if (!ok) return "an edit record that does not read";
  const int64_t i = core::FindTab(*p->state, id);
  if (i < 0) return "edits for a tab that is not there";
  auto it = p->edited.find(id);
  if (it == p->edited.end()) it = p->edited.emplace(id, core::EditableText(p->state->tabs[i].body.str())).first;
  Status st = it->second.Apply(base, changes, length);
  if (!st.ok()) return "edits that do not fit the text (" + st.message() + ")";
  return "";
}

// The payload of 'L' and 'A': {"ids","active_index","version"}, each may be
// missing (an 'A' names no tabs).
struct ListPayload {
  std::vector<std::string> ids;
  bool have_ids = false;
  int64_t active = -1;
  int64_t version = 0;
};

bool ReadList(std::string_view payload, ListPayload* out) {
  base::JsonReader r(payload);
  if (!r.BeginObject()) return false;
  std::string name;
  while (r.NextMember(&name)) {
    bool ok = true;
    if (name == key::kIds) {
      out->have_ids = true;
      ok = r.BeginArray();
      while (ok && r.NextElement()) ok = r.ReadString(&out->ids.emplace_back());
      ok = ok && !r.failed();
    } else if (name == key::kActiveIndex) {
      ok = r.ReadInt64(&out->active);
    } else if (name == key::kVersion) {
      ok = r.ReadInt64(&out->version);
    } else {
      ok = r.SkipValue();
    }
    if (!ok) return false;
  }
  return !r.failed() && r.AtEnd();
}

std::string ApplyList(std::string_view payload, Replay* p) {
  core::State& s = *p->state;
  ListPayload list;
  list.version = s.version;
  if (!ReadList(payload, &list) || !list.have_ids) return "a list record that does not read";
  std::vector<core::Tab> tabs;
  std::set<std::string_view> seen;
  for (const std::string& id : list.ids) {
    const int64_t i = core::FindTab(s, id);
    if (i < 0 || !seen.insert(id).second) return "a tab list that names a tab that is not there";
    tabs.push_back(s.tabs[i]);
  }
  if (tabs.empty()) return "a tab list without tabs";
  // Checked before anything changes: a refused first record of a batch is
  // not taken back, and a list applied with its active tab refused would
  // leave only its tabs, the others to be lost at the next write.
  if (list.active < 0 || list.active >= static_cast<int64_t>(tabs.size())) return "an active tab that is not there";
  s.tabs = std::move(tabs);
  std::erase_if(p->edited, [&](const auto& e) { return !seen.contains(e.first); });
  s.version = list.version;
  s.active_index = list.active;
  return "";
}

std::string ApplyActive(std::string_view payload, Replay* p) {
  ListPayload list;
  if (!ReadList(payload, &list)) return "a list record that does not read";
  if (!p->state->ValidIndex(list.active)) return "an active tab that is not there";
  p->state->active_index = list.active;
  return "";
}

struct Applier {
  Kind kind;
  std::string (*apply)(std::string_view payload, Replay* p);
};

// The kinds a batch holds before its end. A header there is of no kind a
// batch knows.
constexpr Applier kAppliers[] = {
    {Kind::kMeta, ApplyMeta},   {Kind::kWhole, ApplyWhole},   {Kind::kEdits, ApplyEdits},
    {Kind::kList, ApplyList},   {Kind::kActive, ApplyActive},
};

std::string Apply(const Record& rec, Replay* p) {
  for (const Applier& a : kAppliers) {
    if (static_cast<char>(a.kind) == rec.kind) return a.apply(rec.payload, p);
  }
  return "a record of an unknown kind";
}

}  // namespace

JournalReplay ReplayJournal(std::string_view text, const FileIdentity& base, core::State* state) {
  JournalReplay out;
  // The records of the batch being read; applied when its 'C' comes.
  std::vector<Record> batch;
  size_t batch_bytes = 0;  // where the batch began
  // Should a batch not fit halfway through, the replay starts over from the
  // state file's workspace and stops before that batch. (A copy shares the
  // tabs' texts.)
  std::optional<core::State> from_file;
  Replay replay{state, {}};
  size_t pos = 0;
  bool header = false;
  auto damaged = [&](std::string why) {
    out.outcome = JournalReplay::Outcome::kDamaged;
    out.why = header ? std::move(why) : "the journal does not begin with its header";
  };
  while (pos < text.size()) {
    const size_t at = pos;
    const size_t left = text.size() - at;
    const uint32_t length = left < kFrameBytes ? 0 : journal::GetU32(text.data() + at + 4);
    if (left < kFrameBytes || length > left - kFrameBytes) {
      if (!CutByTheEnd(text, at, !header)) {
        damaged("a record at byte " + std::to_string(at) + " runs past the end, and is not the last batch cut short");
      }
      break;
    }
    const std::string_view body = text.substr(at + 8, length + 1);
    if (Crc32c(body) != journal::GetU32(text.data() + at)) {
      // A cut never leaves a whole record with wrong bytes in it.
      damaged("a record at byte " + std::to_string(at) + " fails its checksum");
      break;
    }
    const Record rec{body[0], body.substr(1)};
    pos = at + kFrameBytes + length;
    if (!header) {
      FileIdentity id;
      if (rec.kind != static_cast<char>(Kind::kHeader) || !ReadIdentity(rec.payload, &id)) {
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
    if (rec.kind != static_cast<char>(Kind::kBatchEnd)) {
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
      if (std::string why = Apply(batch[i], &replay); !why.empty()) {
        out.outcome = JournalReplay::Outcome::kDamaged;
        out.why = "record " + std::to_string(out.records + i + 1) + ": " + why;
        if (i > 0) {
          // Take back the part of the batch that was applied.
          *state = std::move(*from_file);
          replay.edited.clear();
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
  for (auto& [id, edited] : replay.edited) {
    if (const int64_t i = core::FindTab(*state, id); i >= 0) state->tabs[i].body = core::SharedText(edited.Take());
  }
  if (!state->ValidIndex(state->active_index)) state->active_index = 0;
  return out;
}

}  // namespace jotwick::store
