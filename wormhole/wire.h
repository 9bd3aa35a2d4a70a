// The messages on the wire, one struct each: what we send to the rendezvous
// server, what it sends us, and the encrypted application messages the two
// peers exchange through the mailbox. Everything parsed here comes from the
// network and is untrusted: parsers never throw and turn anything unexpected
// into an Error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "wormhole/error.h"

namespace wormhole {

// ---- client → server ----
struct BindMsg { std::string app_id, side, client_name, client_version; };
struct AllocateMsg {};
struct ClaimMsg { std::string nameplate; };
struct ReleaseMsg { std::string nameplate; };
struct OpenMsg { std::string mailbox; };
struct AddMsg { std::string phase, body; };  // body: raw bytes, sent as hex
struct CloseMsg { std::string mailbox, mood; };
using ClientMessage =
    std::variant<BindMsg, AllocateMsg, ClaimMsg, ReleaseMsg, OpenMsg, AddMsg, CloseMsg>;

// The JSON frame for `msg`, tagged with the given message id.
std::string EncodeClientMessage(const ClientMessage& msg, std::string_view id);

// ---- server → client ----
struct WelcomeMsg { std::string error; };  // non-empty when the server turns us away
struct AckMsg {};
struct AllocatedMsg { std::string nameplate; };
struct ClaimedMsg { std::string mailbox; };
struct ReleasedMsg {};
struct MailboxMsg { std::string side, phase, body; };  // body: raw bytes
struct ClosedMsg {};
struct ServerErrorMsg { std::string error; };
struct IgnoredMsg { std::string type; };  // pong, nameplates, or a type newer than us
using ServerMessage = std::variant<WelcomeMsg, AckMsg, AllocatedMsg, ClaimedMsg, ReleasedMsg,
                                   MailboxMsg, ClosedMsg, ServerErrorMsg, IgnoredMsg>;

Result<ServerMessage> ParseServerMessage(std::string_view frame);

// ---- peer ↔ peer (the plaintext inside a sealed phase message) ----
// {"pake_v1": hex} in the "pake" phase; returns the SPAKE2 message bytes.
std::string EncodePake(std::string_view spake_message);
Result<std::string> ParsePake(std::string_view body);

// The "version" phase: each side's capabilities. We announce the JSON
// object `app_versions` ("{}": none) and read back the peer's as JSON text
// ("{}" when it states none or not as an object).
std::string EncodeVersions(std::string_view app_versions = "{}");
Result<std::string> ParseVersions(std::string_view plaintext);

enum class OfferKind { kText, kFile, kDirectory };
struct OfferMsg {
  OfferKind kind = OfferKind::kText;
  std::string text;  // the message, or the file or directory name
  uint64_t size = 0;  // file size in bytes, or directory's total
};
struct AnswerMsg { bool text_ok = false; };
struct PeerErrorMsg { std::string error; };
struct OtherPeerMsg {};  // "transit" hints and keys we do not know: skipped
using PeerMessage = std::variant<OfferMsg, AnswerMsg, PeerErrorMsg, OtherPeerMsg>;

Result<PeerMessage> ParsePeerMessage(std::string_view plaintext);
std::string EncodeTextOffer(std::string_view text);
std::string EncodeTextAnswer();
std::string EncodePeerError(std::string_view error);

}  // namespace wormhole
