// Links of the "wormhole-transfer:" URI scheme, which carry a wormhole code
// to a program that handles the scheme, or to a phone as a QR code:
//   wormhole-transfer:<code>[?version=0][&rendezvous=<url>][&role=follower]
// The code and the field values are percent-encoded. `rendezvous` names the
// server without its "/v1" endpoint, which the client adds.
#pragma once

#include <string>
#include <string_view>

#include "wormhole/error.h"

namespace wormhole {

struct TransferLink {
  std::string code;
  // The rendezvous server the link names, as a relay URL with its endpoint
  // ("wss://host:port/v1"); "" when it names none, and the receiving
  // program then uses the server it is set to.
  std::string relay_url;
};

// True when `text` starts with "wormhole-transfer:" (the scheme's letter
// case ignored), so that it is meant as such a link.
bool IsTransferUri(std::string_view text);

// Reads a link of version 0 whose role is "follower" (the default): this
// side receives. A link for another version, for the leader role, with a
// field the scheme does not define, a repeated field, a bad percent-escape,
// no code, a code that is no wormhole code or an unusable rendezvous URL is
// refused with a short cause ("role=leader asks this side to send, which is
// not supported").
Result<TransferLink> ParseTransferUri(std::string_view uri);

// The link that gives `code` to a receiver of the relay `relay_url`: the
// rendezvous field appears only when that relay is not the default one.
std::string FormatTransferUri(std::string_view code, std::string_view relay_url);

}  // namespace wormhole
