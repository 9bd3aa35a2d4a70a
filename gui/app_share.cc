// The service's share session: one share or receive at a time, each on a
// background task of its own, reporting to the page through the "share:"
// events. Neither task touches `shareSes`; only the three methods do.
#include <utility>

#include "core/json_write.h"
#include "core/share.h"
#include "core/state_json.h"
#include "gui/app.h"

namespace jotwick::gui {
namespace {

std::string textJSON(std::string_view s) {
  std::string out;
  core::AppendJSONString(s, &out);
  return out;
}

}  // namespace

void App::replaceSession(std::stop_source stop) {
  std::lock_guard<std::mutex> lock(shareMu);
  // Requesting a stop never blocks: the old task notices it on its own.
  if (shareSes) shareSes->cancel();
  shareSes = std::make_unique<ShareSession>(
      ShareSession{[stop]() mutable { stop.request_stop(); }});
}

void App::ShareSend(std::string label) {
  core::Tab tab;  // empty title and body when no tab is active
  {
    std::unique_lock<std::mutex> lock = lockStarted();
    if (installed && state.ValidIndex(state.ActiveIndex)) tab = state.Tabs[state.ActiveIndex];
  }
  std::stop_source stop;
  replaceSession(stop);
  shareTasks.Start(stop, [this, stop, tab = std::move(tab), label = std::move(label)]() mutable {
    shareTask(stop.get_token(), std::move(tab), std::move(label));
    stop.request_stop();
  });
}

void App::ShareReceive(std::string code) {
  if (code.empty()) return;
  std::stop_source stop;
  replaceSession(stop);
  shareTasks.Start(stop, [this, stop, code = std::move(code)]() mutable {
    receiveTask(stop.get_token(), std::move(code));
    stop.request_stop();
  });
}

void App::ShareCancel() {
  std::lock_guard<std::mutex> lock(shareMu);
  if (!shareSes) return;
  shareSes->cancel();
  shareSes.reset();
}

void App::shareTask(std::stop_token stop, core::Tab tab, std::string label) {
  Result<core::ShareSent> sent = core::ShareSend(stop, tab, label);
  if (!sent.ok()) {
    // Reported even when cancelled meanwhile: the page is still showing
    // "opening wormhole…" for it, or a newer share has already reset it.
    emit("share:error", textJSON(sent.status().message()));
    return;
  }
  // A code of a share that was cancelled or replaced is dead: shown, it
  // would be read out to a peer whose receive then fails. Dropping the
  // send abandons the exchange.
  if (stop.stop_requested()) return;
  emit("share:code", textJSON(sent->code));
  Status done = sent->wait.Wait();
  if (!done.ok()) {
    if (!stop.stop_requested()) emit("share:error", textJSON(done.message()));
    return;
  }
  emit("share:done", "null");
}

void App::receiveTask(std::stop_token stop, std::string code) {
  Result<core::ShareReceived> got = core::ShareReceive(stop, code);
  if (!got.ok()) {
    if (!stop.stop_requested()) emit("share:error", textJSON(got.status().message()));
    return;
  }
  // The text has arrived and the peer was told so: the tab is kept even if
  // the session was cancelled meanwhile.
  std::string title = got->title;
  core::State snapshot;
  {
    std::unique_lock<std::mutex> lock = lockStarted();
    // Without an installed workspace there is nowhere to put the tab.
    if (!installed || stopped) return;
    core::Tab t;
    t.ID = core::generateID();
    t.Title = std::move(got->title);
    t.Body = core::SharedText(std::move(got->body));
    t.CursorLine = 0;
    t.CreatedAt = Time::Now();
    t.UpdatedAt = Time::Now();
    state.Tabs.push_back(std::move(t));
    state.ActiveIndex = static_cast<int64_t>(state.Tabs.size()) - 1;
    handOver();
    snapshot = state;  // the texts are shared, not copied
  }
  std::string data = "{\"title\":";
  core::AppendJSONString(title, &data);
  data += ",\"state\":";
  core::AppendState(snapshot, core::Layout::kCompact, &data);
  data += '}';
  emit("share:received", std::move(data));
}

}  // namespace jotwick::gui
