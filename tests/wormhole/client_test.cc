// The client against servers that misbehave: unreachable, silent, hostile
// or scripted to send malformed, out-of-order and damaged messages; and
// cancellation while connecting. Every case must end in a clean error.
#include "wormhole/client.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/wormhole/fake_server.h"
#include "tests/wormhole/test_util.h"
#include "wormhole/crypto.h"
#include "wormhole/rendezvous.h"

namespace wormhole {
namespace {

using wormhole_test::FakeServer;
using Frames = FakeServer::Frames;
using json = nlohmann::json;

// A TCP port that listens but never accepts: connections complete in the
// kernel and the WebSocket handshake then waits forever.
class SilentPort {
 public:
  // The address starts zeroed, so its port is 0 and bind lets the kernel choose a free one. No
  // number is fixed in advance, so test processes running side by side do not collide.
  SilentPort() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // Listening without a later accept is what makes the port silent: the kernel completes up to a
    // backlog's worth of TCP connections, but no code reads the handshake request or answers it.
    listen(fd_, 8);
    socklen_t len = sizeof addr;
    // Overwrites addr with the bound address, the only place the chosen port can be read. It
    // arrives in network byte order, hence ntohs before it goes into the URL as decimal.
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  // Closing the listener also drops the connections still queued on it, so the object must outlive
  // the client calls that are meant to hang.
  ~SilentPort() { close(fd_); }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/v1"; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A port nothing listens on.
std::string ClosedPortUrl() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding without listening is enough to obtain a port number from the kernel. Since listen is
  // never called, a connection attempt is refused at once instead of waiting.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  // The socket can go before the URL is built, because getsockname has already copied the port
  // into addr.
  close(fd);
  return "ws://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/v1";
}

// The timeout is stored as connect_timeout, the one limit these tests vary; the other Config
// fields keep their defaults.
Config At(const std::string& url, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  Config c;
  c.relay_url = url;
  c.connect_timeout = timeout;
  return c;
}

// The error of a send or receive, or none when it succeeded.
std::optional<Error> SendError(std::stop_token stop, const Config& config) {
  // Only the outcome of starting the send is looked at. On success the started send is a local
  // that is destroyed on return, so this suits only cases that expect an error.
  auto started = SendText(stop, "text", config);
  if (started.ok()) return std::nullopt;
  return started.error();
}
std::optional<Error> ReceiveError(std::stop_token stop, const std::string& code, const Config& config) {
  auto got = Receive(stop, code, config);
  if (got.ok()) return std::nullopt;
  return got.error();
}

constexpr ErrorKind kInvalid = ErrorKind::kInvalid, kUnreachable = ErrorKind::kUnreachable,
                    kLost = ErrorKind::kLost, kClosed = ErrorKind::kClosed, kRefused = ErrorKind::kRefused,
                    kProtocol = ErrorKind::kProtocol, kTooLarge = ErrorKind::kTooLarge;

TEST(ClientErrors, FailsCleanlyBeforeAnyExchange) {
  const std::string closed = ClosedPortUrl();
  // Must stay alive until the loop below is done: the rows copy its URL, not the listening socket
  // behind it.
  SilentPort silent;
  struct Row {
    const char* name;
    bool send;
    std::string code;
    Config config;
    ErrorKind kind;
    std::string error;  // "" → any text of "cannot reach server: "
  } rows[] = {
      {"nameplate not a number", false, "abc-purple-sausages", At(closed), kInvalid, "nameplate is not a number"},
      {"code without words", false, "12", At(closed), kInvalid, "code has no words"},
      {"send, nothing listening", true, "", At(closed), kUnreachable, "cannot reach server: connection refused"},
      {"receive, nothing listening", false, "4-a-b", At(closed), kUnreachable,
       "cannot reach server: connection refused"},
      {"send, server silent", true, "", At(silent.url(), std::chrono::milliseconds(200)), kUnreachable,
       "cannot reach server: timed out"},
      {"receive, server silent", false, "4-a-b", At(silent.url(), std::chrono::milliseconds(200)),
       kUnreachable, "cannot reach server: timed out"},
      {"not a ws url", true, "", At("http://127.0.0.1:1/v1"), kInvalid,
       "relay url must start with ws:// or wss://"},
      {"unknown host", false, "4-a-b", At("ws://no-such-host.invalid:4000/v1"), kUnreachable, ""},
  };
  // The two bad-code rows point at the closed port on purpose. Had the client connected before
  // checking the code, they would give kUnreachable instead of kInvalid.
  for (const auto& r : rows) {
    std::stop_source stop;
    std::optional<Error> error = r.send ? SendError(stop.get_token(), r.config)
                                        : ReceiveError(stop.get_token(), r.code, r.config);
    // An assertion, not an expectation, because the lines below dereference the optional. A
    // failure here ends the test, and later rows do not run.
    ASSERT_TRUE(error.has_value()) << r.name;
    EXPECT_EQ(error->kind(), r.kind) << r.name << ": " << ::testing::PrintToString(*error);
    if (r.error.empty()) {
      // rfind with start position 0 can match only at the beginning, so this is a prefix test. The
      // rest of the text is left open for the unknown host row.
      EXPECT_EQ(error->text().rfind("cannot reach server: ", 0), 0u) << r.name << ": " << error->text();
    } else {
      EXPECT_EQ(error->text(), r.error) << r.name;
    }
  }
}

TEST(ClientCancel, StopsWhileConnecting) {
  SilentPort silent;
  for (bool send : {true, false}) {
    std::stop_source stop;
    // The thread uses stop by reference. Being declared after it, the jthread is destroyed first
    // and joins, so stop outlives the request_stop call.
    std::jthread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      stop.request_stop();
    });
    // The 60 second limit is far above the 100 ms delay before the stop, so a client that ignored
    // the token would end with a timeout error and not with Cancelled().
    Config config = At(silent.url(), std::chrono::seconds(60));
    std::optional<Error> error = send ? SendError(stop.get_token(), config)
                                      : ReceiveError(stop.get_token(), "4-a-b", config);
    EXPECT_EQ(error, Cancelled()) << (send ? "send" : "receive");
  }
}

