// The service's share session: one share or receive at a time, each on a
// background task of its own, reporting to the page through the "share:"
// events. Neither task touches `share_ses_`; only the three methods do.
#include <utility>

#include "core/json_write.h"
#include "core/share_payload.h"
#include "core/state_json.h"
#include "gui/app.h"
#include "gui/share_qr.h"
#include "gui/share_transfer.h"
#include "wormhole/rendezvous.h"

namespace jotwick::gui {
using core::TextJson;

void App::ReplaceSession(std::stop_source stop) {
  std::lock_guard<std::mutex> lock(share_mu_);
  // Requesting a stop never blocks: the old task notices it on its own.
  if (share_ses_) share_ses_->cancel();
  share_ses_ = std::make_unique<ShareSession>(
      ShareSession{[stop]() mutable { stop.request_stop(); }});
}

void App::ShareSend(std::string label) {
  core::Tab tab;  // empty title and body when no tab is active
  {
    std::unique_lock<std::mutex> lock = LockStarted();
    if (installed_ && state_.ValidIndex(state_.active_index)) tab = state_.tabs[state_.active_index];
  }
  std::stop_source stop;
  ReplaceSession(stop);
  share_tasks_.Start(stop, [this, stop, tab = std::move(tab), label = std::move(label)]() mutable {
    ShareTask(stop.get_token(), std::move(tab), std::move(label));
    stop.request_stop();
  });
}

void App::ShareReceive(std::string code) {
  if (code.empty()) return;
  wormhole::Config config = share_config_;
  {
    // The code of a link goes to the server the link names.
    std::lock_guard<std::mutex> lock(share_mu_);
    if (link_ && link_->code == code && !link_->relay_url.empty()) config.relay_url = link_->relay_url;
  }
  std::stop_source stop;
  ReplaceSession(stop);
  share_tasks_.Start(stop, [this, stop, code = std::move(code), config = std::move(config)]() mutable {
    ReceiveTask(stop.get_token(), std::move(code), std::move(config));
    stop.request_stop();
  });
}

void App::ShareCancel() {
  std::lock_guard<std::mutex> lock(share_mu_);
  if (!share_ses_) return;
  share_ses_->cancel();
  share_ses_.reset();
}

void App::ShareTask(std::stop_token stop, core::Tab tab, std::string label) {
  Result<ShareSent> sent = gui::ShareSend(stop, tab, label, share_config_, share_opened_hook_);
  if (!sent.ok()) {
    // Reported even when cancelled meanwhile: the page is still showing
    // "opening wormhole…" for it, or a newer share has already reset it.
    Emit("share:error", TextJson(sent.status().message()));
    return;
  }
  // A code of a share that was cancelled or replaced is dead: shown, it
  // would be read out to a peer whose receive then fails. Dropping the
  // send abandons the exchange.
  if (stop.stop_requested()) return;
  Emit("share:code", TextJson(sent->code));
  Status done = sent->wait.Wait();
  if (!done.ok()) {
    if (!stop.stop_requested()) Emit("share:error", TextJson(done.message()));
    return;
  }
  Emit("share:done", "null");
}

void App::ReceiveTask(std::stop_token stop, std::string code, wormhole::Config config) {
  Result<ShareReceived> got = gui::ShareReceive(stop, code, config);
  if (!got.ok()) {
    if (!stop.stop_requested()) Emit("share:error", TextJson(got.status().message()));
    return;
  }
  // The text has arrived and the peer was told so: the tab is kept even if
  // the session was cancelled meanwhile.
  std::string title = got->title;
  core::State snapshot;
  {
    std::unique_lock<std::mutex> lock = LockStarted();
    // Without an installed workspace there is nowhere to put the tab.
    if (!installed_ || stopped_) return;
    core::Tab t = core::NewTab(std::move(got->title));
    t.body = core::SharedText(std::move(got->body));
    state_.tabs.push_back(std::move(t));
    state_.active_index = static_cast<int64_t>(state_.tabs.size()) - 1;
    HandOver();
    snapshot = state_;  // the texts are shared, not copied
  }
  std::string data = "{\"title\":";
  core::AppendJsonString(title, &data);
  data += ",\"state\":";
  core::AppendState(snapshot, core::Layout::kCompact, &data);
  data += '}';
  Emit("share:received", std::move(data));
}

void App::OpenShareLink(std::string uri) {
  wormhole::Result<wormhole::TransferLink> link = wormhole::ParseTransferUri(uri);
  std::string data;
  if (link.ok()) {
    data = "{\"code\":" + TextJson(link->code);
    // A server the link names in place of ours is shown to the user before
    // anything connects to it: "via" is its host and port, "plain" whether
    // the connection to it goes unencrypted.
    if (!link->relay_url.empty() && link->relay_url != share_config_.relay_url) {
      wormhole::Result<wormhole::RelayUrl> via = wormhole::ParseRelayUrl(link->relay_url);
      if (via.ok()) {
        const bool v6 = via->host.find(':') != std::string::npos;
        const std::string host = v6 ? "[" + via->host + "]" : via->host;
        data += ",\"via\":" + TextJson(host + ":" + via->port);
        data += via->tls ? ",\"plain\":false" : ",\"plain\":true";
      }
    }
    data += '}';
  } else {
    // The reason can quote the link (an unknown field's name), which anyone
    // could have written.
    data = "{\"error\":" + TextJson("share: link: " + core::CleanForeignText(link.error().text())) + "}";
  }
  {
    std::lock_guard<std::mutex> lock(share_mu_);
    if (link.ok()) link_ = std::move(link).value();
    untaken_link_ = data;
  }
  Emit("share:link", std::move(data));
}

std::string App::TakeShareLink() {
  std::lock_guard<std::mutex> lock(share_mu_);
  std::string data = std::exchange(untaken_link_, std::string());
  return data.empty() ? "null" : data;
}

std::string App::GetShareQrCode(std::string code) {
  const std::string uri = wormhole::FormatTransferUri(code, share_config_.relay_url);
  Result<QrCode> qr = EncodeQrCode(uri);
  if (!qr.ok()) return "null";
  std::string out = "{\"uri\":" + TextJson(uri) + ",\"size\":" + std::to_string(qr->size) +
                    ",\"modules\":\"" + qr->modules + "\"}";
  return out;
}

}  // namespace jotwick::gui
