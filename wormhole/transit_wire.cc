/*
 * Turns hints, handshake lines and records into bytes and back, without touching a socket. Hints
 * from the peer's JSON and relay settings typed as text both pass through EndpointOf, which checks
 * form only; whether a peer may have such an address is for CanBeAPeer, which the caller must ask
 * separately. The handshake lines, the relay token and the record keys are all derived from the
 * transit key under different purpose strings. RecordSealer and RecordOpener each count records,
 * so both ends must handle the same records in the same order, and one bad record stops the opener
 * for good.
 */
#include "wormhole/transit_wire.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <nlohmann/json.hpp>

#include "wormhole/crypto.h"

namespace wormhole {
namespace {

using nlohmann::json;

constexpr char kDirect[] = "direct-tcp-v1";
constexpr char kRelay[] = "relay-v1";
// Hostnames longer than DNS allows are no hint at all.
constexpr size_t kMaxHostname = 253;

json EndpointJson(const TransitEndpoint& e) {
  return json{{"type", kDirect}, {"hostname", e.host}, {"port", e.port}, {"priority", 0.0}};
}

// {hostname, port} with a usable host and a port in range, or nullopt.
std::optional<TransitEndpoint> EndpointOf(const json& hint) {
  if (!hint.is_object()) return std::nullopt;
  auto host = hint.find("hostname");
  auto port = hint.find("port");
  // A port that is negative, has a fraction or is given as a string is refused here, which makes
  // the get<uint64_t>() below exact.
  if (host == hint.end() || !host->is_string() || port == hint.end() ||
      !port->is_number_unsigned()) {
    return std::nullopt;
  }
  const auto& name = host->get_ref<const std::string&>();
  uint64_t number = port->get<uint64_t>();
  // The range is tested on the 64-bit value, before the cast: 65537 would otherwise turn into port
  // 1.
  if (name.empty() || name.size() > kMaxHostname || number == 0 || number > 65535) {
    return std::nullopt;
  }
  // A name with control characters or blanks is not one a resolver takes.
  for (unsigned char c : name) {
    if (c <= ' ' || c == 0x7f) return std::nullopt;
  }
  return TransitEndpoint{name, static_cast<uint16_t>(number)};
}

bool IsType(const json& hint, const char* type) {
  auto it = hint.find("type");
  return it != hint.end() && it->is_string() && it->get_ref<const std::string&>() == type;
}

void AddEndpoint(std::vector<TransitEndpoint>& to, std::optional<TransitEndpoint> e, size_t& total) {
  // Direct and relay hints share one limit, and the earlier ones in the message win. An unusable
  // hint takes no place.
  if (!e || total >= kMaxTransitHints) return;
  ++total;
  to.push_back(std::move(*e));
}

std::string Nonce(uint64_t n) {
  std::string nonce(24, '\0');
  // The counter fills the last 8 of the 24 bytes, highest byte first: for 258, nonce[22] is 1 and
  // nonce[23] is 2.
  for (int i = 0; i < 8; ++i) nonce[23 - i] = static_cast<char>(n >> (8 * i));
  return nonce;
}

std::string RecordKey(std::string_view transit_key, bool sender_side) {
  // Each direction has its own key. Both sides count their own nonces, so under a shared key the
  // same nonce would serve for two different records.
  return DeriveKey(transit_key,
                   sender_side ? "transit_record_sender_key" : "transit_record_receiver_key");
}

bool IPv4CanBeAPeer(const unsigned char a[4]) {
  // Private ranges such as 10.x and 192.168.x pass, since peers on one network meet there.
  if (a[0] == 0 || a[0] == 127) return false;    // this network, loopback
  if (a[0] == 169 && a[1] == 254) return false;  // link-local
  return a[0] < 224 || a[0] > 239;               // multicast
}

}  // namespace

bool CanBeAPeer(std::string_view host) {
  std::string h(host);
  // A trailing dot only marks a name as fully qualified; without this step "localhost." would pass
  // as an ordinary name.
  if (!h.empty() && h.back() == '.') h.pop_back();
  std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return std::tolower(c); });
  if (h == "localhost" || (h.size() > 10 && h.ends_with(".localhost"))) return false;
  unsigned char v4[4];
  // inet_pton takes only the full dotted form. A short one like "127.1" counts as a name here, so
  // the address it resolves to must be checked as well, as OnResolved does.
  if (inet_pton(AF_INET, h.c_str(), v4) == 1) return IPv4CanBeAPeer(v4);
  // A zone ("fe80::1%eth0") names a link, which only a link-local address has.
  const std::string literal = h.substr(0, h.find('%'));
  unsigned char v6[16];
  // Anything that is no address literal passes as a name, unless it contains a '%'.
  if (inet_pton(AF_INET6, literal.c_str(), v6) != 1) return h.find('%') == std::string::npos;
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::equal(v6, v6 + 12, kMapped)) return IPv4CanBeAPeer(v6 + 12);
  if (std::all_of(v6, v6 + 15, [](unsigned char b) { return b == 0; }) && v6[15] <= 1) {
    return false;  // "::" and "::1"
  }
  // The mask keeps the top two bits of the second byte: febf:: is still link-local, fec0:: is not.
  if (v6[0] == 0xfe && (v6[1] & 0xc0) == 0x80) return false;  // fe80::/10
  return v6[0] != 0xff;                                       // multicast
}

