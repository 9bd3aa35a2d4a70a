// Sharing one tab's text with a peer through a wormhole: the sending side
// hands back a one-time code at once and a wait for the outcome; the
// receiving side redeems a code and turns the text into a title and a body.
// Neither knows of the workspace or the page; both block the calling task.
#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/status.h"
#include "core/model.h"
#include "wormhole/client.h"
#include "wormhole/live.h"

namespace jotwick::share {

// The client settings of this program's shares: the relay `relay_url` and
// the transit relay `transit_helper` ("" keeps the client's default, the
// public servers), with the program named to the server by its name and
// version.
wormhole::Config ShareClientConfig(std::string relay_url, std::string transit_helper = "");

// Where this program's shares travel, and why a setting the launch gave
// cannot be used. A bad setting does not keep the notes from opening: it is
// kept as its reason ("WORMHOLE_RELAY_URL: relay url must start with ws://
// or wss://"), and every share that needs it fails with that reason before
// anything connects, never going to the public server in its place.
struct ShareSettings {
  // A config alone: every setting in it can be used.
  ShareSettings(wormhole::Config c = {}) : config(std::move(c)) {}  // NOLINT: implicit on purpose

  wormhole::Config config;
  std::string relay_problem;    // "" when the relay setting can be used
  std::string transit_problem;  // the same for the transit relay (live shares only)
};

// Takes the share settings out of a launch's `args`, as the reference tools
// read them: --relay-url URL, else `relay_env` (WORMHOLE_RELAY_URL's value),
// else the public server; --transit-helper tcp:HOST:PORT, else
// `transit_env`, else the public relay; --no-listen (no listening socket,
// no direct connections: the transit relay only).
ShareSettings TakeShareSettings(std::vector<std::string>* args, const char* relay_env,
                                const char* transit_env);

// How a sent share ends. Called once, from any thread; blocks until the peer
// has acknowledged the text or the exchange failed. It does not watch a stop
// token of its own: cancelling the send's token makes the client deliver an
// error outcome.
class ShareWait {
 public:
  explicit ShareWait(wormhole::SendResult result) : result_(std::move(result)) {}
  // ok, "share: transfer error: <cause>" or
  // "share: connection closed before transfer".
  Status Wait();

 private:
  wormhole::SendResult result_;
};

struct ShareSent {
  std::string code;
  ShareWait wait;
};

struct ShareReceived {
  std::string title;
  std::string body;
  std::string label;  // the sender's label; empty for plain text
  // A host's offer to edit together, taken when `config.live` was set: the
  // channel, and no title or body yet (they come over it).
  std::shared_ptr<wormhole::LiveChannel> live;
};

struct LiveShareSent {
  std::string code;
  wormhole::LiveResult result;
};

// As ShareSend, but the peer is offered to edit the tab together; a peer
// that cannot gets the payload as a copy.
Result<LiveShareSent> ShareSendLive(std::stop_token stop, const core::Tab& tab, std::string_view label,
                                    const ShareSettings& settings,
                                    const std::function<void()>& opened = nullptr);
// How the peer joined: its channel, or none when it took the copy. Fails
// with "share: transfer error: <cause>".
Result<std::shared_ptr<wormhole::LiveChannel>> WaitLive(wormhole::LiveResult& result);

// Wraps the tab's title and body with `label` and opens a wormhole for them
// with the client settings `settings`; returns as soon as the code exists. The
// rest of the exchange runs under `stop`. Fails with
// "share: open wormhole: <cause>". `opened`, when set, runs once the code
// exists, just before the call returns.
Result<ShareSent> ShareSend(std::stop_token stop, const core::Tab& tab, std::string_view label,
                            const ShareSettings& settings,
                            const std::function<void()>& opened = nullptr);

// Redeems `code` (used as given) and reads the text that arrives. A text
// that is not a payload is a plain note: title "shared note", the text
// byte for byte as the body. Fails with "share: receive handshake: <cause>"
// or "share: peer sent a file, not text — wrong tool?".
Result<ShareReceived> ShareReceive(std::stop_token stop, std::string_view code,
                                   const ShareSettings& settings);

}  // namespace jotwick::share
