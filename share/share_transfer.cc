#include "share/share_transfer.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "share/share_payload.h"
#include "wormhole/relay_setting.h"

namespace jotwick::share {
namespace {

// The client's causes can quote a server or a peer (a refusal, an error
// message), so they are cleaned before they reach the page.
Status Wrap(std::string_view prefix, const wormhole::Error& cause) {
  return Status::Wrap(prefix, Status::Error(share::CleanForeignText(cause.text())));
}

// The reason a share that uses the relay, and the transit relay too when
// it is `live`, cannot go anywhere; "" when it can.
const std::string& Unusable(const ShareSettings& s, bool live) {
  if (!s.relay_problem.empty() || !live) return s.relay_problem;
  return s.transit_problem;
}

}  // namespace

wormhole::Config ShareClientConfig(std::string relay_url, std::string transit_helper) {
  wormhole::Config c;
  if (!relay_url.empty()) c.relay_url = std::move(relay_url);
  if (!transit_helper.empty()) c.transit_helper = std::move(transit_helper);
  c.client_name = "jotwick";
  c.client_version = JOTWICK_VERSION;
  return c;
}

ShareSettings TakeShareSettings(std::vector<std::string>* args, const char* relay_env,
                                const char* transit_env) {
  wormhole::Result<std::string> relay = wormhole::TakeRelayUrl(args, relay_env);
  wormhole::Result<std::string> transit = wormhole::TakeTransitHelper(args, transit_env);
  ShareSettings s(ShareClientConfig(relay.ok() ? *relay : "", transit.ok() ? *transit : ""));
  // A bad setting's server is left empty, never the default in its place:
  // no link names it as ours, and no share that needs it gets past the
  // reason (Unusable) to the client.
  if (!relay.ok()) {
    s.relay_problem = relay.error().text();
    s.config.relay_url.clear();
  }
  if (!transit.ok()) {
    s.transit_problem = transit.error().text();
    s.config.transit_helper.clear();
  }
  // As the reference tools spell it: no listening socket and no direct
  // connection for live channels, only the transit relay (which then is all
  // the peer learns of this machine's addresses).
  if (auto no_listen = std::find(args->begin(), args->end(), "--no-listen"); no_listen != args->end()) {
    args->erase(no_listen);
    s.config.transit_direct = false;
  }
  return s;
}

Status ShareWait::Wait() {
  std::optional<wormhole::SendOutcome> outcome = result_.Wait();
  if (!outcome) return Status::Error("share: connection closed before transfer");
  if (outcome->error) return Wrap("share: transfer error", *outcome->error);
  return Status();
}

namespace {

// The payload of `tab` shared with `label`. Writing cannot fail: text that
// is not UTF-8 is repaired, not refused.
std::string PayloadOf(const core::Tab& tab, std::string_view label) {
  share::SharePayload p;
  p.tab_title = tab.title;
  p.body = tab.body.str();
  p.sender_label = std::string(label);
  p.version = 1;
  return share::EncodeSharePayload(p);
}

}  // namespace

Result<ShareSent> ShareSend(std::stop_token stop, const core::Tab& tab, std::string_view label,
                            const ShareSettings& settings, const std::function<void()>& opened) {
  if (const std::string& why = Unusable(settings, false); !why.empty()) {
    return Wrap("share: open wormhole", wormhole::Error(wormhole::ErrorKind::kInvalid, why));
  }
  const std::string text = PayloadOf(tab, label);
  wormhole::Result<wormhole::SendStarted> started =
      wormhole::SendText(std::move(stop), text, settings.config);
  if (!started.ok()) return Wrap("share: open wormhole", started.error());
  if (opened) opened();
  return ShareSent{std::move(started->code), ShareWait(std::move(started->result))};
}

Result<LiveShareSent> ShareSendLive(std::stop_token stop, const core::Tab& tab, std::string_view label,
                                    const ShareSettings& settings,
                                    const std::function<void()>& opened) {
  if (const std::string& why = Unusable(settings, true); !why.empty()) {
    return Wrap("share: open wormhole", wormhole::Error(wormhole::ErrorKind::kInvalid, why));
  }
  wormhole::Result<wormhole::LiveStarted> started =
      wormhole::OfferLive(std::move(stop), PayloadOf(tab, label), settings.config);
  if (!started.ok()) return Wrap("share: open wormhole", started.error());
  if (opened) opened();
  return LiveShareSent{std::move(started->code), std::move(started->result)};
}

Result<std::shared_ptr<wormhole::LiveChannel>> WaitLive(wormhole::LiveResult& result) {
  wormhole::Result<wormhole::LiveJoin> joined = result.Wait();
  if (!joined.ok()) return Wrap("share: transfer error", joined.error());
  return joined->channel;
}

Result<ShareReceived> ShareReceive(std::stop_token stop, std::string_view code,
                                   const ShareSettings& settings) {
  // A receive may be offered to edit together, which takes the transit relay.
  if (const std::string& why = Unusable(settings, settings.config.live); !why.empty()) {
    return Wrap("share: receive handshake", wormhole::Error(wormhole::ErrorKind::kInvalid, why));
  }
  wormhole::Result<wormhole::Incoming> got = wormhole::Receive(std::move(stop), code, settings.config);
  if (!got.ok()) return Wrap("share: receive handshake", got.error());
  if (got->kind() == wormhole::IncomingKind::kLive) {
    ShareReceived live;
    live.live = wormhole::TakeLive(*got);
    return live;
  }
  if (got->kind() != wormhole::IncomingKind::kText) {
    // The peer is told; whether telling it worked changes nothing here.
    (void)wormhole::Reject(*got);
    return Status::Error("share: peer sent a file, not text \xE2\x80\x94 wrong tool?");
  }
  const std::string& text = got->text();
  share::SharePayload p;
  if (!share::DecodeSharePayload(text, &p)) return ShareReceived{share::kSharedNoteTitle, text, "", nullptr};
  ShareReceived r;
  r.title = share::ShareTitle(p);
  r.body = std::move(p.body);
  r.label = share::CleanPeerText(p.sender_label);
  return r;
}

}  // namespace jotwick::share
