/*
 * Builds the JSON for the page by appending to a string, with no document tree in between. Small
 * objects made up of texts go through TextsObject; those with numbers, flags, arrays or optional
 * members are written out by hand, so their commas and closing braces depend on the order of the
 * appends. Text is escaped on the way in, except for a live record, which is already JSON.
 */
#include "service/bridge_wire.h"

#include <initializer_list>
#include <utility>

#include "base/json_write.h"
#include "base/large_buffer.h"
#include "base/quoting.h"
#include "core/state_json.h"

namespace jotwick::service {

using base::AppendJsonInt;
using base::AppendJsonString;
using base::TextJson;

namespace {

// {"key":"text",...}, the members in the order given.
std::string TextsObject(std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
  // The views in `members` are borrowed, and the result is a string of its own, so callers may
  // pass temporaries.
  std::string out = "{";
  for (const auto& [key, text] : members) {
    // The opening brace is the one character present before the first member, so a longer string
    // means that a comma is due.
    if (out.size() > 1) out += ',';
    AppendJsonString(key, &out);
    out += ':';
    AppendJsonString(text, &out);
  }
  out += '}';
  return out;
}

}  // namespace

std::string StateJson(const core::State& s) {
  // One allocation for the usual case: a workspace can hold many megabytes,
  // and growing the answer step by step would copy it over and over.
  size_t guess = 64;
  for (const core::Tab& t : s.tabs) {
    // The 200 stands for a tab's keys, numbers and punctuation. One tab with 20 bytes of id and
    // title, no path and a 1000-byte body gives 64 + 200 + 1020 = 1284, and 1926 bytes are
    // reserved.
    guess += 200 + t.id.size() + t.title.size() + t.file_path.size() + t.body.size();
  }
  std::string out;
  base::ReserveLarge(&out, guess + guess / 2);  // room for escapes; untouched pages cost nothing
  core::AppendState(s, core::Layout::kCompact, &out);
  return out;
}

// "bytes" is the text's size in bytes, "blank" whether it holds only white
// space (the unsaved mark needs it).
std::string WorkspaceJson(const core::State& s) {
  std::string out;
  // An estimate, not a limit: ten tabs reserve 1664 bytes, and long titles or paths make the
  // string grow. Body sizes are left out because the bodies are not written.
  out.reserve(64 + s.tabs.size() * 160);
  out += "{\"tabs\":[";
  for (size_t i = 0; i < s.tabs.size(); ++i) {
    const core::Tab& t = s.tabs[i];
    if (i > 0) out += ',';
    out += "{\"id\":";
    AppendJsonString(t.id, &out);
    out += ",\"title\":";
    AppendJsonString(t.title, &out);
    out += ",\"cursor_line\":";
    AppendJsonInt(t.cursor_line, &out);
    // The path and the dirty mark are left out when empty or false, so a missing key means just
    // that.
    if (!t.file_path.empty()) {
      out += ",\"file_path\":";
      AppendJsonString(t.file_path, &out);
    }
    if (t.file_is_dirty) out += ",\"file_is_dirty\":true";
    out += ",\"bytes\":";
    AppendJsonInt(static_cast<int64_t>(t.body.size()), &out);
    // "blank" is written for every tab and comes last, so it also closes the tab's object. Finding
    // it out looks at the body, though the body itself is not sent.
    out += base::IsBlankText(t.body.str()) ? ",\"blank\":true}" : ",\"blank\":false}";
  }
  out += "],\"active_id\":";
  // With no valid active tab the id is empty, while "active_index" below still gives the index as
  // it stands. The check has to come before the lookup, which would otherwise read outside the
  // tabs.
  AppendJsonString(s.ValidIndex(s.active_index) ? s.tabs[s.active_index].id : "", &out);
  out += ",\"active_index\":";
  AppendJsonInt(s.active_index, &out);
  out += ",\"version\":";
  AppendJsonInt(s.version, &out);
  out += '}';
  return out;
}

std::string TabTextJson(const core::SharedText& text) { return TextJson(text.str()); }

std::string OpenedJson(const WorkspaceService::Opened& o) {
  // The workspace form carries no texts, so the opened tab's text is added beside it.
  std::string out = "{\"workspace\":" + WorkspaceJson(o.state) + ",\"id\":";
  AppendJsonString(o.id, &out);
  out += ",\"text\":";
  AppendJsonString(o.text.str(), &out);
  out += '}';
  return out;
}

std::string OpenFileJson(const Result<std::string>& r) {
  if (!r.ok()) return TextsObject({{"error", r.status().message()}, {"content", ""}});
  return TextsObject({{"error", ""}, {"content", *r}});
}

std::string FileOutcomeJson(const Status& s) {
  return TextJson(s.ok() ? std::string_view() : s.message());
}

std::string SettingsJson(const store::Settings& s) {
  std::string out = "{\"editorZoom\":";
  AppendJsonInt(s.editor_zoom, &out);
  out += ",\"zoomSteps\":[";
  // The permitted steps travel with the current zoom, so the page needs no list of its own.
  for (size_t i = 0; i < store::kEditorZoomSteps.size(); ++i) {
    if (i > 0) out += ',';
    AppendJsonInt(store::kEditorZoomSteps[i], &out);
  }
  out += "]}";
  return out;
}

std::string FoundJson(const WorkspaceService::FindResult& r) {
  std::string out = r.superseded ? "{\"superseded\":true,\"found\":[" : "{\"superseded\":false,\"found\":[";
  bool first = true;
  for (const WorkspaceService::Found& f : r.found) {
    out += first ? "{\"id\":" : ",{\"id\":";
    first = false;
    AppendJsonString(f.id, &out);
    out += ",\"title\":";
    AppendJsonString(f.title, &out);
    // A title match ends its object here and skips the rest; the line and snippet members belong
    // to text matches.
    if (f.in_title) {
      out += ",\"marks\":[";
      for (size_t i = 0; i < f.marks.size(); ++i) {
        if (i > 0) out += ',';
        AppendJsonInt(f.marks[i], &out);
      }
      out += "]}";
      continue;
    }
    out += ",\"line\":";
    AppendJsonInt(f.line + 1, &out);
    out += ",\"column\":";
    AppendJsonInt(f.snippet.column, &out);
    out += ",\"length\":";
    AppendJsonInt(f.snippet.length, &out);
    out += ",\"snippet\":";
    AppendJsonString(f.snippet.text, &out);
    out += ",\"from\":";
    AppendJsonInt(f.snippet.from, &out);
    out += ",\"to\":";
    AppendJsonInt(f.snippet.to, &out);
    out += '}';
  }
  out += "]}";
  return out;
}

std::string StartupNoticeJson(const WorkspaceService::StartupNotice& n) {
  return TextsObject({{"message", n.message}, {"keptPath", n.kept_path}});
}

std::string QrLinkJson(const share::ShareService::QrLink& q) {
  std::string out = "{\"uri\":";
  AppendJsonString(q.uri, &out);
  out += ",\"size\":";
  AppendJsonInt(q.qr.size, &out);
  out += ",\"modules\":";
  AppendJsonString(q.qr.modules, &out);
  out += '}';
  return out;
}

std::string WriteStatusJson(const Status& st) {
  // Success has no "message" member, so a reader has to look at "code" first.
  if (st.ok()) return TextsObject({{"code", "saved"}});
  return TextsObject({{"code", "not_saved"}, {"message", st.message()}});
}

std::string LinkJson(const share::LinkAnnouncement& l) {
  // An error wins over everything else: the code and server fields are not sent with it.
  if (!l.error.empty()) return TextsObject({{"error", l.error}});
  std::string out = "{\"code\":";
  AppendJsonString(l.code, &out);
  // "plain" describes the connection to the server in "via", so the two appear together or not at
  // all.
  if (!l.via.empty()) {
    out += ",\"via\":";
    AppendJsonString(l.via, &out);
    out += l.plain ? ",\"plain\":true" : ",\"plain\":false";
  }
  out += '}';
  return out;
}

std::string ReceivedJson(std::string_view id, std::string_view title) {
  return TextsObject({{"title", title}, {"id", id}});
}

std::string LiveStartJson(std::string_view id, share::LiveRole role, std::string_view peer,
                          std::string_view eol) {
  // Any role other than kHost is reported as "guest".
  const std::string_view named = role == share::LiveRole::kHost ? "host" : "guest";
  return TextsObject({{"id", id}, {"role", named}, {"peer", peer}, {"eol", eol}});
}

std::string LiveRecordJson(std::string_view id, std::string_view record) {
  std::string out = "{\"id\":";
  AppendJsonString(id, &out);
  out += ",\"record\":";
  // Goes in unescaped, so it has to be one complete JSON value or the whole event becomes
  // unreadable. With id "a" and record [1,2] the result is {"id":"a","record":[1,2]}.
  out += record;
  out += '}';
  return out;
}

std::string LiveEndJson(std::string_view id, std::string_view why) {
  return TextsObject({{"id", id}, {"why", why}});
}

}  // namespace jotwick::service
