/*
 * Turns message structs into JSON text and JSON text back into structs, keeping no state between
 * calls. Incoming text goes through ParseObject, which checks nesting, parses without exceptions
 * and insists on an object; the lookup helpers then pick out fields by type, and the parsers copy
 * what they need into the returned value. Outgoing JSON leaves through Dump. Raw byte payloads
 * travel as hex, since JSON strings hold text.
 */
#include "wormhole/wire.h"

#include <nlohmann/json.hpp>

#include "wormhole/crypto.h"

namespace wormhole {
namespace {

using nlohmann::json;

// Deeper nesting than any real message has is refused before parsing, so a
// hostile frame cannot make the parser or the destructor recurse deeply.
constexpr int kMaxDepth = 32;

// Brackets inside strings do not count, and matching closers to openers is left to the parser. 32
// nested arrays pass; the 33rd opening bracket returns false.
bool WithinDepth(std::string_view text) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      // The character after a backslash is skipped, so an escaped quote does not end the string
      // and a bracket behind it is still text.
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > kMaxDepth) return false;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return true;
}

// The object in `text`, or an error; never throws.
Result<json> ParseObject(std::string_view text, const char* what) {
  std::string bad = std::string("malformed ") + what;
  if (!WithinDepth(text)) return Error(ErrorKind::kProtocol, bad);
  json j = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  // With exceptions off, a syntax error comes back as a discarded value, so it has to be tested
  // for. Valid JSON that is no object, such as [1] or 5, is refused too.
  if (j.is_discarded() || !j.is_object()) return Error(ErrorKind::kProtocol, bad);
  return j;
}

// The string at `key`, or nullptr when absent or of another type.
const std::string* StringAt(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

// Like StringAt, returns a pointer into `obj`, valid only while that json lives; copy from it
// before the parsed document goes away.
const json* ObjectAt(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_object()) return nullptr;
  return &*it;
}

// Gives 0 when the number is absent, negative, fractional or written as a string, so a caller
// cannot tell a missing size from a real 0.
uint64_t SizeAt(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number_unsigned()) return 0;
  return it->get<uint64_t>();
}

// Peer text may hold bytes that are not UTF-8; they go out as U+FFFD rather
// than failing the whole transfer.
std::string Dump(const json& j) {
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Visitor that writes into the caller's object through the reference. std::visit needs an overload
// for every ClientMessage alternative, so a new message type does not compile until it is handled
// here.
struct ClientEncoder {
  json& j;
  void operator()(const BindMsg& m) {
    j["type"] = "bind";
    j["appid"] = m.app_id;
    j["side"] = m.side;
    if (!m.client_name.empty()) {
      j["client_version"] = json::array({m.client_name, m.client_version});
    }
  }
  void operator()(const AllocateMsg&) { j["type"] = "allocate"; }
  void operator()(const ClaimMsg& m) {
    j["type"] = "claim";
    j["nameplate"] = m.nameplate;
  }
  void operator()(const ReleaseMsg& m) {
    j["type"] = "release";
    j["nameplate"] = m.nameplate;
  }
  void operator()(const OpenMsg& m) {
    j["type"] = "open";
    j["mailbox"] = m.mailbox;
  }
  void operator()(const AddMsg& m) {
    j["type"] = "add";
    j["phase"] = m.phase;
    j["body"] = ToHex(m.body);
  }
  void operator()(const CloseMsg& m) {
    j["type"] = "close";
    j["mailbox"] = m.mailbox;
    j["mood"] = m.mood;
  }
};

}  // namespace

std::string EncodeClientMessage(const ClientMessage& msg, std::string_view id) {
  json j = json::object();
  std::visit(ClientEncoder{j}, msg);
  j["id"] = std::string(id);
  return Dump(j);
}

Result<ServerMessage> ParseServerMessage(std::string_view frame) {
  auto parsed = ParseObject(frame, "server message");
  if (!parsed.ok()) return parsed.error();
  const json& j = *parsed;
  const std::string* type = StringAt(j, "type");
  if (type == nullptr) return Error(ErrorKind::kProtocol, "malformed server message");
  auto need = [&](const char* key) -> const std::string* { return StringAt(j, key); };
  const Error bad(ErrorKind::kProtocol, "malformed server message");

  if (*type == "welcome") {
    const json* w = ObjectAt(j, "welcome");
    if (w == nullptr) return bad;
    const std::string* err = StringAt(*w, "error");
    return ServerMessage(WelcomeMsg{err ? *err : ""});
  }
  if (*type == "ack") return ServerMessage(AckMsg{});
  if (*type == "allocated") {
    const std::string* np = need("nameplate");
    if (np == nullptr) return bad;
    return ServerMessage(AllocatedMsg{*np});
  }
  if (*type == "claimed") {
    const std::string* mb = need("mailbox");
    if (mb == nullptr) return bad;
    return ServerMessage(ClaimedMsg{*mb});
  }
  if (*type == "released") return ServerMessage(ReleasedMsg{});
  if (*type == "closed") return ServerMessage(ClosedMsg{});
  if (*type == "message") {
    const std::string *side = need("side"), *phase = need("phase"), *body = need("body");
    if (side == nullptr || phase == nullptr || body == nullptr) return bad;
    auto raw = FromHex(*body);
    if (!raw.ok()) return bad;
    return ServerMessage(MailboxMsg{*side, *phase, std::move(raw).value()});
  }
  if (*type == "error") {
    const std::string* err = need("error");
    return ServerMessage(ServerErrorMsg{err ? *err : "unknown"});
  }
  // A type not handled above is no failure: it comes back by name so that the caller can pass over
  // it.
  return ServerMessage(IgnoredMsg{*type});
}

