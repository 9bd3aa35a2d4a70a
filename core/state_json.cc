#include "core/state_json.h"

#include <cstring>
#include <string>

#include "base/json_read.h"
#include "base/json_write.h"
#include "base/large_buffer.h"

namespace jotwick::core {
namespace {

// ---- writing ----

// Line breaks and indentation for one layout; the compact layout has none.
struct Lines {
  bool indented;
  // "\n" followed by `level` pairs of blanks.
  void Break(int level, std::string* out) const {
    if (!indented) return;
    static constexpr char kBreak[] = "\n            ";  // deep enough for level 6
    out->append(kBreak, 1 + 2 * static_cast<size_t>(level));
  }
  // The text between a key and its value.
  std::string_view Colon() const { return indented ? std::string_view(": ") : ":"; }
};

void AppendKey(const Lines& l, int level, std::string_view key, std::string* out) {
  l.Break(level, out);
  out->push_back('"');
  out->append(key);
  out->push_back('"');
  out->append(l.Colon());
}

void AppendTime(const Time& t, std::string* out) {
  out->push_back('"');
  AppendRFC3339(t, out);
  out->push_back('"');
}

// The members of one object at `level`: Key places the comma before every
// member but the first, then the key, and gives back where the value goes.
class Members {
 public:
  Members(const Lines& l, int level, std::string* out) : l_(l), level_(level), out_(out) {}
  std::string* Key(std::string_view key) {
    if (!first_) out_->push_back(',');
    first_ = false;
    AppendKey(l_, level_, key, out_);
    return out_;
  }