std::string EncodeTransitMessage(const TransitHints& ours) {
  json hints = json::array();
  for (const auto& e : ours.direct) hints.push_back(EndpointJson(e));
  for (const auto& e : ours.relays) {
    // Each relay gets a hint of its own, whose inner list holds a single endpoint.
    hints.push_back(json{{"type", kRelay}, {"hints", json::array({EndpointJson(e)})}});
  }
  json abilities = json::array({json{{"type", kDirect}}, json{{"type", kRelay}}});
  return json{{"transit", {{"abilities-v1", abilities}, {"hints-v1", hints}}}}.dump();
}

std::optional<TransitHints> ParseTransitHints(std::string_view plaintext) {
  json j = json::parse(plaintext.begin(), plaintext.end(), nullptr, /*allow_exceptions=*/false);
  // nullopt means this is no transit message at all; one that is, but has no usable hints, gives
  // an empty TransitHints instead.
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto transit = j.find("transit");
  if (transit == j.end()) return std::nullopt;
  TransitHints out;
  if (!transit->is_object()) return out;
  auto hints = transit->find("hints-v1");
  if (hints == transit->end() || !hints->is_array()) return out;
  size_t total = 0;
  for (const json& hint : *hints) {
    if (!hint.is_object()) continue;
    if (IsType(hint, kDirect)) {
      AddEndpoint(out.direct, EndpointOf(hint), total);
    } else if (IsType(hint, kRelay)) {
      auto inner = hint.find("hints");
      if (inner == hint.end() || !inner->is_array()) continue;
      for (const json& h : *inner) {
        // A relay reached through Tor is of no use to us.
        if (h.is_object() && (!h.contains("type") || IsType(h, kDirect))) {
          AddEndpoint(out.relays, EndpointOf(h), total);
        }
      }
    }
  }
  return out;
}

Result<TransitEndpoint> ParseTransitHelper(std::string_view helper) {
  const Error bad(ErrorKind::kInvalid, "transit relay must look like tcp:HOST:PORT");
  if (helper.substr(0, 4) != "tcp:") return bad;
  std::string_view rest = helper.substr(4);
  // The last colon splits host from port, so the colons of an IPv6 address stay in the host:
  // "tcp:[::1]:4001" gives "[::1]" and "4001", and the brackets come off below.
  size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return bad;
  std::string_view host = rest.substr(0, colon), port = rest.substr(colon + 1);
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return bad;
    host = host.substr(1, host.size() - 2);
  }
  unsigned number = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  // from_chars stops at the first character that is no digit, so the end must be compared too:
  // "4001x" is refused.
  if (ec != std::errc() || end != port.data() + port.size() || number == 0 || number > 65535) {
    return bad;
  }
  // Going through EndpointOf applies the same hostname rules as for a peer's hint. `number` must
  // stay unsigned, since a signed value would fail its port check.
  json probe = {{"hostname", std::string(host)}, {"port", number}};
  auto endpoint = EndpointOf(probe);
  if (!endpoint) return bad;
  return *endpoint;
}

