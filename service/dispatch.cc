#include "service/dispatch.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/json_read.h"
#include "base/json_write.h"
#include "base/large_buffer.h"
#include "base/quoting.h"
#include "core/state_json.h"
#include "core/text_changes.h"
#include "core/text_changes_json.h"
#include "store/settings.h"

namespace jotwick::service {
namespace {

using base::TextJson;

// The wire form of a file method's outcome: "" for success, else the error
// text exactly as the page shows it.
std::string OutcomeJson(const Status& s) {
  return TextJson(s.ok() ? std::string_view() : s.message());
}

// The decoded arguments of one call, in order; each is taken once. A method
// that fails refuses the call here, with the Status that says why.
class Args {
 public:
  int64_t Int(size_t i) const { return ints_[i]; }
  std::string Text(size_t i) { return std::move(texts_[i]); }
  const std::vector<core::TextChange>& Changes() const { return changes_; }
  void Refuse(Status why) { refusal_ = std::move(why); }
  // Ok unless the method refused the call.
  Status TakeRefusal() { return std::move(refusal_); }

  // The answer of a page method: its value's JSON, or the refusal.
  std::string Answer(const Status& st, std::string json = "null") {
    if (!st.ok()) Refuse(st);
    return json;
  }

 private:
  friend class ArgParser;
  std::vector<int64_t> ints_;  // one slot per parameter; only its kind's is used
  std::vector<std::string> texts_;
  std::vector<core::TextChange> changes_;  // the one 'c' parameter's
  Status refusal_;
};

std::string StateJson(const core::State& s) {
  // One allocation for the usual case: a workspace can hold many megabytes,
  // and growing the answer step by step would copy it over and over.
  size_t guess = 64;
  for (const core::Tab& t : s.tabs) {
    guess += 200 + t.id.size() + t.title.size() + t.file_path.size() + t.body.size();
  }
  std::string out;
  base::ReserveLarge(&out, guess + guess / 2);  // room for escapes; untouched pages cost nothing
  core::AppendState(s, core::Layout::kCompact, &out);
  return out;
}

}  // namespace

// "bytes" is the text's size in bytes, "blank" whether it holds only white
// space (the unsaved mark needs it).
std::string WorkspaceJson(const core::State& s) {
  std::string out;
  out.reserve(64 + s.tabs.size() * 160);
  out += "{\"tabs\":[";
  for (size_t i = 0; i < s.tabs.size(); ++i) {
    const core::Tab& t = s.tabs[i];
    if (i > 0) out += ',';
    out += "{\"id\":";
    base::AppendJsonString(t.id, &out);
    out += ",\"title\":";
    base::AppendJsonString(t.title, &out);
    out += ",\"cursor_line\":";
    base::AppendJsonInt(t.cursor_line, &out);
    if (!t.file_path.empty()) {
      out += ",\"file_path\":";
      base::AppendJsonString(t.file_path, &out);
    }
    if (t.file_is_dirty) out += ",\"file_is_dirty\":true";
    out += ",\"bytes\":";
    base::AppendJsonInt(static_cast<int64_t>(t.body.size()), &out);
    out += base::IsBlankText(t.body.str()) ? ",\"blank\":true}" : ",\"blank\":false}";
  }
  out += "],\"active_id\":";
  base::AppendJsonString(s.ValidIndex(s.active_index) ? s.tabs[s.active_index].id : "", &out);
  out += ",\"active_index\":";
  base::AppendJsonInt(s.active_index, &out);
  out += ",\"version\":";
  base::AppendJsonInt(s.version, &out);
  out += '}';
  return out;
}

namespace {

// {"editorZoom": percent, "zoomSteps": [percent, ...]}.
std::string SettingsJson(const store::Settings& s) {
  std::string out = "{\"editorZoom\":";
  base::AppendJsonInt(s.editor_zoom, &out);
  out += ",\"zoomSteps\":[";
  for (size_t i = 0; i < store::kEditorZoomSteps.size(); ++i) {
    if (i > 0) out += ',';
    base::AppendJsonInt(store::kEditorZoomSteps[i], &out);
  }
  out += "]}";
  return out;
}

// {"superseded": bool, "found": [...]}: a title result is {"id", "title",
// "marks"}, a text result {"id", "title", "line" (1-based), "column",
// "length", "snippet", "from", "to"} (UTF-16 units; see core::SnippetOf).
std::string FoundJson(const WorkspaceService::FindResult& r) {
  std::string out = r.superseded ? "{\"superseded\":true,\"found\":[" : "{\"superseded\":false,\"found\":[";
  bool first = true;
  for (const WorkspaceService::Found& f : r.found) {
    out += first ? "{\"id\":" : ",{\"id\":";
    first = false;
    base::AppendJsonString(f.id, &out);
    out += ",\"title\":";
    base::AppendJsonString(f.title, &out);
    if (f.in_title) {
      out += ",\"marks\":[";
      for (size_t i = 0; i < f.marks.size(); ++i) {
        if (i > 0) out += ',';
        base::AppendJsonInt(f.marks[i], &out);
      }
      out += "]}";
      continue;
    }
    out += ",\"line\":";
    base::AppendJsonInt(f.line + 1, &out);
    out += ",\"column\":";
    base::AppendJsonInt(f.snippet.column, &out);
    out += ",\"length\":";
    base::AppendJsonInt(f.snippet.length, &out);
    out += ",\"snippet\":";
    base::AppendJsonString(f.snippet.text, &out);
    out += ",\"from\":";
    base::AppendJsonInt(f.snippet.from, &out);
    out += ",\"to\":";
    base::AppendJsonInt(f.snippet.to, &out);
    out += '}';
  }
  out += "]}";
  return out;
}

std::string WorkspaceAnswer(Args& x, const Result<core::State>& r) {
  return r.ok() ? WorkspaceJson(*r) : x.Answer(r.status());
}

// One row per bridge method. `waits` marks the methods that read or change
// the workspace: they are refused, not answered from an empty state, when
// the service stopped before it ever loaded the workspace.
struct Method {
  std::string_view name;
  // One letter per argument: 'i' integer, 't' text, 'c' an array of text
  // changes [from, to, insert] (integers and a text; at most one per method).
  std::string_view params;
  std::string_view signature;  // for error texts
  bool waits;
  std::string (*call)(App&, Args&);
};

const Method kMethods[] = {
    // ---- The original bridge methods, by index ----
    {"GetState", "", "()", true, [](App& a, Args&) { return StateJson(a.workspace().GetState()); }},
    {"SaveTab", "iti", "(index, body, cursorLine)", true,
     [](App& a, Args& x) {
       a.workspace().SaveTab(x.Int(0), x.Text(1), x.Int(2));
       return std::string("null");
     }},
    {"NewTab", "", "()", true, [](App& a, Args&) { return StateJson(a.workspace().NewTab()); }},
    {"CloseTab", "i", "(index)", true,
     [](App& a, Args& x) { return StateJson(a.workspace().CloseTab(x.Int(0))); }},
    {"SetActiveTab", "i", "(index)", true,
     [](App& a, Args& x) { return StateJson(a.workspace().SetActiveTab(x.Int(0))); }},
    {"RenameTab", "it", "(index, title)", true,
     [](App& a, Args& x) { return StateJson(a.workspace().RenameTab(x.Int(0), x.Text(1))); }},
    {"GetStorageDir", "", "()", false,
     [](App& a, Args&) { return TextJson(a.workspace().GetStorageDir()); }},
    {"GetLastError", "", "()", false,
     [](App& a, Args&) { return TextJson(a.workspace().GetLastError()); }},
    {"GetTabFilePath", "i", "(index)", true,
     [](App& a, Args& x) { return TextJson(a.workspace().GetTabFilePath(x.Int(0))); }},
    {"OpenFile", "t", "(path)", false,
     [](App& a, Args& x) {
       Result<std::string> r = a.workspace().OpenFile(x.Text(0));
       std::string out = "{\"error\":";
       base::AppendJsonString(r.ok() ? std::string_view() : r.status().message(), &out);
       out += ",\"content\":";
       base::AppendJsonString(r.ok() ? std::string_view(*r) : std::string_view(), &out);
       out += '}';
       return out;
     }},
    {"SaveFileAs", "itt", "(index, path, text)", true,
     [](App& a, Args& x) {
       return OutcomeJson(a.workspace().SaveFileAs(x.Int(0), x.Text(1), x.Text(2)));
     }},
    {"SaveCurrentFile", "it", "(index, text)", true,
     [](App& a, Args& x) { return OutcomeJson(a.workspace().SaveCurrentFile(x.Int(0), x.Text(1))); }},
    // The share methods answer at once; their outcomes arrive as events.
    {"ShareSend", "t", "(label)", true,
     [](App& a, Args& x) {
       a.share().Send(x.Text(0));
       return std::string("null");
     }},
    {"ShareReceive", "t", "(code)", true,
     [](App& a, Args& x) {
       a.share().Receive(x.Text(0));
       return std::string("null");
     }},
    {"ShareSendLive", "t", "(label)", true,
     [](App& a, Args& x) {
       a.share().SendLive(x.Text(0));
       return std::string("null");
     }},
    {"ShareReceiveAs", "tt", "(code, name)", true,
     [](App& a, Args& x) {
       a.share().Receive(x.Text(0), x.Text(1));
       return std::string("null");
     }},
    {"LiveBegin", "ttt", "(id, text, eol)", false,
     [](App& a, Args& x) { return x.Answer(a.share().live().Begin(x.Text(0), x.Text(1), x.Text(2))); }},
    {"LiveSend", "tt", "(id, record)", false,
     [](App& a, Args& x) { return x.Answer(a.share().live().Send(x.Text(0), x.Text(1))); }},
    {"LiveStop", "t", "(id)", false,
     [](App& a, Args& x) {
       a.share().live().Stop(x.Text(0));
       return std::string("null");
     }},
    {"ShareCancel", "", "()", false,
     [](App& a, Args&) {
       a.share().Cancel();
       return std::string("null");
     }},

    // ---- The page's methods: tabs named by id, the workspace without its
    // texts, failures as {code, message} ----
    {"Workspace", "", "()", true, [](App& a, Args&) { return WorkspaceJson(a.workspace().GetState()); }},
    {"TabText", "t", "(id)", true,
     [](App& a, Args& x) {
       Result<core::SharedText> r = a.workspace().TabText(x.Text(0));
       return r.ok() ? TextJson(r->str()) : x.Answer(r.status());
     }},
    {"SaveTabText", "tti", "(id, text, cursorLine)", true,
     [](App& a, Args& x) { return x.Answer(a.workspace().SaveTabText(x.Text(0), x.Text(1), x.Int(2))); }},
    {"SaveTabEdits", "ticii", "(id, baseLength, changes, newLength, cursorLine)", true,
     [](App& a, Args& x) {
       return x.Answer(
           a.workspace().SaveTabEdits(x.Text(0), x.Int(1), x.Changes(), x.Int(3), x.Int(4)));
     }},
    {"AddTab", "", "()", true, [](App& a, Args&) { return WorkspaceJson(a.workspace().AddTab()); }},
    {"CloseTabById", "t", "(id)", true,
     [](App& a, Args& x) { return WorkspaceAnswer(x, a.workspace().CloseTabById(x.Text(0))); }},
    {"ActivateTab", "t", "(id)", true,
     [](App& a, Args& x) { return WorkspaceAnswer(x, a.workspace().ActivateTab(x.Text(0))); }},
    {"MoveTab", "ti", "(id, toIndex)", true,
     [](App& a, Args& x) { return WorkspaceAnswer(x, a.workspace().MoveTab(x.Text(0), x.Int(1))); }},
    {"RenameTabById", "tt", "(id, title)", true,
     [](App& a, Args& x) {
       return WorkspaceAnswer(x, a.workspace().RenameTabById(x.Text(0), x.Text(1)));
     }},
    {"ReopenTab", "", "()", true, [](App& a, Args&) { return WorkspaceJson(a.workspace().ReopenTab()); }},
    {"ForgetClosedTabs", "", "()", true,
     [](App& a, Args& x) { return x.Answer(a.workspace().ForgetClosedTabs()); }},
    // {"workspace", "id": the tab the file went into, "text": its text}.
    {"OpenFileInTab", "tt", "(id, path)", true,
     [](App& a, Args& x) {
       Result<WorkspaceService::Opened> r = a.workspace().OpenFileInTab(x.Text(0), x.Text(1));
       if (!r.ok()) return x.Answer(r.status());
       return "{\"workspace\":" + WorkspaceJson(r->state) + ",\"id\":" + TextJson(r->id) +
              ",\"text\":" + TextJson(r->text.str()) + "}";
     }},
    {"SaveTabAs", "tt", "(id, path)", true,
     [](App& a, Args& x) { return WorkspaceAnswer(x, a.workspace().SaveTabAs(x.Text(0), x.Text(1))); }},
    {"SaveTabToFile", "t", "(id)", true,
     [](App& a, Args& x) { return WorkspaceAnswer(x, a.workspace().SaveTabToFile(x.Text(0))); }},
    {"SaveStatus", "", "()", true, [](App& a, Args&) { return a.SaveStatusJson(); }},
    {"TakeStartupNotice", "", "()", true,
     [](App& a, Args&) { return a.workspace().TakeStartupNotice(); }},
    {"FindInTabs", "t", "(query)", true,
     [](App& a, Args& x) { return FoundJson(a.workspace().FindInTabs(x.Text(0))); }},
    {"Settings", "", "()", true, [](App& a, Args&) { return SettingsJson(a.workspace().GetSettings()); }},
    {"SetEditorZoom", "i", "(percent)", true,
     [](App& a, Args& x) { return SettingsJson(a.workspace().SetEditorZoom(x.Int(0))); }},
    {"TakeShareLink", "", "()", false, [](App& a, Args&) { return a.share().TakeLink(); }},
    {"GetShareQrCode", "t", "(code)", false,
     [](App& a, Args& x) { return a.share().QrCode(x.Text(0)); }},
};

// The code the page decides on, for a method's failure.
std::string_view KindCode(Status::Kind k) {
  switch (k) {
    case Status::Kind::kNoTab:
      return "no_tab";
    case Status::Kind::kStale:
      return "stale";
    case Status::Kind::kIo:
      return "io";
    case Status::Kind::kRefused:
      return "refused";
    default:
      return "error";
  }
}

const Method* FindMethod(std::string_view name) {
  for (const Method& m : kMethods) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

shell::CallResult Refuse(std::string error) {
  shell::CallResult r;
  r.ok = false;
  r.error = std::move(error);
  return r;
}

// Reads the JSON array of arguments against a method's parameter kinds.
class ArgParser {
 public:
  explicit ArgParser(const Method& m) : m_(m) {}

  // "" when the arguments fit; otherwise why not.
  std::string Parse(std::string_view json, Args* out) {
    base::JsonReader r(json, 4);
    if (r.Peek() != base::JsonReader::Kind::kArray || !r.BeginArray()) {
      return Prefix() + "arguments must be a JSON array";
    }
    size_t n = 0;
    const size_t want = m_.params.size();
    out->ints_.assign(want, 0);
    out->texts_.assign(want, std::string());
    while (r.NextElement()) {
      if (n >= want) return CountError();
      const char k = m_.params[n];
      const std::string which = Prefix() + "argument " + std::to_string(n + 1) + " ";
      const base::JsonReader::Kind got = r.Peek();
      if (k == 'i') {
        if (got != base::JsonReader::Kind::kNumber) return which + "must be an integer";
        if (!r.ReadInt64(&out->ints_[n])) return which + "must be an integer in 64-bit range";
      } else if (k == 'c') {
        // The page sends only valid text: an insert that is not is refused.
        const core::ChangesRead got = core::ReadTextChanges(r, base::JsonReader::Utf8::kStrict, &out->changes_);
        if (std::string why = ChangesError(got); !why.empty()) return which + why;
      } else {
        if (got != base::JsonReader::Kind::kString) return which + "must be a string";
        if (!r.ReadString(&out->texts_[n], base::JsonReader::Utf8::kStrict)) {
          return which + "must be a string of valid UTF-8";
        }
      }
      ++n;
    }
    if (r.failed() || !r.AtEnd()) return Prefix() + "arguments are not valid JSON";
    if (n != want) return CountError();
    return "";
  }

 private:
  // The bridge's words for a change list that did not read; "" when it did.
  static std::string ChangesError(core::ChangesRead got) {
    switch (got) {
      case core::ChangesRead::kOk:
        return "";
      case core::ChangesRead::kBadInsert:
        return "holds an insert that is not a string of valid UTF-8";
      case core::ChangesRead::kNotChanges:
        break;
    }
    return "must be an array of [from, to, insert] changes";
  }

  std::string Prefix() const { return "bridge: " + std::string(m_.name) + ": "; }
  std::string CountError() const {
    const size_t want = m_.params.size();
    return Prefix() + "takes " + std::to_string(want) + (want == 1 ? " argument " : " arguments ") +
           std::string(m_.signature);
  }

  const Method& m_;
};

}  // namespace

shell::CallResult Dispatch(App& app, std::string_view method, std::string_view args_json) {
  const Method* m = FindMethod(method);
  if (m == nullptr) return Refuse("bridge: unknown method " + base::QuoteText(method));
  Args args;
  if (std::string why = ArgParser(*m).Parse(args_json, &args); !why.empty()) {
    return Refuse(std::move(why));
  }
  if (m->waits && !app.workspace().AwaitStarted()) {
    return Refuse("bridge: " + std::string(m->name) + ": the service has stopped");
  }
  shell::CallResult r;
  r.json = m->call(app, args);
  if (Status why = args.TakeRefusal(); !why.ok()) {
    r.json.clear();
    r.error = why.message();
    r.code = KindCode(why.kind());
    return r;
  }
  r.ok = true;
  r.code.clear();
  return r;
}

std::vector<std::string_view> DispatchMethods() {
  std::vector<std::string_view> names;
  for (const Method& m : kMethods) names.push_back(m.name);
  return names;
}

}  // namespace jotwick::service
