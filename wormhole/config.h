// The client's settings, shared by the text calls (client.h) and live
// channels (live.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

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

  // Tests only: called on the I/O thread when the server hands back our own
  // key-exchange message. It sends that after all the mailbox held before,
  // so from then on only a peer yet to come can move the exchange on.
  std::function<void()> on_pake_echoed_for_testing;
};

}  // namespace wormhole