TEST(ClientCancel, AlreadyStoppedTokenFailsAtOnce) {
  FakeServer server([](FakeServer& s, const json& m) { return s.Default(m); });
  std::stop_source stop;
  // Requested before Receive is called, so the token is already stopped on entry. The server's
  // script only hands messages to Default and adds no failure of its own.
  stop.request_stop();
  EXPECT_EQ(ReceiveError(stop.get_token(), FakeServer::kCode, At(server.url())), Cancelled());
}

// A receive against a scripted server and sending peer.
struct HostileRow {
  // Rows fill these fields by position, so one that sets a late field must spell out those before
  // it: the oversized frame row repeats the default greeting just to reach timeout.
  const char* name;
  FakeServer::Respond respond;
  std::string error;  // "" → the text "hello" arrives
  ErrorKind kind = ErrorKind::kProtocol;  // the peer or server broke the protocol, unless the row says
  Frames greeting = {R"({"type":"welcome","welcome":{}})"};
  // How long the server may take to answer the claim.
  std::chrono::milliseconds timeout = std::chrono::seconds(5);
};

// Replaces the answer to one message, the client's own "pake" add, and leaves the rest to Default.
// The reply is a function because its frames are built from the server at that moment, not when
// the table is made.
FakeServer::Respond OnPake(std::function<Frames(FakeServer&)> reply) {
  return [reply](FakeServer& s, const json& m) {
    if (m.value("type", "") == "add" && m.value("phase", "") == "pake") return reply(s);
    return s.Default(m);
  };
}
// Answers each message of the given type with fixed frames. The rows that pass "-" name a type
// meant to match nothing, so Default handles the whole exchange.
FakeServer::Respond OnType(std::string type, Frames reply) {
  return [type, reply](FakeServer& s, const json& m) {
    return m.value("type", "") == type ? reply : s.Default(m);
  };
}
// Drops the last n bytes: Cut("abcdef", 2) gives "abcd". n must not exceed the length, since the
// unsigned subtraction would wrap and substr would then return the string whole.
std::string Cut(std::string s, size_t n) { return s.substr(0, s.size() - n); }

