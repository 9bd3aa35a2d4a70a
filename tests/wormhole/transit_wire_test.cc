// The transit layer's wire forms: the hints a peer names (untrusted), the
// relay setting, and the record stream (framing, order, damage, size).
#include "wormhole/transit_wire.h"

#include <gtest/gtest.h>

namespace wormhole {
namespace {

// Checks both directions of the hints message: what we encode must parse back to an equal value,
// and a message in another client's form must yield the endpoints we can use, the rest being
// passed over.
TEST(TransitHints, RoundTripAndTheReferenceForm) {
  TransitHints ours{{{"10.0.0.2", 40123}, {"127.0.0.1", 40123}}, {{"relay.example", 4001}}};
  EXPECT_EQ(ParseTransitHints(EncodeTransitMessage(ours)), ours);
  // As the reference client writes them, with priorities and a Tor hint.
  auto theirs = ParseTransitHints(R"({"transit":{"abilities-v1":[{"type":"direct-tcp-v1"}],
    "hints-v1":[{"type":"direct-tcp-v1","priority":0.0,"hostname":"192.168.1.5","port":5555},
                {"type":"tor-tcp-v1","hostname":"abc.onion","port":80},
                {"type":"relay-v1","hints":[{"type":"direct-tcp-v1","priority":2.0,
                  "hostname":"transit.example","port":4001},{"type":"tor-tcp-v1",
                  "hostname":"r.onion","port":1}]}]}})");
  ASSERT_TRUE(theirs.has_value());
  // Exactly one endpoint is expected in each list. The tor-tcp-v1 entries are dropped both at the
  // top level and inside the relay's own list, and neither drop costs the usable hint beside it.
  EXPECT_EQ(theirs->direct, (std::vector<TransitEndpoint>{{"192.168.1.5", 5555}}));
  EXPECT_EQ(theirs->relays, (std::vector<TransitEndpoint>{{"transit.example", 4001}}));
}

// Two outcomes are kept apart: nullopt when the message is not a transit message at all, and a
// value with empty lists when it is one but none of its hints can be used.
TEST(TransitHints, HostileHintsAreSkipped) {
  EXPECT_EQ(ParseTransitHints(R"({"offer":{}})"), std::nullopt);
  EXPECT_EQ(ParseTransitHints("not json"), std::nullopt);
  for (const char* bad : {
           R"({"type":"direct-tcp-v1","hostname":"h","port":0})",
           R"({"type":"direct-tcp-v1","hostname":"h","port":65536})",
           R"({"type":"direct-tcp-v1","hostname":"h","port":-1})",
           R"({"type":"direct-tcp-v1","hostname":"h","port":"80"})",
           R"({"type":"direct-tcp-v1","hostname":"","port":80})",
           R"({"type":"direct-tcp-v1","hostname":"a b","port":80})",
           R"({"type":"direct-tcp-v1","hostname":"a\nb","port":80})",
           R"({"type":"direct-tcp-v1","hostname":7,"port":80})",
           R"({"type":"relay-v1","hints":"x"})",
           R"("direct-tcp-v1")",
       }) {
    // Each bad entry is the only hint in an otherwise valid message, so both lists must stay empty
    // while the parse itself succeeds.
    auto parsed = ParseTransitHints(std::string(R"({"transit":{"hints-v1":[)") + bad + "]}}");
    ASSERT_TRUE(parsed.has_value()) << bad;
    EXPECT_TRUE(parsed->direct.empty() && parsed->relays.empty()) << bad;
  }
  // A peer naming thousands of endpoints gets a bounded number tried.
  std::string many = R"({"transit":{"hints-v1":[)";
  // Ports run from 1 to 1000, all valid and all different, so only the cap can shorten the list,
  // not a port check or the removal of duplicates.
  for (int i = 0; i < 1000; ++i) {
    many += std::string(i ? "," : "") + R"({"type":"direct-tcp-v1","hostname":"h","port":)" +
            std::to_string(i + 1) + "}";
  }
  EXPECT_EQ(ParseTransitHints(many + "]}}")->direct.size(), kMaxTransitHints);
}

