// wormhole-transfer: links, read and written. Every row that reads also
// writes back: formatting what was read gives a link that reads the same.
#include "wormhole/transfer_uri.h"

#include <gtest/gtest.h>

#include "wormhole/client.h"

namespace wormhole {
namespace {

TEST(TransferUri, ReadsVersion0FollowerLinksAndRefusesTheRest) {
  // A link that names no server leaves the choice to the receiving program.
  const std::string pub = kDefaultRelayUrl, unnamed = "";
  struct Row {
    std::string uri;
    std::string code, relay;  // what it reads as
    std::string error = "";   // or why it is refused
    std::string canonical = "";  // the link written for code and relay, when not `uri`
  } rows[] = {
      {"wormhole-transfer:4-hurricane-equipment", "4-hurricane-equipment", unnamed},
      {"WORMHOLE-TRANSFER:4-hurricane-equipment", "4-hurricane-equipment", unnamed, "",
       "wormhole-transfer:4-hurricane-equipment"},
      {"wormhole-transfer:4-hurricane-equipment?version=0&rendezvous=ws%3A%2F%2Frelay.magic-wormhole.io%3A4000&role=follower",
       "4-hurricane-equipment", pub, "", "wormhole-transfer:4-hurricane-equipment"},
      {"wormhole-transfer:7-a%2Db?role=follower", "7-a-b", unnamed, "", "wormhole-transfer:7-a-b"},
      {"wormhole-transfer:12-crossover-clockwork?rendezvous=wss%3A%2F%2Frelay.example.org%2Fwormhole",
       "12-crossover-clockwork", "wss://relay.example.org/wormhole/v1"},
      {"wormhole-transfer:12-x-y?rendezvous=ws%3A%2F%2F127.0.0.1%3A4000%2F", "12-x-y",
       "ws://127.0.0.1:4000/v1", "", "wormhole-transfer:12-x-y?rendezvous=ws%3A%2F%2F127.0.0.1%3A4000"},
      {"wormhole-transfer:5-a-b?&version=0&", "5-a-b", unnamed, "", "wormhole-transfer:5-a-b"},
      {"wormhole-transfer:5-%C3%A9t%C3%A9-b", "5-\xC3\xA9t\xC3\xA9-b", unnamed},
      // Refused.
      {"wormhole-transfer:4-a-b?role=leader", "", "", "role=leader asks this side to send, which is not supported"},
      {"wormhole-transfer:4-a-b?role=observer", "", "", "unknown role \"observer\""},
      {"wormhole-transfer:4-a-b?version=1", "", "", "unsupported version \"1\" (only 0 is known)"},
      {"wormhole-transfer:4-a-b?color=blue", "", "", "unknown field \"color\""},
      {"wormhole-transfer:4-a-b?role=follower&role=follower", "", "", "repeated field \"role\""},
      {"wormhole-transfer:4-a%2", "", "", "bad percent-encoding"},
      {"wormhole-transfer:4-a%zzb", "", "", "bad percent-encoding"},
      {"wormhole-transfer:4-a-b?rendezvous=ws%3A%2F%2Fx%3", "", "", "bad percent-encoding"},
      {"wormhole-transfer:4-a-b?rendezvous=https%3A%2F%2Fx", "", "",
       "bad rendezvous url: relay url must start with ws:// or wss://"},
      // A server named with a line break would add headers to the request.
      {"wormhole-transfer:4-a-b?rendezvous=ws%3A%2F%2Fx%0D%0AX-Evil%3A%201", "", "",
       "bad rendezvous url: relay url must not hold blanks, control characters, non-ASCII "
       "characters or '#'"},
      {"wormhole-transfer:", "", "", "no code"},
      {"wormhole-transfer:?role=follower", "", "", "no code"},
      {"wormhole-transfer:hurricane-equipment", "", "", "bad code"},
      {"wormhole-transfer:4-a%0Ab", "", "", "bad code"},
      {"wormhole-transfer:4-a%20b", "", "", "bad code"},
      {"wormhole-transfer://4-a-b", "", "", "a link has no host part"},
      {"wormhole-transfer:4-a-b#x", "", "", "a link has no fragment"},
      {"wormhole:4-a-b", "", "", "not a wormhole-transfer link"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.uri);
    Result<TransferLink> got = ParseTransferUri(r.uri);
    if (!r.error.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().text(), r.error);
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(got->code, r.code);
    EXPECT_EQ(got->relay_url, r.relay);
    EXPECT_TRUE(IsTransferUri(r.uri));
    const std::string written = FormatTransferUri(got->code, got->relay_url);
    EXPECT_EQ(written, r.canonical.empty() ? r.uri : r.canonical);
    Result<TransferLink> again = ParseTransferUri(written);
    ASSERT_TRUE(again.ok()) << again.error().text();
    EXPECT_EQ(again->code, r.code);
    // Our own links leave the public server out: it is every program's default.
    EXPECT_EQ(again->relay_url, r.relay == pub ? unnamed : r.relay);
  }
}

}  // namespace
}  // namespace wormhole
