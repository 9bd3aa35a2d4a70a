#include "core/share.h"

#include <mutex>
#include <optional>
#include <utility>

namespace jotwick::core {
namespace {

constexpr char kSharedNote[] = "shared note";

// Guards the test overrides; both are unset in the product.
std::mutex configMu;
std::optional<wormhole::Config> configOverride;
std::function<void()> openedHook;

wormhole::Config clientConfig() {
  std::lock_guard<std::mutex> lock(configMu);
  return configOverride.value_or(wormhole::Config{});
}

Status wrap(std::string_view prefix, const wormhole::Error& cause) {
  return Status::Wrap(prefix, Status::Error(cause.text()));
}

}  // namespace

void SetShareConfigForTesting(wormhole::Config config) {
  std::lock_guard<std::mutex> lock(configMu);
  configOverride = std::move(config);
}

void SetShareOpenedHookForTesting(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(configMu);
  openedHook = std::move(hook);
}

Status ShareWait::Wait() {
  std::optional<wormhole::SendOutcome> outcome = result_.Wait();
  if (!outcome) return Status::Error("share: connection closed before transfer");
  // The absence of an error decides; the outcome's own flag is not trusted.
  if (outcome->error) return wrap("share: transfer error", *outcome->error);
  return Status();
}

std::string ShareTitle(const SharePayload& p) {
  std::string base = p.TabTitle.empty() ? std::string(kSharedNote) : p.TabTitle;
  if (p.SenderLabel.empty()) return base;
  return "From " + p.SenderLabel + " \xC2\xB7 " + base;
}

Result<ShareSent> ShareSend(std::stop_token stop, const Tab& tab, std::string_view label) {
  SharePayload p;
  p.TabTitle = tab.Title;
  p.Body = tab.Body.str();
  p.SenderLabel = std::string(label);
  p.Version = 1;
  // Writing cannot fail: text that is not UTF-8 is repaired, not refused.
  const std::string text = EncodeSharePayload(p);
  wormhole::Result<wormhole::SendStarted> started =
      wormhole::SendText(std::move(stop), text, clientConfig());
  if (!started.ok()) return wrap("share: open wormhole", started.error());
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(configMu);
    hook = openedHook;
  }
  if (hook) hook();
  return ShareSent{std::move(started->code), ShareWait(std::move(started->result))};
}

Result<ShareReceived> ShareReceive(std::stop_token stop, std::string_view code) {
  wormhole::Result<wormhole::Incoming> got =
      wormhole::Receive(std::move(stop), code, clientConfig());
  if (!got.ok()) return wrap("share: receive handshake", got.error());
  if (got->kind() != wormhole::IncomingKind::kText) {
    // The peer is told; whether telling it worked changes nothing here.
    (void)wormhole::Reject(*got);
    return Status::Error("share: peer sent a file, not text \xE2\x80\x94 wrong tool?");
  }
  const std::string& text = got->text();
  SharePayload p;
  if (!DecodeSharePayload(text, &p)) return ShareReceived{kSharedNote, text, ""};
  ShareReceived r;
  r.title = ShareTitle(p);
  r.body = std::move(p.Body);
  r.label = std::move(p.SenderLabel);
  return r;
}

}  // namespace jotwick::core