std::string TransitKey(std::string_view wormhole_key, std::string_view app_id) {
  return DeriveKey(wormhole_key, std::string(app_id) + "/transit-key");
}

std::string SenderHandshake(std::string_view transit_key) {
  // The line shows a value derived from the key, not the key itself. Its length is fixed, which
  // lets the other side read exactly one line.
  return "transit sender " + ToHex(DeriveKey(transit_key, "transit_sender")) + " ready\n\n";
}

std::string ReceiverHandshake(std::string_view transit_key) {
  return "transit receiver " + ToHex(DeriveKey(transit_key, "transit_receiver")) + " ready\n\n";
}

std::string RelayHandshake(std::string_view transit_key, std::string_view side) {
  // Both peers derive the same token, by which a relay can pair them without learning the transit
  // key.
  return "please relay " + ToHex(DeriveKey(transit_key, "transit_relay_token")) + " for side " +
         std::string(side) + "\n";
}

RecordSealer::RecordSealer(std::string_view transit_key, bool sender)
    : key_(RecordKey(transit_key, sender)) {}

RecordSealer::~RecordSealer() { Wipe(key_); }

std::string RecordSealer::Seal(std::string_view record) {
  // The counter moves on with each call, so sealed records must be sent in the order they were
  // sealed, with none left out.
  std::string sealed = SealWithNonce(key_, Nonce(next_++), record);
  std::string frame(kRecordHeader, '\0');
  const size_t n = sealed.size();
  // The length goes in front, highest byte first, and counts the sealed bytes without the header:
  // 300 becomes 00 00 01 2c.
  for (int i = 0; i < 4; ++i) frame[3 - i] = static_cast<char>(n >> (8 * i));
  frame += sealed;
  return frame;
}

RecordOpener::RecordOpener(std::string_view transit_key, bool sender, size_t max_record)
    // We open what the other role sealed.
    : key_(RecordKey(transit_key, !sender)), max_record_(max_record) {}

RecordOpener::~RecordOpener() { Wipe(key_); }

void RecordOpener::Feed(std::string_view bytes) {
  if (broken_) return;
  // Compact once the consumed prefix outweighs what is still needed.
  if (start_ > 0 && start_ >= buffer_.size() / 2) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(bytes);
}

std::optional<Result<std::string>> RecordOpener::Next() {
  if (broken_) return Result<std::string>(*broken_);
  if (buffered() < kRecordHeader) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(buffer_.data() + start_);
  const uint64_t length = uint64_t{p[0]} << 24 | uint64_t{p[1]} << 16 | uint64_t{p[2]} << 8 | p[3];
  // The lower bound is tested first because the subtraction is unsigned and would wrap.
  // max_record_ limits the plaintext, and the check comes before the body is awaited, so an
  // oversized length is refused from the header alone.
  if (length < kRecordOverhead || length - kRecordOverhead > max_record_) {
    broken_ = length < kRecordOverhead ? Error(ErrorKind::kProtocol, "transit record too short")
                                      : Error(ErrorKind::kTooLarge, "transit record too large");
    return Result<std::string>(*broken_);
  }
  if (buffered() < kRecordHeader + length) return std::nullopt;
  std::string_view sealed(buffer_.data() + start_ + kRecordHeader, length);
  // Only the offset moves; `sealed` points into buffer_, which must stay unchanged until Open is
  // done.
  start_ += kRecordHeader + length;
  // A repeated, skipped or swapped record is refused here, before any decryption.
  if (sealed.substr(0, 24) != Nonce(next_)) {
    broken_ = Error(ErrorKind::kProtocol, "transit record out of order");
    return Result<std::string>(*broken_);
  }
  auto plain = Open(key_, sealed);
  if (!plain.ok()) {
    broken_ = plain.error();
    return Result<std::string>(*broken_);
  }
  ++next_;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  return plain;
}

}  // namespace wormhole
