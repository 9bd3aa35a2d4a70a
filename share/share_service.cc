#include "share/share_service.h"

#include <utility>

#include "share/share_payload.h"
#include "share/share_qr.h"
#include "share/share_transfer.h"
#include "wormhole/rendezvous.h"

namespace jotwick::share {

ShareService::ShareService(SharedTabs& workspace, ShareEvents& events, ShareSettings settings)
    : workspace_(workspace),
      events_(events),
      settings_(std::move(settings)),
      live_(workspace, events, settings_.config.live_max_record) {}

void ShareService::ReplaceSession(std::stop_source stop) {
  std::lock_guard<std::mutex> lock(mu_);
  // Requesting a stop never blocks: the old task notices it on its own.
  if (cancel_) cancel_();
  cancel_ = [stop]() mutable { stop.request_stop(); };
}

void ShareService::Send(std::string label) {
  core::Tab tab = workspace_.ActiveTab();  // empty title and body when none is active
  std::stop_source stop;
  ReplaceSession(stop);
  tasks_.Start(stop, [this, stop, tab = std::move(tab), label = std::move(label)]() mutable {
    ShareTask(stop.get_token(), std::move(tab), std::move(label));
    stop.request_stop();
  });
}

void ShareService::SendLive(std::string label) {
  core::Tab tab = workspace_.ActiveTab();
  std::stop_source stop;
  ReplaceSession(stop);
  tasks_.Start(stop, [this, stop, tab = std::move(tab), label = std::move(label)]() mutable {
    LiveShareTask(stop.get_token(), std::move(tab), std::move(label));
    stop.request_stop();
  });
}

void ShareService::Receive(std::string code, std::string name) {
  if (code.empty()) return;
  ShareSettings settings = settings_;
  settings.config.live = true;
  {
    // The code of a link goes to the server the link names, whatever ours.
    std::lock_guard<std::mutex> lock(mu_);
    if (link_ && link_->code == code && !link_->relay_url.empty()) {
      settings.config.relay_url = link_->relay_url;
      settings.relay_problem.clear();
    }
  }
  std::stop_source stop;
  ReplaceSession(stop);
  tasks_.Start(stop, [this, stop, code = std::move(code), name = std::move(name),
                      settings = std::move(settings)]() mutable {
    ReceiveTask(stop.get_token(), std::move(code), std::move(name), std::move(settings));
    stop.request_stop();
  });
}

void ShareService::Cancel() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!cancel_) return;
  cancel_();
  cancel_ = nullptr;
}

void ShareService::ShareTask(std::stop_token stop, core::Tab tab, std::string label) {
  Result<ShareSent> sent = share::ShareSend(stop, tab, label, settings_, opened_hook_);
  if (!sent.ok()) {
    // Reported even when cancelled meanwhile: the page is still showing
    // "opening wormhole…" for it, or a newer share has already reset it.
    events_.Failed(sent.status().message());
    return;
  }
  // A code of a share that was cancelled or replaced is dead: shown, it
  // would be read out to a peer whose receive then fails. Dropping the
  // send abandons the exchange.
  if (stop.stop_requested()) return;
  events_.Code(sent->code);
  Status done = sent->wait.Wait();
  if (!done.ok()) {
    if (!stop.stop_requested()) events_.Failed(done.message());
    return;
  }
  events_.Done();
}

void ShareService::LiveShareTask(std::stop_token stop, core::Tab tab, std::string label) {
  Result<LiveShareSent> sent = share::ShareSendLive(stop, tab, label, settings_, opened_hook_);
  if (!sent.ok()) {
    events_.Failed(sent.status().message());
    return;
  }
  if (stop.stop_requested()) return;
  events_.Code(sent->code);
  Result<std::shared_ptr<wormhole::LiveChannel>> joined = share::WaitLive(sent->result);
  if (!joined.ok()) {
    if (!stop.stop_requested()) events_.Failed(joined.status().message());
    return;
  }
  if (*joined == nullptr) {
    events_.LiveCopy();
  } else {
    live_.HostJoined(tab.id, tab.title, label, std::move(joined).value());
  }
  events_.Done();
}

void ShareService::ReceiveTask(std::stop_token stop, std::string code, std::string name,
                               ShareSettings settings) {
  Result<ShareReceived> got = share::ShareReceive(stop, code, settings);
  if (!got.ok()) {
    if (!stop.stop_requested()) events_.Failed(got.status().message());
    return;
  }
  if (got->live) {
    // The tab is made once the host's text has come over the channel.
    if (!stop.stop_requested()) live_.GuestJoined(std::move(name), std::move(got->live));
    return;
  }
  // The text has arrived and the peer was told so: the tab is kept even if
  // the session was cancelled meanwhile.
  std::string title = got->title;
  const std::string id = workspace_.AddReceivedTab(std::move(got->title), std::move(got->body));
  if (id.empty()) return;
  // The page takes the workspace from the service: the event names the new
  // tab, and carries no text of any other.
  events_.Received(id, title);
}

void ShareService::OpenLink(std::string uri) {
  wormhole::Result<wormhole::TransferLink> link = wormhole::ParseTransferUri(uri);
  LinkAnnouncement said;
  if (link.ok()) {
    said.code = link->code;
    // A server the link names in place of ours is shown to the user before
    // anything connects to it.
    if (!link->relay_url.empty() && link->relay_url != settings_.config.relay_url) {
      wormhole::Result<wormhole::RelayUrl> via = wormhole::ParseRelayUrl(link->relay_url);
      if (via.ok()) {
        const bool v6 = via->host.find(':') != std::string::npos;
        said.via = (v6 ? "[" + via->host + "]" : via->host) + ":" + via->port;
        said.plain = !via->tls;
      }
    }
  } else {
    // The reason can quote the link (an unknown field's name), which anyone
    // could have written.
    said.error = "share: link: " + share::CleanForeignText(link.error().text());
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (link.ok()) link_ = std::move(link).value();
    untaken_link_ = said;
  }
  events_.Link(said);
}

std::optional<LinkAnnouncement> ShareService::TakeLink() {
  std::lock_guard<std::mutex> lock(mu_);
  return std::exchange(untaken_link_, std::nullopt);
}

std::optional<ShareService::QrLink> ShareService::QrCode(std::string code) {
  std::string uri = wormhole::FormatTransferUri(code, settings_.config.relay_url);
  Result<share::QrCode> qr = EncodeQrCode(uri);
  if (!qr.ok()) return std::nullopt;
  return QrLink{std::move(uri), std::move(qr).value()};
}

}  // namespace jotwick::share
