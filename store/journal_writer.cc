// The journal's writer: the records that take the workspace last written to
// the one handed over now.
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "base/json_write.h"
#include "core/state_json.h"
#include "core/text_changes.h"
#include "core/text_changes_json.h"
#include "store/journal.h"
#include "store/journal_format.h"

namespace jotwick::store {
namespace {

using journal::AppendRecord;
using journal::Kind;
namespace key = journal::key;

// Writes the comma before every member but the first, then the quoted name and colon; the caller
// must append the value next.
void Member(std::string_view name, std::string* out, bool first = false) {
  if (!first) out->push_back(',');
  base::AppendJsonString(name, out);
  out->push_back(':');
}

// The body is blanked in a copy, since `t` belongs to the caller's workspace; a moved cursor is
// thus journaled without the text.
void AppendMeta(const core::Tab& t, std::string* out) {
  AppendRecord(Kind::kMeta, out, [&](std::string* o) {
    core::Tab meta = t;
    meta.body = core::SharedText();  // the text travels in its own records
    core::AppendTabCompact(meta, o);
  });
}

void AppendWhole(const core::Tab& t, std::string* out) {
  AppendRecord(Kind::kWhole, out, [&](std::string* o) {
    o->push_back('{');
    Member(key::kId, o, true);
    base::AppendJsonString(t.id, o);
    Member(key::kBody, o);
    base::AppendJsonString(t.body.str(), o);
    o->push_back('}');
  });
}

// AppendText calls this once per edit, so a text reached through three edits gives three records,
// each naming its tab.
void AppendEdit(const std::string& id, const core::TextEdit& e, std::string* out) {
  AppendRecord(Kind::kEdits, out, [&](std::string* o) {
    o->push_back('{');
    Member(key::kId, o, true);
    base::AppendJsonString(id, o);
    Member(key::kBase, o);
    base::AppendJsonInt(e.base_length, o);
    Member(key::kLength, o);
    base::AppendJsonInt(e.new_length, o);
    Member(key::kChanges, o);
    core::AppendTextChanges(e.changes, o);
    o->push_back('}');
  });
}

// A closed tab gets no record of its own: it shows only as an id missing here. The ids keep the
// tabs' order, so this also carries a reorder.
void AppendList(const core::State& s, std::string* out) {
  AppendRecord(Kind::kList, out, [&](std::string* o) {
    o->push_back('{');
    Member(key::kIds, o, true);
    o->push_back('[');
    for (size_t i = 0; i < s.tabs.size(); ++i) {
      if (i > 0) o->push_back(',');
      base::AppendJsonString(s.tabs[i].id, o);
    }
    o->push_back(']');
    Member(key::kActiveIndex, o);
    base::AppendJsonInt(s.active_index, o);
    Member(key::kVersion, o);
    base::AppendJsonInt(s.version, o);
    o->push_back('}');
  });
}

void AppendActive(const core::State& s, std::string* out) {
  AppendRecord(Kind::kActive, out, [&](std::string* o) {
    o->push_back('{');
    Member(key::kActiveIndex, o, true);
    base::AppendJsonInt(s.active_index, o);
    o->push_back('}');
  });
}

// The id was matched by the lookup and the body is compared separately. A new field of the tab's
// meta must be compared here too, or a change to it alone would go unjournaled.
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
      // Each change counts 24 bytes beyond its inserted text, so deletions are not free. Two
      // changes inserting 10 and 0 bytes count 58: a 59-byte text is written as edits, a 58-byte
      // one whole.
      for (const core::TextChange& c : e->changes) bytes += c.insert.size() + 24;
    }
    if (bytes < now.body.size()) {
      for (const core::TextEdit* e : *edits) AppendEdit(now.id, *e, out);
      return;
    }
  }
  AppendWhole(now, out);
}

}  // namespace

// Ties a new journal to one state file. Once a fold has replaced that file, the identity recorded
// here is the old one, which marks a leftover journal as stale.
void AppendJournalHeader(const FileIdentity& base, std::string* out) {
  AppendRecord(Kind::kHeader, out, [&](std::string* o) {
    o->push_back('{');
    Member(key::kDev, o, true);
    base::AppendJsonInt(static_cast<int64_t>(base.dev), o);
    Member(key::kIno, o);
    base::AppendJsonInt(static_cast<int64_t>(base.ino), o);
    Member(key::kSize, o);
    base::AppendJsonInt(base.size, o);
    Member(key::kMtime, o);
    base::AppendJsonInt(base.mtime_ns, o);
    o->push_back('}');
  });
}

void AppendJournalRecords(const core::State& from, const core::State& to, std::string* out) {
  // `out` may already hold the header. Measuring from here keeps an unchanged workspace from
  // adding even a batch end, which is how Storage::Write sees that there is nothing to append.
  const size_t start = out->size();
  std::map<std::string_view, const core::Tab*> before;
  for (const core::Tab& t : from.tabs) before.emplace(t.id, &t);
  bool same_ids = from.tabs.size() == to.tabs.size();
  for (size_t i = 0; i < to.tabs.size(); ++i) {
    const core::Tab& t = to.tabs[i];
    // Equal sizes are what keep `from.tabs[i]` in range, so `same_ids` has to be tested first.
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
  // The list record carries the active index as well, so the smaller record is needed only when
  // ids, order and version all stayed the same.
  if (!same_ids || from.version != to.version) {
    AppendList(to, out);
  } else if (from.active_index != to.active_index) {
    AppendActive(to, out);
  }
  // The records take effect together or not at all.
  if (out->size() > start) AppendRecord(Kind::kBatchEnd, out, [](std::string*) {});
}

}  // namespace jotwick::store