TEST(ClientHostile, ReceiveEndsCleanlyOnBadServerOrPeerInput) {
  // The padding alone is kMaxFrameBytes long and the JSON around it adds 23 bytes, so the frame is
  // over the limit while still being well-formed JSON.
  const std::string huge = R"({"type":"ack","pad":")" + std::string(kMaxFrameBytes, 'x') + "\"}";
  const HostileRow rows[] = {
      {"well-behaved", OnType("-", {}), ""},
      {"malformed json", OnType("claim", {"{oops"}), "malformed server message"},
      {"not an object", OnType("claim", {"[1,2]"}), "malformed server message"},
      {"message without body", OnType("claim", {R"({"type":"message","side":"x","phase":"0"})"}),
       "malformed server message"},
      {"welcome refuses", OnType("-", {}), "server refused: closed for maintenance", kRefused,
       {R"({"type":"welcome","welcome":{"error":"closed for maintenance"}})"}},
      {"server error", OnType("claim", {R"({"type":"error","error":"crowded","orig":{}})"}),
       "server error: crowded", kRefused},
      {"allocation sent to a receiver", OnType("claim", {R"({"type":"allocated","nameplate":"1"})"}),
       "unexpected server message"},
      {"mailbox message before claim", OnType("bind", {R"({"type":"message","side":"x","phase":"pake","body":""})"}),
       "unexpected server message"},
      {"closed unasked", OnType("claim", {R"({"type":"claimed","mailbox":"m"})", R"({"type":"closed"})"}),
       "server closed the mailbox", kClosed},
      {"disconnect", OnType("claim", {FakeServer::kDrop}), "connection to server lost", kLost},
      // 16 MiB in small fragments is slow to arrive under the sanitizers.
      {"oversized frame", OnType("claim", {huge}), "server message too large", kTooLarge,
       {R"({"type":"welcome","welcome":{}})"}, std::chrono::seconds(60)},
      {"unknown types and phases skipped",
       OnPake([](FakeServer& s) -> Frames {
         // A braced list is evaluated left to right, so the calls on s happen in the same order as
         // their frames are listed.
         return {R"({"type":"from-the-future"})", s.Mailbox("dilate-0", "x"), s.PeerPake(),
                 s.Version(), s.TextOffer("hello")};
       }),
       ""},
      {"version before pake is held back",
       OnPake([](FakeServer& s) -> Frames { return {s.Version(), s.PeerPake(), s.TextOffer("hello")}; }),
       ""},
      {"transit hints skipped",
       OnPake([](FakeServer& s) -> Frames {
         // The hint takes phase "0", so the offer is sealed by hand for phase "1".
         return {s.PeerPake(), s.Version(), s.Sealed("0", R"({"transit":{}})"),
                 s.Sealed("1", wormhole::EncodeTextOffer("hello"))};
       }),
       ""},
      {"malformed pake", OnPake([](FakeServer& s) -> Frames { return {s.Mailbox("pake", "{}")}; }),
       "malformed key exchange message"},
      {"pake not a point",
       OnPake([](FakeServer& s) -> Frames {
         // Unlike the row above, the message is properly encoded and only the key bytes inside are
         // bad, which is why the expected text says "bad" and not "malformed".
         return {s.Mailbox("pake", EncodePake("S" + std::string(32, '\xff')))};
       }),
       "bad key exchange message"},
      {"duplicate pake",
       OnPake([](FakeServer& s) -> Frames { return {s.PeerPake(), s.PeerPake()}; }),
       "unexpected key exchange message"},
      {"truncated version",
       OnPake([](FakeServer& s) -> Frames {
         // The cut is made on the sealed bytes before Mailbox wraps them, so the envelope stays
         // intact and the failure comes from decryption, not from parsing the server message.
         return {s.PeerPake(), s.Mailbox("version", Cut(s.SealedRaw("version", "{}"), 1))};
       }),
       "decrypt message failed"},
      {"truncated offer",
       OnPake([](FakeServer& s) -> Frames {
         return {s.PeerPake(), s.Version(),
                 s.Mailbox("0", Cut(s.SealedRaw("0", EncodeTextOffer("hello")), 5))};
       }),
       "decrypt message failed"},
      {"offer sealed for another phase",
       OnPake([](FakeServer& s) -> Frames {
         // Sealed for phase "1" but delivered as phase "0": the bytes are undamaged, and
         // decryption must fail because the phase is part of what the seal depends on.
         return {s.PeerPake(), s.Version(), s.Mailbox("0", s.SealedRaw("1", EncodeTextOffer("x")))};
       }),
       "decrypt message failed"},
      {"repeated phase",
       OnPake([](FakeServer& s) -> Frames {
         return {s.PeerPake(), s.Version(), s.Sealed("0", R"({"transit":{}})"), s.TextOffer("x")};
       }),
       "unexpected peer message"},
      {"answer instead of offer",
       OnPake([](FakeServer& s) -> Frames {
         return {s.PeerPake(), s.Version(), s.Sealed("0", EncodeTextAnswer())};
       }),
       "unexpected peer message"},
      {"peer error", OnPake([](FakeServer& s) -> Frames {
         return {s.PeerPake(), s.Version(), s.Sealed("0", EncodePeerError("nope"))};
       }),
       "peer error: nope", kRefused},
      {"peer json garbage", OnPake([](FakeServer& s) -> Frames {
         // Sealed correctly, so it decrypts; the error has to come from parsing the plaintext.
         return {s.PeerPake(), s.Version(), s.Sealed("0", "not json")};
       }),
       "malformed peer message"},
      {"version not json", OnPake([](FakeServer& s) -> Frames {
         return {s.PeerPake(), s.Sealed("version", "[")};
       }),
       "malformed version message"},
      {"disconnect after the key", OnPake([](FakeServer& s) -> Frames {
         return {s.PeerPake(), s.Version(), FakeServer::kDrop};
       }),
       "connection to server lost", kLost},
  };
  for (const auto& r : rows) {
    // A new server for each row, so no mailbox or key state carries over from the row before.
    FakeServer server(r.respond, r.greeting);
    std::stop_source stop;
    auto got = Receive(stop.get_token(), FakeServer::kCode, At(server.url(), r.timeout));
    if (r.error.empty()) {
      ASSERT_TRUE(got.ok()) << r.name << ": " << got.error().text();
      EXPECT_EQ(got->kind(), IncomingKind::kText) << r.name;
      EXPECT_EQ(got->text(), "hello") << r.name;
    } else {
      // Must hold before error() is read below; a receive that wrongly succeeded has no error to
      // compare.
      ASSERT_FALSE(got.ok()) << r.name;
      EXPECT_EQ(got.error(), Error(r.kind, r.error)) << r.name;
    }
  }
}

