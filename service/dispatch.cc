#include "service/dispatch.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/json_read.h"
#include "base/json_write.h"
#include "base/quoting.h"
#include "core/text_changes.h"
#include "core/text_changes_json.h"
#include "service/bridge_wire.h"

namespace jotwick::service {
namespace {

using shell::CallResult;

// The decoded arguments of one call, in order; each is taken once.
class Args {
 public:
  int64_t Int(size_t i) const { return ints_[i]; }
  std::string Text(size_t i) { return std::move(texts_[i]); }
  const std::vector<core::TextChange>& Changes() const { return changes_; }

 private:
  friend class ArgParser;
  std::vector<int64_t> ints_;  // one slot per parameter; only its kind's is used
  std::vector<std::string> texts_;
  std::vector<core::TextChange> changes_;  // the one 'c' parameter's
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

// The answers a method gives: its value's JSON, or why it refused the call.
CallResult Ok(std::string json) {
  CallResult r;
  r.ok = true;
  r.json = std::move(json);
  r.code.clear();
  return r;
}

CallResult Refused(const Status& why) {
  CallResult r;
  r.error = why.message();
  r.code = KindCode(why.kind());
  return r;
}

// A method without result: null, or its refusal.
CallResult Done(const Status& st = Status()) { return st.ok() ? Ok("null") : Refused(st); }

// A method that gives a value: its JSON as `form` writes it, or its refusal.
template <class T>
CallResult Answer(const Result<T>& r, std::string (*form)(const T&)) {
  return r.ok() ? Ok(form(*r)) : Refused(r.status());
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
  CallResult (*call)(App&, Args&);
};

const Method kMethods[] = {
    // ---- The original bridge methods, by index ----
    {"GetState", "", "()", true, [](App& a, Args&) { return Ok(StateJson(a.workspace().GetState())); }},
    {"SaveTab", "iti", "(index, body, cursorLine)", true,
     [](App& a, Args& x) {
       a.workspace().SaveTab(x.Int(0), x.Text(1), x.Int(2));
       return Done();
     }},
    {"NewTab", "", "()", true, [](App& a, Args&) { return Ok(StateJson(a.workspace().NewTab())); }},
    {"CloseTab", "i", "(index)", true,
     [](App& a, Args& x) { return Ok(StateJson(a.workspace().CloseTab(x.Int(0)))); }},
    {"SetActiveTab", "i", "(index)", true,
     [](App& a, Args& x) { return Ok(StateJson(a.workspace().SetActiveTab(x.Int(0)))); }},
    {"RenameTab", "it", "(index, title)", true,
     [](App& a, Args& x) { return Ok(StateJson(a.workspace().RenameTab(x.Int(0), x.Text(1)))); }},
    {"GetStorageDir", "", "()", false,
     [](App& a, Args&) { return Ok(base::TextJson(a.workspace().GetStorageDir())); }},
    {"GetLastError", "", "()", false,
     [](App& a, Args&) { return Ok(base::TextJson(a.workspace().GetLastError())); }},
    {"GetTabFilePath", "i", "(index)", true,
     [](App& a, Args& x) { return Ok(base::TextJson(a.workspace().GetTabFilePath(x.Int(0)))); }},
    {"OpenFile", "t", "(path)", false,
     [](App& a, Args& x) { return Ok(OpenFileJson(a.workspace().OpenFile(x.Text(0)))); }},
    {"SaveFileAs", "itt", "(index, path, text)", true,
     [](App& a, Args& x) {
       return Ok(FileOutcomeJson(a.workspace().SaveFileAs(x.Int(0), x.Text(1), x.Text(2))));
     }},
    {"SaveCurrentFile", "it", "(index, text)", true,
     [](App& a, Args& x) { return Ok(FileOutcomeJson(a.workspace().SaveCurrentFile(x.Int(0), x.Text(1)))); }},
    // The share methods answer at once; their outcomes arrive as events.
    {"ShareSend", "t", "(label)", true,
     [](App& a, Args& x) {
       a.share().Send(x.Text(0));
       return Done();
     }},
    {"ShareReceive", "t", "(code)", true,
     [](App& a, Args& x) {
       a.share().Receive(x.Text(0));
       return Done();
     }},
    {"ShareSendLive", "t", "(label)", true,
     [](App& a, Args& x) {
       a.share().SendLive(x.Text(0));
       return Done();
     }},
    {"ShareReceiveAs", "tt", "(code, name)", true,
     [](App& a, Args& x) {
       a.share().Receive(x.Text(0), x.Text(1));
       return Done();
     }},
    {"LiveBegin", "ttt", "(id, text, eol)", false,
     [](App& a, Args& x) { return Done(a.share().live().Begin(x.Text(0), x.Text(1), x.Text(2))); }},
    {"LiveSend", "tt", "(id, record)", false,
     [](App& a, Args& x) { return Done(a.share().live().Send(x.Text(0), x.Text(1))); }},
    {"LiveStop", "t", "(id)", false,
     [](App& a, Args& x) {
       a.share().live().Stop(x.Text(0));
       return Done();
     }},
    {"ShareCancel", "", "()", false,
     [](App& a, Args&) {
       a.share().Cancel();
       return Done();
     }},

    // ---- The page's methods: tabs named by id, the workspace without its
    // texts, failures as {code, message} ----
    {"Workspace", "", "()", true, [](App& a, Args&) { return Ok(WorkspaceJson(a.workspace().GetState())); }},
    {"TabText", "t", "(id)", true,
     [](App& a, Args& x) { return Answer(a.workspace().TabText(x.Text(0)), TabTextJson); }},
    {"SaveTabText", "tti", "(id, text, cursorLine)", true,
     [](App& a, Args& x) { return Done(a.workspace().SaveTabText(x.Text(0), x.Text(1), x.Int(2))); }},
    {"SaveTabEdits", "ticii", "(id, baseLength, changes, newLength, cursorLine)", true,
     [](App& a, Args& x) {
       return Done(a.workspace().SaveTabEdits(x.Text(0), x.Int(1), x.Changes(), x.Int(3), x.Int(4)));
     }},
    {"AddTab", "", "()", true, [](App& a, Args&) { return Ok(WorkspaceJson(a.workspace().AddTab())); }},
    {"CloseTabById", "t", "(id)", true,
     [](App& a, Args& x) { return Answer(a.workspace().CloseTabById(x.Text(0)), WorkspaceJson); }},
    {"ActivateTab", "t", "(id)", true,
     [](App& a, Args& x) { return Answer(a.workspace().ActivateTab(x.Text(0)), WorkspaceJson); }},
    {"MoveTab", "ti", "(id, toIndex)", true,
     [](App& a, Args& x) { return Answer(a.workspace().MoveTab(x.Text(0), x.Int(1)), WorkspaceJson); }},
    {"RenameTabById", "tt", "(id, title)", true,
     [](App& a, Args& x) { return Answer(a.workspace().RenameTabById(x.Text(0), x.Text(1)), WorkspaceJson); }},
    {"ReopenTab", "", "()", true, [](App& a, Args&) { return Ok(WorkspaceJson(a.workspace().ReopenTab())); }},
    {"ForgetClosedTabs", "", "()", true, [](App& a, Args&) { return Done(a.workspace().ForgetClosedTabs()); }},
    {"OpenFileInTab", "tt", "(id, path)", true,
     [](App& a, Args& x) { return Answer(a.workspace().OpenFileInTab(x.Text(0), x.Text(1)), OpenedJson); }},
    {"SaveTabAs", "tt", "(id, path)", true,
     [](App& a, Args& x) { return Answer(a.workspace().SaveTabAs(x.Text(0), x.Text(1)), WorkspaceJson); }},
    {"SaveTabToFile", "t", "(id)", true,
     [](App& a, Args& x) { return Answer(a.workspace().SaveTabToFile(x.Text(0)), WorkspaceJson); }},
    {"SaveStatus", "", "()", true, [](App& a, Args&) { return Ok(WriteStatusJson(a.WriteStatus())); }},
    {"TakeStartupNotice", "", "()", true,
     [](App& a, Args&) { return Ok(OrNull(a.workspace().TakeStartupNotice(), StartupNoticeJson)); }},
    {"FindInTabs", "t", "(query)", true,
     [](App& a, Args& x) { return Ok(FoundJson(a.workspace().FindInTabs(x.Text(0)))); }},
    {"Settings", "", "()", true, [](App& a, Args&) { return Ok(SettingsJson(a.workspace().GetSettings())); }},
    {"SetEditorZoom", "i", "(percent)", true,
     [](App& a, Args& x) { return Ok(SettingsJson(a.workspace().SetEditorZoom(x.Int(0)))); }},
    {"TakeShareLink", "", "()", false, [](App& a, Args&) { return Ok(OrNull(a.share().TakeLink(), LinkJson)); }},
    {"GetShareQrCode", "t", "(code)", false,
     [](App& a, Args& x) { return Ok(OrNull(a.share().QrCode(x.Text(0)), QrLinkJson)); }},
};

const Method* FindMethod(std::string_view name) {
  for (const Method& m : kMethods) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

// A call refused before it reached the service.
CallResult BridgeRefusal(std::string error) {
  CallResult r;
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
  if (m == nullptr) return BridgeRefusal("bridge: unknown method " + base::QuoteText(method));
  Args args;
  if (std::string why = ArgParser(*m).Parse(args_json, &args); !why.empty()) {
    return BridgeRefusal(std::move(why));
  }
  if (m->waits && !app.workspace().AwaitStarted()) {
    return BridgeRefusal("bridge: " + std::string(m->name) + ": the service has stopped");
  }
  return m->call(app, args);
}

std::vector<std::string_view> DispatchMethods() {
  std::vector<std::string_view> names;
  for (const Method& m : kMethods) names.push_back(m.name);
  return names;
}

}  // namespace jotwick::service