 private:
  const Lines& l_;
  int level_;
  std::string* out_;
  bool first_ = true;
};

// A tab object; members at `level`.
void AppendTabMembers(const Tab& t, const Lines& l, int level, std::string* out) {
  out->push_back('{');
  Members m(l, level, out);
  base::AppendJsonString(t.id, m.Key("id"));
  base::AppendJsonString(t.title, m.Key("title"));
  base::AppendJsonString(t.body, m.Key("body"));
  base::AppendJsonInt(t.cursor_line, m.Key("cursor_line"));
  AppendTime(t.created_at, m.Key("created_at"));
  AppendTime(t.updated_at, m.Key("updated_at"));
  // Empty and false are left out, so an unbound tab has six members.
  if (!t.file_path.empty()) base::AppendJsonString(t.file_path, m.Key("file_path"));
  if (t.file_is_dirty) m.Key("file_is_dirty")->append("true");
  l.Break(level - 1, out);
  out->push_back('}');
}

// Room for the whole text, so that a large state is never copied while it
// grows. Escapes make a text longer; a quarter more covers ordinary prose and
// code, and memory reserved but never written costs little.
size_t SizeHint(const State& s) {
  size_t n = 128;
  for (const Tab& t : s.tabs) {
    const size_t texts = t.id.size() + t.title.size() + t.body.size() + t.file_path.size();
    n += 256 + texts + texts / 4;
  }
  return n;
}

// ---- reading ----

enum class Field {
  kUnknown, kTabs, kActiveIndex, kVersion,
  kId, kTitle, kBody, kCursorLine, kCreatedAt, kUpdatedAt, kFilePath, kFileIsDirty,
};

struct Name {
  std::string_view key;
  Field field;
};

constexpr Name kStateNames[] = {
    {"tabs", Field::kTabs}, {"active_index", Field::kActiveIndex}, {"version", Field::kVersion}};
constexpr Name kTabNames[] = {
    {"id", Field::kId},
    {"title", Field::kTitle},
    {"body", Field::kBody},
    {"cursor_line", Field::kCursorLine},
    {"created_at", Field::kCreatedAt},
    {"updated_at", Field::kUpdatedAt},
    {"file_path", Field::kFilePath},
    {"file_is_dirty", Field::kFileIsDirty},
};

template <size_t N>
Field Match(std::string_view key, const Name (&names)[N]) {
  for (const Name& n : names) {
    if (key == n.key) return n.field;
  }
  for (const Name& n : names) {
    if (base::KeyMatches(key, n.key)) return n.field;
  }
  return Field::kUnknown;
}

// Each Read* leaves the field as it is for null (the decoder starts from zero
// values, so an absent or null member reads as zero).
bool ReadText(base::JsonReader& r, std::string* out) {
  if (r.Peek() == base::JsonReader::Kind::kNull) return r.ReadNull();
  return r.ReadString(out);
}

bool ReadBody(base::JsonReader& r, SharedText* out) {
  if (r.Peek() == base::JsonReader::Kind::kNull) return r.ReadNull();
  std::string s;
  if (!r.ReadString(&s)) return false;
  *out = SharedText(std::move(s));
  return true;
}

bool ReadInt(base::JsonReader& r, int64_t* out) {
  if (r.Peek() == base::JsonReader::Kind::kNull) return r.ReadNull();
  return r.ReadInt64(out);
}

bool ReadFlag(base::JsonReader& r, bool* out) {
  if (r.Peek() == base::JsonReader::Kind::kNull) return r.ReadNull();
  return r.ReadBool(out);
}

bool ReadTime(base::JsonReader& r, std::string* scratch, Time* out) {
  if (r.Peek() == base::JsonReader::Kind::kNull) return r.ReadNull();
  return r.ReadString(scratch) && ParseRFC3339(*scratch, out);
}

bool ReadTab(base::JsonReader& r, std::string* key, Tab* t) {
  const base::JsonReader::Kind k = r.Peek();
  if (k == base::JsonReader::Kind::kNull) return r.ReadNull();  // a zero tab
  if (k != base::JsonReader::Kind::kObject || !r.BeginObject()) return false;
  while (r.NextMember(key)) {
    bool ok = false;
    switch (Match(*key, kTabNames)) {
      case Field::kId: ok = ReadText(r, &t->id); break;
      case Field::kTitle: ok = ReadText(r, &t->title); break;
      case Field::kBody: ok = ReadBody(r, &t->body); break;
      case Field::kCursorLine: ok = ReadInt(r, &t->cursor_line); break;
      case Field::kCreatedAt: ok = ReadTime(r, key, &t->created_at); break;
      case Field::kUpdatedAt: ok = ReadTime(r, key, &t->updated_at); break;
      case Field::kFilePath: ok = ReadText(r, &t->file_path); break;
      case Field::kFileIsDirty: ok = ReadFlag(r, &t->file_is_dirty); break;
      default: ok = r.SkipValue(); break;
    }
    if (!ok) return false;
  }
  return !r.failed();
}

bool ReadTabs(base::JsonReader& r, std::string* key, std::vector<Tab>* tabs) {
  const base::JsonReader::Kind k = r.Peek();
  if (k == base::JsonReader::Kind::kNull) return r.ReadNull();
  if (k != base::JsonReader::Kind::kArray || !r.BeginArray()) return false;
  // A later "tabs" member replaces an earlier one as a whole.
  tabs->clear();
  while (r.NextElement()) {
    tabs->emplace_back();
    if (!ReadTab(r, key, &tabs->back())) return false;
  }
  return !r.failed();
}

bool ReadState(base::JsonReader& r, State* s) {
  const base::JsonReader::Kind k = r.Peek();
  if (k == base::JsonReader::Kind::kNull) return r.ReadNull();  // an empty state
  if (k != base::JsonReader::Kind::kObject || !r.BeginObject()) return false;
  std::string key;
  while (r.NextMember(&key)) {
    bool ok = false;
    switch (Match(key, kStateNames)) {
      case Field::kTabs: ok = ReadTabs(r, &key, &s->tabs); break;
      case Field::kActiveIndex: ok = ReadInt(r, &s->active_index); break;
      case Field::kVersion: ok = ReadInt(r, &s->version); break;
      default: ok = r.SkipValue(); break;
    }
    if (!ok) return false;
  }
  return !r.failed();
}

}  // namespace

void AppendState(const State& s, Layout layout, std::string* out) {
  const Lines l{layout == Layout::kIndented};
  base::ReserveLarge(out, SizeHint(s));
  out->push_back('{');
  Members m(l, 1, out);
  m.Key("tabs")->push_back('[');
  for (size_t i = 0; i < s.tabs.size(); ++i) {
    if (i > 0) out->push_back(',');
    l.Break(2, out);
    AppendTabMembers(s.tabs[i], l, 3, out);
  }
  if (!s.tabs.empty()) l.Break(1, out);
  out->push_back(']');
  base::AppendJsonInt(s.active_index, m.Key("active_index"));
  base::AppendJsonInt(s.version, m.Key("version"));
  l.Break(0, out);
  out->push_back('}');
}

std::string EncodeState(const State& s, Layout layout) {
  std::string out;
  AppendState(s, layout, &out);
  return out;
}

void AppendTabCompact(const Tab& t, std::string* out) {
  AppendTabMembers(t, Lines{false}, 1, out);
}

void AppendTab(const Tab& t, Layout layout, int level, std::string* out) {
  AppendTabMembers(t, Lines{layout == Layout::kIndented}, level, out);
}

Status DecodeState(std::string_view text, State* out) {
  base::JsonReader r(text);
  State s;
  if (!ReadState(r, &s) || !r.AtEnd()) {
    return Status::Error("state: unparsable at byte " + std::to_string(r.offset()));
  }
  *out = std::move(s);
  return Status();
}

bool ReadTabObject(base::JsonReader& r, Tab* out) {
  std::string key;
  return ReadTab(r, &key, out);
}

}  // namespace jotwick::core
