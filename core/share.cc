/*
 * Sends a tab as text through a wormhole and turns a received text back into a title, body and
 * label. ShareSend returns as soon as the transfer is opened, handing back the code and a
 * ShareWait; the transfer's own success or failure comes only from ShareWait::Wait. ShareReceive
 * refuses anything but text and treats a text that is no payload as a plain note. Both take their
 * client configuration from state guarded by one mutex.
 */
#include "core/share.h"

#include <mutex>
#include <optional>
#include <utility>

namespace jotwick::core {
namespace {

constexpr char kSharedNote[] = "shared note";

// Guards the test overrides; both are unset in the product.
std::mutex config_mu;
std::optional<wormhole::Config> config_override;
std::function<void()> opened_hook;

wormhole::Config ClientConfig() {
  // The configuration is copied out, so the lock is released before the wormhole call that uses
  // it.
  std::lock_guard<std::mutex> lock(config_mu);
  return config_override.value_or(wormhole::Config{});
}

// Carries over only the library's text, so the resulting Status has the general kind kError.
Status wrap(std::string_view prefix, const wormhole::Error& cause) {
  return Status::Wrap(prefix, Status::Error(cause.text()));
}

}  // namespace

void SetShareConfigForTesting(wormhole::Config config) {
  std::lock_guard<std::mutex> lock(config_mu);
  config_override = std::move(config);
}

void SetShareOpenedHookForTesting(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(config_mu);
  opened_hook = std::move(hook);
}

Status ShareWait::Wait() {
  std::optional<wormhole::SendOutcome> outcome = result_.Wait();
  if (!outcome) return Status::Error("share: connection closed before transfer");
  // The absence of an error decides; the outcome's own flag is not trusted.
  if (outcome->error) return wrap("share: transfer error", *outcome->error);
  return Status();
}

std::string ShareTitle(const SharePayload& p) {
  std::string base = p.tab_title.empty() ? std::string(kSharedNote) : p.tab_title;
  if (p.sender_label.empty()) return base;
  return "From " + p.sender_label + " \xC2\xB7 " + base;
}

Result<ShareSent> ShareSend(std::stop_token stop, const Tab& tab, std::string_view label) {
  SharePayload p;
  p.tab_title = tab.title;
  p.body = tab.body.str();
  p.sender_label = std::string(label);
  p.version = 1;
  // Writing cannot fail: text that is not UTF-8 is repaired, not refused.
  const std::string text = EncodeSharePayload(p);
  wormhole::Result<wormhole::SendStarted> started =
      wormhole::SendText(std::move(stop), text, ClientConfig());
  if (!started.ok()) return wrap("share: open wormhole", started.error());
  // The hook is copied under the lock but called outside it; a hook that calls one of the setters
  // would otherwise deadlock on config_mu.
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(config_mu);
    hook = opened_hook;
  }
  if (hook) hook();
  return ShareSent{std::move(started->code), ShareWait(std::move(started->result))};
}

Result<ShareReceived> ShareReceive(std::stop_token stop, std::string_view code) {
  wormhole::Result<wormhole::Incoming> got =
      wormhole::Receive(std::move(stop), code, ClientConfig());
  if (!got.ok()) return wrap("share: receive handshake", got.error());
  if (got->kind() != wormhole::IncomingKind::kText) {
    // The peer is told; whether telling it worked changes nothing here.
    (void)wormhole::Reject(*got);
    return Status::Error("share: peer sent a file, not text \xE2\x80\x94 wrong tool?");
  }
  const std::string& text = got->text();
  SharePayload p;
  // A text that does not decode is still delivered: it becomes the body whole, under the fixed
  // title and with no label.
  if (!DecodeSharePayload(text, &p)) return ShareReceived{kSharedNote, text, ""};
  ShareReceived r;
  // The title is built first because it reads sender_label, which is moved out of p below.
  r.title = ShareTitle(p);
  r.body = std::move(p.body);
  r.label = std::move(p.sender_label);
  return r;
}

}  // namespace jotwick::core
