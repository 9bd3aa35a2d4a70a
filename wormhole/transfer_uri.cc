/*
 * Turns a transfer code and relay URL into a "wormhole-transfer:" link and reads such a link back
 * into a TransferLink. Parsing splits the raw text at "?", "&" and the first "=" before it
 * percent-decodes the pieces, so an escaped separator stays part of its value. Errors come back as
 * kInvalid results, and a link is returned only once the whole query has passed. Formatting drops
 * the "/v1" endpoint from a relay URL that ends in it; parsing appends it and has ParseRelayUrl
 * check the result.
 */
#include "wormhole/transfer_uri.h"

#include "wormhole/config.h"
#include "wormhole/rendezvous.h"
#include "wormhole/words.h"

namespace wormhole {
namespace {

constexpr std::string_view kScheme = "wormhole-transfer:";
constexpr std::string_view kEndpoint = "/v1";

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Escapes every byte but the unreserved ones, so that neither "?", "&",
// "=" nor "#" inside a value can change how the link reads.
std::string PercentEncode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because a negative char would make c >> 4 index before the start of kHex. The byte
  // 0x2F ("/") gives digits 2 and 15, hence "%2F".
  for (unsigned char c : s) {
    if (Unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<std::string> PercentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // "+" is copied as it stands too, not turned into a blank.
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Both digits must lie inside the string: "%4" at the end yields -1 and is refused, while in
    // "%41" the last digit sits at i + 2 = 2, below the size of 3.
    const int hi = i + 2 < s.size() ? HexDigit(s[i + 1]) : -1;
    const int lo = i + 2 < s.size() ? HexDigit(s[i + 2]) : -1;
    if (hi < 0 || lo < 0) return Error(ErrorKind::kInvalid, "bad percent-encoding");
    out += static_cast<char>(hi << 4 | lo);
    i += 2;
  }
  return out;
}

// The rendezvous value for a relay URL: the URL without its endpoint.
std::string RendezvousOf(std::string_view relay_url) {
  if (relay_url.size() > kEndpoint.size() &&
      relay_url.substr(relay_url.size() - kEndpoint.size()) == kEndpoint) {
    relay_url.remove_suffix(kEndpoint.size());
  }
  return std::string(relay_url);
}

// Folds only ASCII letters, so the result does not depend on the locale.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

bool IsTransferUri(std::string_view text) {
  return text.size() >= kScheme.size() && EqualsIgnoringCase(text.substr(0, kScheme.size()), kScheme);
}

Result<TransferLink> ParseTransferUri(std::string_view uri) {
  if (!IsTransferUri(uri)) return Error(ErrorKind::kInvalid, "not a wormhole-transfer link");
  std::string_view rest = uri.substr(kScheme.size());
  if (rest.substr(0, 2) == "//") return Error(ErrorKind::kInvalid, "a link has no host part");
  if (rest.find('#') != std::string_view::npos) return Error(ErrorKind::kInvalid, "a link has no fragment");
  const size_t question = rest.find('?');
  auto code = PercentDecode(rest.substr(0, question));
  if (!code.ok()) return code.error();
  if (code->empty()) return Error(ErrorKind::kInvalid, "no code");
  // Checked after decoding, so "%20" or "%0A" cannot bring in a blank or line break. The unsigned
  // type lets bytes from 0x80 up pass; as negative chars they would count as below ' '.
  for (unsigned char c : *code) {
    if (c <= ' ' || c == 0x7F) return Error(ErrorKind::kInvalid, "bad code");
  }
  if (!NameplateOf(*code).ok()) return Error(ErrorKind::kInvalid, "bad code");

  TransferLink link;
  link.code = std::move(code).value();
  bool seen_version = false, seen_rendezvous = false, seen_role = false;
  std::string_view query =
      question == std::string_view::npos ? std::string_view() : rest.substr(question + 1);
  while (!query.empty()) {
    const size_t amp = query.find('&');
    std::string_view field = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (field.empty()) continue;
    const size_t eq = field.find('=');
    auto name = PercentDecode(field.substr(0, eq));
    // A field without "=" has an empty value, so a bare "version" fails as an unsupported version.
    auto value = PercentDecode(eq == std::string_view::npos ? "" : field.substr(eq + 1));
    if (!name.ok()) return name.error();
    if (!value.ok()) return value.error();
    // Points at the flag of the matching field, so one test below catches repeats. Names match
    // case-sensitively, and null means unknown.
    bool* seen = *name == "version"      ? &seen_version
                 : *name == "rendezvous" ? &seen_rendezvous
                 : *name == "role"       ? &seen_role
                                         : nullptr;
    if (seen == nullptr) return Error(ErrorKind::kInvalid, "unknown field \"" + *name + "\"");
    if (*seen) return Error(ErrorKind::kInvalid, "repeated field \"" + *name + "\"");
    *seen = true;
    if (*name == "version") {
      if (*value != "0") {
        return Error(ErrorKind::kInvalid, "unsupported version \"" + *value + "\" (only 0 is known)");
      }
    } else if (*name == "role") {
      if (*value == "leader") {
        return Error(ErrorKind::kInvalid, "role=leader asks this side to send, which is not supported");
      }
      if (*value != "follower") return Error(ErrorKind::kInvalid, "unknown role \"" + *value + "\"");
    } else {
      std::string relay = *value;
      while (!relay.empty() && relay.back() == '/') relay.pop_back();
      relay += kEndpoint;
      auto parsed = ParseRelayUrl(relay);
      if (!parsed.ok()) return Error(ErrorKind::kInvalid, "bad rendezvous url: " + parsed.error().text());
      link.relay_url = std::move(relay);
    }
  }
  return link;
}

std::string FormatTransferUri(std::string_view code, std::string_view relay_url) {
  std::string uri(kScheme);
  uri += PercentEncode(code);
  // An empty or default relay is left out, which keeps the link down to scheme and code.
  if (!relay_url.empty() && relay_url != kDefaultRelayUrl) {
    uri += "?rendezvous=";
    uri += PercentEncode(RendezvousOf(relay_url));
  }
  return uri;
}

}  // namespace wormhole
