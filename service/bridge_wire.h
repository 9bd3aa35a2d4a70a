// What crosses the bridge, in the form the page reads: every answer's JSON
// and every event's data, each formed here once and named by what it forms
// (docs/bridge.md is their contract). The services hand over values; the
// dispatch table and the event sink send what is formed here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"
#include "core/model.h"
#include "service/workspace_service.h"
#include "share/share_events.h"
#include "share/share_service.h"
#include "store/settings.h"

namespace jotwick::service {

// `form` of the value, or null when there is none.
template <class T>
std::string OrNull(const std::optional<T>& v, std::string (*form)(const T&)) {
  return v ? form(*v) : "null";
}

// ---- Answers ----

// The state as the original methods answer with it: the state file's form,
// compact, every tab's text included.
std::string StateJson(const core::State& s);
// The workspace as the page's methods answer with it: every tab without its
// text (the page asks for a tab's text when it first shows the tab).
//   {"tabs":[{"id","title","cursor_line","file_path"?,"file_is_dirty"?,
//             "bytes","blank"}...],"active_id","active_index","version"}
std::string WorkspaceJson(const core::State& s);
// A tab's text, a JSON string.
std::string TabTextJson(const core::SharedText& text);
// {"workspace","id","text"}: the tab a file went into, and its text.
std::string OpenedJson(const WorkspaceService::Opened& o);
// OpenFile's outcome: {"error":"" or why,"content":the text or ""}.
std::string OpenFileJson(const Result<std::string>& r);
// A saving index method's outcome: "" for success, else the error text
// exactly as the page shows it.
std::string FileOutcomeJson(const Status& s);
// {"editorZoom": percent, "zoomSteps": [percent, ...]}.
std::string SettingsJson(const store::Settings& s);
// {"superseded": bool, "found": [...]}: a title result is {"id", "title",
// "marks"}, a text result {"id", "title", "line" (1-based), "column",
// "length", "snippet", "from", "to"} (UTF-16 units; see core::SnippetOf).
std::string FoundJson(const WorkspaceService::FindResult& r);
// {"message","keptPath"}.
std::string StartupNoticeJson(const WorkspaceService::StartupNotice& n);
// {"uri","size":n,"modules":"0110…"}: n×n modules row by row, '1' dark.
std::string QrLinkJson(const share::ShareService::QrLink& q);

// ---- Answers and events both ----

// The store's writes ("save:status", "quit:failed", SaveStatus):
// {"code":"saved"}, or {"code":"not_saved","message"} with the reason, which
// the page shows as it comes.
std::string WriteStatusJson(const Status& st);
// A link read ("share:link", TakeShareLink): {"code"} (plus "via" and
// "plain" when it names another server than ours), or {"error"}.
std::string LinkJson(const share::LinkAnnouncement& l);

// ---- Events' data ----

// "share:received": {"title","id"}, the new tab (the page takes the
// workspace itself, so no other tab's text travels with it).
std::string ReceivedJson(std::string_view id, std::string_view title);
// "live:start": {"id","role":"host"|"guest","peer","eol"}.
std::string LiveStartJson(std::string_view id, share::LiveRole role, std::string_view peer,
                          std::string_view eol);
// "live:record": {"id","record"}; `record` is JSON already and goes in as it is.
std::string LiveRecordJson(std::string_view id, std::string_view record);
// "live:end": {"id","why"}.
std::string LiveEndJson(std::string_view id, std::string_view why);

}  // namespace jotwick::service
