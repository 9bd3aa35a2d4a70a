// A client of the Magic Wormhole protocol for text messages: send a text and
// get a one-time code, or redeem a code and get the peer's text. File and
// directory offers are recognised and can only be rejected.
//
// Each call makes a client of its own with one I/O thread, which ends when
// the exchange ends; nothing is shared between calls, and several may run at
// once. Every blocking wait watches the caller's stop_token: a stop request,
// from any thread, abandons the exchange within a few milliseconds and the
// cause reads "cancelled".
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "wormhole/error.h"

namespace wormhole {

inline constexpr char kDefaultRelayUrl[] = "ws://relay.magic-wormhole.io:4000/v1";
inline constexpr char kDefaultAppId[] = "lothar.com/wormhole/text-or-file-xfer";
inline constexpr char kDefaultTransitHelper[] = "tcp:transit.magic-wormhole.io:4001";

// The client's settings. The defaults speak to the public server with the
// standard application id; tests point relay_url at a local server.
struct Config {
  std::string relay_url = kDefaultRelayUrl;
  std::string app_id = kDefaultAppId;
  // Named to the server in the bind message (it keeps them for its
  // statistics); left out when client_name is empty.
  std::string client_name;
  std::string client_version;
  // Bounds reaching the server (resolve, connect, TLS and WebSocket
  // handshakes), and then again the server's answer to our first requests.
  std::chrono::milliseconds connect_timeout{15000};
  // While connected the server is pinged this often; one that sends nothing
  // for a whole interval after a ping, not even the pong, is given up.
  std::chrono::milliseconds ping_interval{20000};
  // Bounds the wait for the peer, from the moment the code exists (or is
  // claimed) until the key exchange is confirmed: long enough for a person
  // to read a code out and type it.
  std::chrono::milliseconds key_exchange_timeout{std::chrono::minutes(10)};

  // Live channels (live.h). A receiver states that it can take one only
  // when `live` is set.
  bool live = false;
  // Our transit relay, "tcp:HOST:PORT"; the peer may name more.
  std::string transit_helper = kDefaultTransitHelper;
  // Off: no listening socket and no direct attempts, only our relay (the
  // peer's relays are not dialed either: they would learn our address).
  bool transit_direct = true;
  std::chrono::milliseconds transit_timeout{30000};
  // Tests on one machine only: transit on loopback alone, listening and
  // dialing (TransitSettings::local_peers_for_testing). The product never
  // sets it.
  bool transit_local_peers_for_testing = false;
  // How long a host waits, its listening socket open, for the guest to
  // answer the offer of a channel.
  std::chrono::milliseconds live_ack_timeout{30000};
  // Records longer than this are refused from the peer and not sent: room
  // for a large paste, while bounding what a peer can make us hold.
  size_t live_max_record = 32u << 20;
  // A channel with nothing heard for this long has been lost; each side
  // says something at least every third of it.
  std::chrono::milliseconds live_silence_limit{10000};
};

class Transfer;  // one running exchange; internal

// How a send ended: the peer acknowledged the text when `error` is empty.
struct SendOutcome {
  std::optional<Error> error;
};

// The one-shot result of a send: delivers exactly one outcome, then is closed.
// Dropping it without waiting abandons the exchange.
class SendResult {
 public:
  explicit SendResult(std::unique_ptr<Transfer> transfer);
  SendResult(SendResult&&) noexcept;
  SendResult& operator=(SendResult&&) noexcept;
  ~SendResult();

  // Blocks until the peer has acknowledged the text or the exchange failed.
  // std::nullopt when the result is closed without an outcome (also on any
  // call after the first).
  std::optional<SendOutcome> Wait();

 private:
  std::unique_ptr<Transfer> transfer_;
};

struct SendStarted {
  std::string code;  // "<nameplate>-<word>-<word>"
  SendResult result;
};

// Connects, has the server allocate a nameplate, makes the code and returns;
// key agreement, version exchange, the offer and the peer's answer go on in
// the background, watched by `stop` until the outcome is delivered.
Result<SendStarted> SendText(std::stop_token stop, std::string_view text,
                             const Config& config = Config{});

enum class IncomingKind { kText, kFile, kDirectory, kLive };

class LiveChannel;

// What the peer offered. A text has fully arrived and been acknowledged; a
// file or directory offer stays open until Reject() or destruction.
class Incoming {
 public:
  Incoming(IncomingKind kind, std::string text, uint64_t size,
           std::unique_ptr<Transfer> transfer, std::shared_ptr<LiveChannel> live = nullptr);
  Incoming(Incoming&&) noexcept;
  Incoming& operator=(Incoming&&) noexcept;
  ~Incoming();

  IncomingKind kind() const { return kind_; }
  // The text itself (bytes as sent), or the offered file's or directory's name.
  const std::string& text() const { return text_; }
  // Bytes in the text, file or directory.
  uint64_t size() const { return size_; }

 private:
  friend std::optional<Error> Reject(Incoming& incoming);
  friend std::shared_ptr<LiveChannel> TakeLive(Incoming& incoming);
  IncomingKind kind_;
  std::string text_;
  uint64_t size_;
  std::unique_ptr<Transfer> transfer_;  // only for an open file or directory offer
  std::shared_ptr<LiveChannel> live_;    // only for kLive, until taken
};

// Redeems `code` ("<decimal nameplate>-<words>"), runs the key agreement
// with the whole code as the password and waits for the peer's offer.
Result<Incoming> Receive(std::stop_token stop, std::string_view code,
                         const Config& config = Config{});

// Tells the peer that a file or directory offer is refused and ends the
// exchange; waits a few seconds at most. std::nullopt when the peer was told.
std::optional<Error> Reject(Incoming& incoming);

}  // namespace wormhole