TEST(TransitHelper, TakesTheCommandLineForm) {
  struct Row {
    const char* helper;
    bool ok;
    TransitEndpoint want;
  };
  // Brackets are stripped from an IPv6 host: "tcp:[::1]:4001" gives host "::1" and port 4001. The
  // refused rows lack the scheme, the port or the host, have a port that is zero, above 65535 or
  // followed by a letter, or leave the bracket open.
  for (const Row& row : {
           Row{"tcp:relay.example:4001", true, {"relay.example", 4001}},
           Row{"tcp:127.0.0.1:9", true, {"127.0.0.1", 9}},
           Row{"tcp:[::1]:4001", true, {"::1", 4001}},
           Row{"relay.example:4001", false, {}},
           Row{"tcp:relay.example", false, {}},
           Row{"tcp::4001", false, {}},
           Row{"tcp:h:0", false, {}},
           Row{"tcp:h:70000", false, {}},
           Row{"tcp:h:40x", false, {}},
           Row{"tcp:[::1:4001", false, {}},
       }) {
    auto got = ParseTransitHelper(row.helper);
    EXPECT_EQ(got.ok(), row.ok) << row.helper;
    // A row whose ok differs has already failed above; reading *got is only valid when the parse
    // succeeded.
    if (got.ok() && row.ok) {
      EXPECT_EQ(*got, row.want) << row.helper;
    }
  }
}

TEST(TransitHandshake, LinesHaveTheirFixedShape) {
  const std::string key(32, 'k');
  const std::string sender = SenderHandshake(key), receiver = ReceiverHandshake(key);
  EXPECT_EQ(sender.substr(0, 15), "transit sender ");
  // "transit sender " is 15 characters, so the tail starts at 15 + 64 = 79. Comparing everything
  // from there on also pins the middle part to 64 characters and the line to nothing after the
  // blank line.
  EXPECT_EQ(sender.substr(15 + 64), " ready\n\n");
  EXPECT_EQ(receiver.substr(0, 17), "transit receiver ");
  // With one key the two roles must still give different middles, or a side could take its own
  // line, sent back, for the peer's.
  EXPECT_NE(sender.substr(15, 64), receiver.substr(17, 64));
  EXPECT_EQ(RelayHandshake(key, "abcd").substr(0, 13), "please relay ");
  EXPECT_EQ(RelayHandshake(key, "abcd").substr(13 + 64), " for side abcd\n");
  EXPECT_NE(SenderHandshake(std::string(32, 'j')), sender);
}

// One sealer and one opener on opposite ends of a stream. The flag names the side's own role, so
// an opener made with false reads what a sealer made with true wrote.
class Records : public ::testing::Test {
 protected:
  // Declared first because members are initialised in order and the two below are built from it.
  const std::string key_ = std::string(32, 'k');
  RecordSealer sender_{key_, true};
  RecordOpener receiver_{key_, false, 1024};
};

TEST_F(Records, ArriveWholeAndInOrderHoweverTheStreamIsCut) {
  std::string stream;
  // The 1024-byte record sits exactly at the opener's limit and must pass. The empty one must come
  // out as a record, not be taken for the lack of one.
  const std::vector<std::string> records = {"one", "", std::string(1024, 'x'), "\0\r\n"};
  for (const auto& r : records) stream += sender_.Seal(r);
  std::vector<std::string> got;
  // Steps of 7 bytes do not line up with the 4-byte headers, so headers and bodies arrive in
  // pieces; substr shortens the last step.
  for (size_t at = 0; at < stream.size(); at += 7) {
    receiver_.Feed(std::string_view(stream).substr(at, 7));
    // Next gives nullopt while a record is incomplete, so the loop drains what each piece finished
    // and then goes back for more bytes.
    while (auto r = receiver_.Next()) {
      ASSERT_TRUE(r->ok()) << r->error().text();
      got.push_back(r->value());
    }
  }
  EXPECT_EQ(got, records);
  EXPECT_EQ(receiver_.buffered(), 0u);
}

