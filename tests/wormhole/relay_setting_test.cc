// Where the relay setting comes from: the option before or after a
// subcommand, in either spelling, then the environment, then the default.
#include "wormhole/relay_setting.h"

#include "wormhole/rendezvous.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace wormhole {
namespace {

// Runs the two functions that take a setting out of an argument list, and the relay URL parser,
// through tables of inputs and exact results. The environment value is handed in as a plain
// pointer, so these tests neither read nor change the real environment. The first two functions
// edit the list in place, which is why each row's list is copied before the call and looked at
// afterwards. A failed result is compared by its error text, and its value is not read.
TEST(RelaySetting, OptionThenEnvironmentThenDefault) {
  struct Row {
    std::vector<std::string> args;
    // Null stands for an unset variable and "" for one set to nothing; both lead to the empty
    // default.
    const char* env;
    std::string relay;  // "" with an error → the error text
    std::vector<std::string> rest;
    std::string error = "";
  } rows[] = {
      {{"send", "--text", "hi"}, nullptr, "", {"send", "--text", "hi"}},
      {{"send", "--text", "hi"}, "", "", {"send", "--text", "hi"}},
      {{"--relay-url", "ws://a:1/v1", "send", "--text", "hi"}, nullptr, "ws://a:1/v1",
       {"send", "--text", "hi"}},
      {{"receive", "4-a-b", "--relay-url", "ws://a:1/v1"}, nullptr, "ws://a:1/v1",
       {"receive", "4-a-b"}},
      {{"receive", "--relay-url=wss://b/v1", "4-a-b"}, nullptr, "wss://b/v1", {"receive", "4-a-b"}},
      {{"--relay-url", "ws://a:1/v1", "x", "--relay-url", "ws://c:2/v1"}, nullptr, "ws://c:2/v1",
       {"x"}},
      {{"receive", "4-a-b"}, "ws://env:5/v1", "ws://env:5/v1", {"receive", "4-a-b"}},
      {{"--relay-url", "ws://a:1/v1"}, "ws://env:5/v1", "ws://a:1/v1", {}},
      {{"send", "--", "--relay-url", "ws://a:1/v1"}, nullptr, "",
       {"send", "--", "--relay-url", "ws://a:1/v1"}},
      // Refused, and taken out all the same, so that a program going on
      // without the setting never reads its value as an argument.
      {{"send", "--relay-url"}, nullptr, "", {"send"}, "--relay-url needs a URL"},
      {{"--relay-url", "http://a/v1", "x"}, nullptr, "", {"x"},
       "--relay-url: relay url must start with ws:// or wss://"},
      {{"--relay-url="}, nullptr, "", {}, "--relay-url: relay url must start with ws:// or wss://"},
      {{"send"}, "relay.example:4000", "", {"send"}, "WORMHOLE_RELAY_URL: relay url must start with ws:// or wss://"},
  };
  // When the option is repeated the last one wins and both are taken out: a:1 then c:2 gives c:2
  // and leaves just x. Words after "--" are left alone, even one spelled like the option. A bare
  // option at the end lacks a value, while "--relay-url=" has an empty one and fails as a URL. The
  // start of a URL error names its source, option or variable.
  for (const Row& r : rows) {
    std::vector<std::string> args = r.args;
    Result<std::string> got = TakeRelayUrl(&args, r.env);
    // The null check is needed because adding a null char pointer to a string is undefined.
    std::string where = ::testing::PrintToString(r.args) + " env=" + (r.env ? r.env : "(unset)");
    if (!r.error.empty()) {
      ASSERT_FALSE(got.ok()) << where;
      EXPECT_EQ(got.error().text(), r.error) << where;
      EXPECT_EQ(args, r.rest) << where;
      continue;
    }
    ASSERT_TRUE(got.ok()) << where << ": " << got.error().text();
    EXPECT_EQ(*got, r.relay) << where;
    EXPECT_EQ(args, r.rest) << where;
  }
}

TEST(TransitHelperSetting, OptionThenEnvironmentThenDefault) {
  struct Row {
    std::vector<std::string> args;
    const char* env;
    std::string result;  // the helper, or the error text
    bool ok = true;
  } rows[] = {
      {{"send"}, nullptr, ""},
      {{"--transit-helper", "tcp:r:4001", "send"}, nullptr, "tcp:r:4001"},
      {{"send", "--transit-helper=tcp:[::1]:9"}, "tcp:env:1", "tcp:[::1]:9"},
      {{"send"}, "tcp:env:1", "tcp:env:1"},
      {{"--transit-helper"}, nullptr, "--transit-helper needs tcp:HOST:PORT", false},
      {{"--transit-helper", "r:4001"}, nullptr,
       "--transit-helper: transit relay must look like tcp:HOST:PORT", false},
      {{"send"}, "tcp:env", "WORMHOLE_TRANSIT_HELPER: transit relay must look like tcp:HOST:PORT",
       false},
  };
  for (const Row& r : rows) {
    std::vector<std::string> args = r.args;
    Result<std::string> got = TakeTransitHelper(&args, r.env);
    std::string where = ::testing::PrintToString(r.args);
    ASSERT_EQ(got.ok(), r.ok) << where;
    EXPECT_EQ(got.ok() ? *got : got.error().text(), r.result) << where;
    if (got.ok()) {
      // A successful call may remove the option and its value but not the subcommand: taking one
      // word too many from "--transit-helper tcp:r:4001 send" would drop the count from 1 to 0.
      EXPECT_EQ(std::count(args.begin(), args.end(), "send"), std::count(r.args.begin(), r.args.end(), "send"));
    }
  }
}

// A relay URL reaches the request line and the Host header byte for byte,
// and may come from a link someone else wrote: only plain host names, IPv4
// and bracketed IPv6 addresses, a port and a path of visible ASCII pass.
TEST(RelayUrl, ReadsHostPortAndPathAndRefusesWhatCouldChangeTheRequest) {
  const std::string kBytes =
      "relay url must not hold blanks, control characters, non-ASCII characters or '#'";
  struct Row {
    // A std::string because one row holds a NUL: its 22 bytes are the 21 of a good URL and then
    // the NUL, which a C string would cut off, leaving a URL that passes.
    std::string url;
    // The host loses its IPv6 brackets, the port is 80 for ws and 443 for wss when not given, and
    // a missing path becomes "/". A query stays in target.
    std::string host, port, target;  // what it reads as
    std::string error = "";          // or why it is refused
  } rows[] = {
      {"ws://relay.magic-wormhole.io:4000/v1", "relay.magic-wormhole.io", "4000", "/v1"},
      {"wss://relay.example.org", "relay.example.org", "443", "/"},
      {"ws://127.0.0.1:4000/v1?x=1", "127.0.0.1", "4000", "/v1?x=1"},
      {"wss://[::1]:4443/v1", "::1", "4443", "/v1"},
      {"ws://x-1.example/v1", "x-1.example", "80", "/v1"},
      // Refused.
      {"ws://relay.example\r\nX-Evil: 1/v1", "", "", "", kBytes},
      {"ws://relay.example/v1\r\nX-Evil: 1", "", "", "", kBytes},
      {"ws://relay.example/v1 HTTP/1.0", "", "", "", kBytes},
      {std::string("ws://relay.example/v1\0x", 22), "", "", "", kBytes},
      {"ws://relay.example/v1\x7F", "", "", "", kBytes},
      {"ws://r\xC3\xA9lay.example/v1", "", "", "", kBytes},
      {"ws://relay.example/v1#top", "", "", "", kBytes},
      {"ws://\trelay.example/v1", "", "", "", kBytes},
      {"wss://[::1%lo]:4443/v1", "", "", "", "bad relay url host"},
      {"wss://[fe80::1%25eth0]/v1", "", "", "", "bad relay url host"},
      {"ws://[not-an-address]/v1", "", "", "", "bad relay url host"},
      {"ws://[::1/v1", "", "", "", "bad relay url host"},
      {"ws://user@relay.example/v1", "", "", "", "bad relay url host"},
      {"ws://relay_example/v1", "", "", "", "bad relay url host"},
      {"ws://relay.example%2F/v1", "", "", "", "bad relay url host"},
      {"ws://relay.example:0/v1", "", "", "", "bad relay url port"},
      {"ws://relay.example:65536/v1", "", "", "", "bad relay url port"},
      {"ws://relay.example:/v1", "", "", "", "bad relay url port"},
      {"ws:///v1", "", "", "", "relay url has no host"},
      {"http://relay.example/v1", "", "", "", "relay url must start with ws:// or wss://"},
  };
  // Bad bytes are reported as such even inside the host, so that check outranks the host check.
  // Ports 0 and 65536, the neighbours of the valid range, are refused, as is a colon with no
  // digits after it.
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::PrintToString(r.url));
    Result<RelayUrl> got = ParseRelayUrl(r.url);
    if (!r.error.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().text(), r.error);
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(got->host, r.host);
    EXPECT_EQ(got->port, r.port);
    EXPECT_EQ(got->target, r.target);
  }
}

}  // namespace
}  // namespace wormhole
