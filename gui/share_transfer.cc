/*
 * Sends a tab through the wormhole client and turns what a peer sends into a title, a body and a
 * label. Sending has two steps: the start call hands back a code, and a separate wait then blocks
 * for the outcome. A tab can go out as plain text or as a live offer, and receiving takes either.
 * Client failures come back as a Status whose prefix names the stage that failed.
 */
#include "gui/share_transfer.h"

#include <optional>
#include <utility>

#include "core/share_payload.h"

namespace jotwick::gui {
namespace {

// The client's causes can quote a server or a peer (a refusal, an error
// message), so they are cleaned before they reach the page.
Status Wrap(std::string_view prefix, const wormhole::Error& cause) {
  return Status::Wrap(prefix, Status::Error(core::CleanForeignText(cause.text())));
}

}  // namespace

// An empty argument leaves the value Config starts with, so a caller names just the settings it
// wants to change.
wormhole::Config ShareClientConfig(std::string relay_url, std::string transit_helper) {
  wormhole::Config c;
  if (!relay_url.empty()) c.relay_url = std::move(relay_url);
  if (!transit_helper.empty()) c.transit_helper = std::move(transit_helper);
  c.client_name = "jotwick";
  c.client_version = JOTWICK_VERSION;
  return c;
}

Status ShareWait::Wait() {
  std::optional<wormhole::SendOutcome> outcome = result_.Wait();
  // No outcome at all counts as a failure too; success is an outcome that carries no error.
  if (!outcome) return Status::Error("share: connection closed before transfer");
  if (outcome->error) return Wrap("share: transfer error", *outcome->error);
  return Status();
}

namespace {

// The payload of `tab` shared with `label`. Writing cannot fail: text that
// is not UTF-8 is repaired, not refused.
std::string PayloadOf(const core::Tab& tab, std::string_view label) {
  core::SharePayload p;
  p.tab_title = tab.title;
  p.body = tab.body.str();
  p.sender_label = std::string(label);
  p.version = 1;
  return core::EncodeSharePayload(p);
}

}  // namespace

Result<ShareSent> ShareSend(std::stop_token stop, const core::Tab& tab, std::string_view label,
                            const wormhole::Config& config, const std::function<void()>& opened) {
  const std::string text = PayloadOf(tab, label);
  wormhole::Result<wormhole::SendStarted> started =
      wormhole::SendText(std::move(stop), text, config);
  if (!started.ok()) return Wrap("share: open wormhole", started.error());
  // Runs on the calling thread before the code is returned, and not at all when the start failed.
  if (opened) opened();
  return ShareSent{std::move(started->code), ShareWait(std::move(started->result))};
}

Result<LiveShareSent> ShareSendLive(std::stop_token stop, const core::Tab& tab, std::string_view label,
                                    const wormhole::Config& config,
                                    const std::function<void()>& opened) {
  wormhole::Result<wormhole::LiveStarted> started =
      wormhole::OfferLive(std::move(stop), PayloadOf(tab, label), config);
  if (!started.ok()) return Wrap("share: open wormhole", started.error());
  if (opened) opened();
  // The live result goes out as it is; WaitLive turns it into a channel or a worded error.
  return LiveShareSent{std::move(started->code), std::move(started->result)};
}

Result<std::shared_ptr<wormhole::LiveChannel>> WaitLive(wormhole::LiveResult& result) {
  wormhole::Result<wormhole::LiveJoin> joined = result.Wait();
  if (!joined.ok()) return Wrap("share: transfer error", joined.error());
  return joined->channel;
}

Result<ShareReceived> ShareReceive(std::stop_token stop, std::string_view code,
                                   const wormhole::Config& config) {
  wormhole::Result<wormhole::Incoming> got = wormhole::Receive(std::move(stop), code, config);
  if (!got.ok()) return Wrap("share: receive handshake", got.error());
  if (got->kind() == wormhole::IncomingKind::kLive) {
    // Title, body and label are left unset here, so a caller has to look at `live` before it
    // treats the result as a note.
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
  core::SharePayload p;
  // Text that does not decode as a payload is still kept: a bare "hello" becomes the body under
  // the fixed title, with an empty label.
  if (!core::DecodeSharePayload(text, &p)) return ShareReceived{core::kSharedNoteTitle, text, ""};
  ShareReceived r;
  // The title is taken while the payload is still whole, because the next step moves the body out
  // of it.
  r.title = core::ShareTitle(p);
  r.body = std::move(p.body);
  r.label = core::CleanPeerText(p.sender_label);
  return r;
}

}  // namespace jotwick::gui