std::string EncodePake(std::string_view spake_message) {
  return Dump(json{{"pake_v1", ToHex(spake_message)}});
}

Result<std::string> ParsePake(std::string_view body) {
  auto parsed = ParseObject(body, "key exchange message");
  if (!parsed.ok()) return parsed.error();
  const std::string* hex = StringAt(*parsed, "pake_v1");
  if (hex == nullptr) return Error(ErrorKind::kProtocol, "malformed key exchange message");
  auto raw = FromHex(*hex);
  if (!raw.ok()) return Error(ErrorKind::kProtocol, "malformed key exchange message");
  return raw;
}

std::string EncodeVersions(std::string_view app_versions) {
  // Text that is not a JSON object is replaced by {} without telling the caller, so the peer gets
  // an object in any case.
  json ours = json::parse(app_versions.begin(), app_versions.end(), nullptr, false);
  if (ours.is_discarded() || !ours.is_object()) ours = json::object();
  return Dump(json{{"app_versions", ours}});
}

Result<std::string> ParseVersions(std::string_view plaintext) {
  auto parsed = ParseObject(plaintext, "version message");
  if (!parsed.ok()) return parsed.error();
  const json* theirs = ObjectAt(*parsed, "app_versions");
  // The peer's object is serialised again, so the text can differ from what was sent: {"b": 1,
  // "a": 2} comes back as {"a":2,"b":1}, since nlohmann::json sorts keys.
  return theirs ? Dump(*theirs) : std::string("{}");
}

Result<PeerMessage> ParsePeerMessage(std::string_view plaintext) {
  auto parsed = ParseObject(plaintext, "peer message");
  if (!parsed.ok()) return parsed.error();
  const json& j = *parsed;
  const Error bad(ErrorKind::kProtocol, "malformed peer message");

  // The order of these checks is the precedence: a message with both "error" and "offer" is an
  // error, whatever the offer holds.
  if (auto it = j.find("error"); it != j.end()) {
    return PeerMessage(PeerErrorMsg{it->is_string() ? it->get<std::string>() : Dump(*it)});
  }
  if (j.contains("offer")) {
    const json* offer = ObjectAt(j, "offer");
    if (offer == nullptr) return bad;
    if (const std::string* text = StringAt(*offer, "message")) {
      return PeerMessage(OfferMsg{OfferKind::kText, *text, text->size()});
    }
    if (const json* file = ObjectAt(*offer, "file")) {
      const std::string* name = StringAt(*file, "filename");
      return PeerMessage(OfferMsg{OfferKind::kFile, name ? *name : "", SizeAt(*file, "filesize")});
    }
    if (const json* dir = ObjectAt(*offer, "directory")) {
      const std::string* name = StringAt(*dir, "dirname");
      return PeerMessage(
          OfferMsg{OfferKind::kDirectory, name ? *name : "", SizeAt(*dir, "numbytes")});
    }
    // An offer of a kind not handled here is an error, unlike an unknown top-level key, which ends
    // as OtherPeerMsg.
    return Error(ErrorKind::kProtocol, "unknown offer");
  }
  if (j.contains("answer")) {
    const json* answer = ObjectAt(j, "answer");
    if (answer == nullptr) return bad;
    const std::string* ack = StringAt(*answer, "message_ack");
    // Only the exact string "ok" counts; another value, or an answer without "message_ack", gives
    // false.
    return PeerMessage(AnswerMsg{ack != nullptr && *ack == "ok"});
  }
  return PeerMessage(OtherPeerMsg{});
}

std::string EncodeTextOffer(std::string_view text) {
  // The doubled inner braces make an object; with single ones nlohmann::json would take the pair
  // as a two-string array.
  return Dump(json{{"offer", {{"message", std::string(text)}}}});
}

std::string EncodeTextAnswer() { return Dump(json{{"answer", {{"message_ack", "ok"}}}}); }

std::string EncodePeerError(std::string_view error) {
  return Dump(json{{"error", std::string(error)}});
}

}  // namespace wormhole