TEST_F(Records, BrokenStreamsAreRefusedForGood) {
  struct Row {
    const char* name;
    std::function<std::string(RecordSealer&)> stream;
    const char* error;
  };
  // The first header reads 0x429 = 1065, 41 above the 1024-byte limit, and no body follows it, so
  // the opener must refuse without waiting for one. The last row seals with the opener's own role,
  // which must fail even though the key is the same.
  for (const Row& row : std::vector<Row>{
           {"too large, refused on its header alone",
            [](RecordSealer&) { return std::string("\x00\x00\x04\x29", 4); },
            "transit record too large"},
           {"too short for nonce and MAC",
            [](RecordSealer&) { return std::string("\x00\x00\x00\x10", 4) + std::string(16, 'n'); },
            "transit record too short"},
           {"a record skipped",
            [](RecordSealer& s) {
              // Sealing advances the sealer's count even though this record is thrown away, so the
              // next one arrives where the opener still expects the first.
              s.Seal("lost");
              return s.Seal("second");
            },
            "transit record out of order"},
           {"a byte changed",
            [](RecordSealer& s) {
              std::string r = s.Seal("hello");
              // Flips one bit at the end; the header and length stay right, so only decryption can
              // notice.
              r.back() ^= 1;
              return r;
            },
            "decrypt message failed"},
           {"sealed by our own role",
            [this](RecordSealer&) { return RecordSealer(key_, false).Seal("echo"); },
            "decrypt message failed"},
       }) {
    RecordSealer sealer(key_, true);
    RecordOpener opener(key_, false, 1024);
    opener.Feed(row.stream(sealer));
    auto r = opener.Next();
    ASSERT_TRUE(r.has_value()) << row.name;
    ASSERT_FALSE(r->ok()) << row.name;
    EXPECT_EQ(r->error().text(), row.error) << row.name;
    // Whatever comes after stays refused.
    opener.Feed(RecordSealer(key_, true).Seal("good"));
    // The record just fed is the first of a fresh sealer, which a fresh opener would take, so a
    // refusal here comes from the earlier failure.
    auto again = opener.Next();
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(again->ok()) << row.name;
  }
}

TEST(TransitHints, OnlyAHostThatCanBeAnotherMachineIsAPeer) {
  // The rows sit on the edges of the ranges: fe80::/10 ends with febf, so febf::1 is refused and
  // fec0::1 passes. An IPv4-mapped address is judged by the IPv4 address inside it, and localhost
  // is matched whatever its case, with a trailing dot or as the last label, but not as the first
  // label of another name.
  const struct {
    const char* host;
    bool peer;
  } rows[] = {
      {"10.0.0.5", true},          {"192.168.1.5", true},    {"8.8.8.8", true},
      {"2001:db8::1", true},       {"transit.example", true}, {"localhost.example", true},
      {"127.0.0.1", false},        {"127.200.1.2", false},   {"localhost", false},
      {"LocalHost.", false},       {"a.localhost", false},   {"::1", false},
      {"::ffff:127.0.0.1", false}, {"169.254.1.1", false},   {"fe80::1", false},
      {"fe80::1%eth0", false},     {"febf::1", false},       {"224.0.0.1", false},
      {"239.255.255.250", false},  {"ff02::1", false},       {"0.0.0.0", false},
      {"0.1.2.3", false},          {"::", false},            {"::ffff:169.254.0.1", false},
      {"::ffff:10.0.0.1", true},   {"fec0::1", true},
  };
  for (const auto& row : rows) EXPECT_EQ(CanBeAPeer(row.host), row.peer) << row.host;
}

}  // namespace
}  // namespace wormhole
