// What a transit connection says, without the sockets: the hints the two
// sides trade through the mailbox, the handshake lines, and the sealed
// records that follow. Everything parsed here comes from the network and is
// untrusted: parsers never throw and turn anything unexpected into an Error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wormhole/error.h"

namespace wormhole {

// ---- hints, inside a peer message {"transit": {...}} ----
struct TransitEndpoint {
  std::string host;
  uint16_t port = 0;
  bool operator==(const TransitEndpoint&) const = default;
};
struct TransitHints {
  std::vector<TransitEndpoint> direct;  // "direct-tcp-v1": where this side listens
  std::vector<TransitEndpoint> relays;  // "relay-v1": relays this side will use
  bool operator==(const TransitHints&) const = default;
};

// A peer may name no more endpoints than this; the rest are dropped.
inline constexpr size_t kMaxTransitHints = 32;

// Whether `host` (a name, an IPv4 or IPv6 literal, an IPv6 one with a zone)
// can be another machine: not loopback ("localhost" and names under it
// included), link-local, multicast or unspecified (0.0.0.0/8, "::"), the
// IPv4 forms also inside an IPv4-mapped IPv6 address. A peer's hints name
// only such hosts, and what a name resolves to is checked again: anything
// else would turn a hint into a way to reach this machine's own services.
bool CanBeAPeer(std::string_view host);

// {"transit":{"abilities-v1":[direct, relay],"hints-v1":[...]}}
std::string EncodeTransitMessage(const TransitHints& ours);
// The hints of a peer message that carries a "transit" key; nullopt when it
// carries none. Hints of kinds we cannot use, and malformed ones, are skipped.
std::optional<TransitHints> ParseTransitHints(std::string_view plaintext);
// "tcp:HOST:PORT" (the form of --transit-helper); the host may be an IPv6
// literal in brackets.
Result<TransitEndpoint> ParseTransitHelper(std::string_view helper);

// ---- handshakes ----
// The key both sides derive from the wormhole key for transit.
std::string TransitKey(std::string_view wormhole_key, std::string_view app_id);
// "transit sender HEX ready\n\n" / "transit receiver HEX ready\n\n".
std::string SenderHandshake(std::string_view transit_key);
std::string ReceiverHandshake(std::string_view transit_key);
// "please relay HEX for side SIDE\n"; the relay answers "ok\n".
std::string RelayHandshake(std::string_view transit_key, std::string_view side);
inline constexpr char kRelayOk[] = "ok\n";
inline constexpr char kGo[] = "go\n";

// ---- records: 4-byte big-endian length, then nonce || secretbox ----
inline constexpr size_t kRecordHeader = 4;
inline constexpr size_t kRecordOverhead = 24 + 16;  // nonce and MAC

// Seals this side's records in order; the nonce is the record's number.
class RecordSealer {
 public:
  // `sender`: whether this side has the transit sender's role.
  RecordSealer(std::string_view transit_key, bool sender);
  ~RecordSealer();
  // The whole frame, length prefix included.
  std::string Seal(std::string_view record);

 private:
  std::string key_;
  uint64_t next_ = 0;
};

// Cuts the peer's byte stream into records and opens them. Refuses a record
// longer than `max_record` before reading it, a damaged one, and one whose
// nonce is not the next number: the peer's records arrive whole and in
// order, or the connection is of no further use.
class RecordOpener {
 public:
  RecordOpener(std::string_view transit_key, bool sender, size_t max_record);
  ~RecordOpener();
  // Appends bytes from the wire.
  void Feed(std::string_view bytes);
  // The next whole record; nullopt when more bytes are needed; an Error
  // when the stream is broken (every later call returns it again).
  std::optional<Result<std::string>> Next();
  // Bytes held that do not yet make a record.
  size_t buffered() const { return buffer_.size() - start_; }

 private:
  std::string key_;
  size_t max_record_;
  std::string buffer_;
  size_t start_ = 0;
  uint64_t next_ = 0;
  std::optional<Error> broken_;
};

}  // namespace wormhole
