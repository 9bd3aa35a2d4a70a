// Where the relay setting comes from: the option before or after a
// subcommand, in either spelling, then the environment, then the default.
#include "wormhole/relay_setting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wormhole {
namespace {

TEST(RelaySetting, OptionThenEnvironmentThenDefault) {
  struct Row {
    std::vector<std::string> args;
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
      {{"send", "--relay-url"}, nullptr, "", {}, "--relay-url needs a URL"},
      {{"--relay-url", "http://a/v1"}, nullptr, "", {}, "--relay-url: relay url must start with ws:// or wss://"},
      {{"--relay-url="}, nullptr, "", {}, "--relay-url: relay url must start with ws:// or wss://"},
      {{"send"}, "relay.example:4000", "", {}, "WORMHOLE_RELAY_URL: relay url must start with ws:// or wss://"},
  };
  for (const Row& r : rows) {
    std::vector<std::string> args = r.args;
    Result<std::string> got = TakeRelayUrl(&args, r.env);
    std::string where = ::testing::PrintToString(r.args) + " env=" + (r.env ? r.env : "(unset)");
    if (!r.error.empty()) {
      ASSERT_FALSE(got.ok()) << where;
      EXPECT_EQ(got.error().text(), r.error) << where;
      continue;
    }
    ASSERT_TRUE(got.ok()) << where << ": " << got.error().text();
    EXPECT_EQ(*got, r.relay) << where;
    EXPECT_EQ(args, r.rest) << where;
  }
}

}  // namespace
}  // namespace wormhole