TEST(ClientHostile, SendEndsCleanlyOnBadAllocation) {
  struct Row {
    const char* name;
    Frames reply;
    Error error;
  } rows[] = {
      {"nameplate not a number", {R"({"type":"allocated","nameplate":"x1"})"},
       Error(kProtocol, "server gave a bad nameplate")},
      {"nameplate missing", {R"({"type":"allocated"})"}, Error(kProtocol, "malformed server message")},
      {"disconnect", {FakeServer::kDrop}, Error(kLost, "connection to server lost")},
      {"claimed before allocated", {R"({"type":"claimed","mailbox":"m"})"},
       Error(kProtocol, "unexpected server message")},
  };
  for (const auto& r : rows) {
    // Only the reply to "allocate" is scripted, the step where a sender is given its nameplate.
    // The claimed row sends a valid frame that is wrong only in its order.
    FakeServer server(OnType("allocate", r.reply));
    std::stop_source stop;
    // An empty optional never equals an Error, so a send that starts successfully fails the row
    // too.
    EXPECT_EQ(SendError(stop.get_token(), At(server.url())), r.error) << r.name;
  }
}

TEST(ClientHostile, FileOfferFromScriptedPeerIsHeldUntilRejected) {
  FakeServer server(OnPake([](FakeServer& s) -> Frames {
    return {s.PeerPake(), s.Version(),
            s.Sealed("0", R"({"offer":{"file":{"filename":"a.bin","filesize":12}}})")};
  }));
  std::stop_source stop;
  // Receive succeeds on the offer alone: the script sends no file data, and the 12 checked below
  // is just the announced size.
  auto got = Receive(stop.get_token(), FakeServer::kCode, At(server.url()));
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(got->kind(), IncomingKind::kFile);
  EXPECT_EQ(got->text(), "a.bin");
  EXPECT_EQ(got->size(), 12u);
  // nullopt means the rejection went through. It uses up the held offer, so the second call on the
  // same object reports kInvalid.
  EXPECT_EQ(Reject(*got), std::nullopt);
  auto again = Reject(*got);
  EXPECT_EQ(again, Error(kInvalid, "nothing to reject"));
}

}  // namespace
}  // namespace wormhole
