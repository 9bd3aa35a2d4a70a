// The service against a rogue mailbox server and a rogue peer on 127.0.0.1:
// whatever arrives, a share ends in exactly one "share:error", the service
// keeps answering bridge calls meanwhile, and the workspace and the state
// file hold exactly the tabs they held before.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>

#include "core/state_json.h"
#include "service/app.h"
#include "service/dispatch.h"
#include "store/storage.h"
#include "tests/share/share_env.h"
#include "tests/util/files.h"
#include "tests/util/gate.h"
#include "tests/util/temp_dir.h"
#include "tests/wormhole/fake_server.h"
#include "wormhole/crypto.h"
#include "wormhole/rendezvous.h"

namespace jotwick::testing {
namespace {

using wormhole_test::FakeServer;
using Frames = FakeServer::Frames;
using json = nlohmann::json;

// Answers the client's message of `type` (and, for "add", `phase`) with
// `reply`, after the gate; every other message as a well-behaved server.
FakeServer::Respond On(Gate* gate, std::string type, std::string phase,
                       std::function<Frames(FakeServer&)> reply) {
  return [=](FakeServer& s, const json& m) {
    if (m.value("type", "") != type || (!phase.empty() && m.value("phase", "") != phase)) {
      return s.Default(m);
    }
    gate->PassWithin(std::chrono::seconds(10));
    return reply(s);
  };
}
Frames Just(Frames f) { return f; }
// Goes silent: neither answers nor reads again.
Frames Hold(FakeServer& s) {
  s.HoldUntilStopped();
  return {};
}
std::string Cut(std::string s, size_t n) { return s.substr(0, s.size() - n); }

struct Row {
  const char* name;
  bool send;  // ShareSend instead of ShareReceive
  std::string type, phase;
  std::function<Frames(FakeServer&)> reply;
  std::string error;  // the whole text of the one "share:error"
  // How long the server may take to answer the first requests.
  std::chrono::milliseconds connect_timeout = 10s;
};

TEST(ShareHostile, RogueServerOrPeerEndsInOneErrorAndLosesNothing) {
  const std::string huge =
      R"({"type":"ack","pad":")" + std::string(wormhole::kMaxFrameBytes, 'x') + "\"}";
  const std::string rh = "share: receive handshake: ";
  const std::string te = "share: transfer error: ";
  const std::string ow = "share: open wormhole: ";
  const Row rows[] = {
      // Malformed server messages.
      {"malformed json", false, "claim", "", [](FakeServer&) { return Just({"{oops"}); },
       rh + "malformed server message"},
      {"not an object", false, "claim", "", [](FakeServer&) { return Just({"[1,2]"}); },
       rh + "malformed server message"},
      {"message without body", false, "claim", "",
       [](FakeServer&) { return Just({R"({"type":"message","side":"x","phase":"0"})"}); },
       rh + "malformed server message"},
      {"server error", false, "claim", "",
       [](FakeServer&) { return Just({R"({"type":"error","error":"crowded","orig":{}})"}); },
       rh + "server error: crowded"},
      // 16 MiB in small fragments is slow to arrive under the sanitizers.
      {"oversized frame", false, "claim", "", [&](FakeServer&) { return Just({huge}); },
       rh + "server message too large", 60s},
      // Out of order.
      {"allocated sent to a receiver", false, "claim", "",
       [](FakeServer&) { return Just({R"({"type":"allocated","nameplate":"1"})"}); },
       rh + "unexpected server message"},
      {"closed unasked", false, "claim", "",
       [](FakeServer&) { return Just({R"({"type":"claimed","mailbox":"m"})", R"({"type":"closed"})"}); },
       rh + "server closed the mailbox"},
      {"duplicate pake", false, "add", "pake",
       [](FakeServer& s) { return Just({s.PeerPake(), s.PeerPake()}); },
       rh + "unexpected key exchange message"},
      // Truncated and abrupt.
      {"disconnect", false, "claim", "", [](FakeServer&) { return Just({FakeServer::kDrop}); },
       rh + "connection to server lost"},
      {"truncated version", false, "add", "pake",
       [](FakeServer& s) {
         return Just({s.PeerPake(), s.Mailbox("version", Cut(s.SealedRaw("version", "{}"), 1))});
       },
       rh + "decrypt message failed"},
      {"truncated offer", false, "add", "pake",
       [](FakeServer& s) {
         return Just({s.PeerPake(), s.Version(),
                      s.Mailbox("0", Cut(s.SealedRaw("0", wormhole::EncodeTextOffer("hi")), 5))});
       },
       rh + "decrypt message failed"},
      // A peer that completes the key exchange, then misbehaves.
      {"peer garbage", false, "add", "pake",
       [](FakeServer& s) { return Just({s.PeerPake(), s.Version(), s.Sealed("0", "not json")}); },
       rh + "malformed peer message"},
      {"peer binary garbage", false, "add", "pake",
       [](FakeServer& s) {
         return Just({s.PeerPake(), s.Version(), s.Sealed("0", std::string("\0\xff\x80{", 4))});
       },
       rh + "malformed peer message"},
      {"answer instead of offer", false, "add", "pake",
       [](FakeServer& s) {
         return Just({s.PeerPake(), s.Version(), s.Sealed("0", wormhole::EncodeTextAnswer())});
       },
       rh + "unexpected peer message"},
      {"file offer", false, "add", "pake",
       [](FakeServer& s) {
         return Just({s.PeerPake(), s.Version(),
                      s.Sealed("0", R"({"offer":{"file":{"filename":"a.bin","filesize":12}}})")});
       },
       "share: peer sent a file, not text \xE2\x80\x94 wrong tool?"},
      {"disconnect after the key", false, "add", "pake",
       [](FakeServer& s) { return Just({s.PeerPake(), s.Version(), FakeServer::kDrop}); },
       rh + "connection to server lost"},
      // Sending: before the code exists, and after.
      {"send, bad nameplate", true, "allocate", "",
       [](FakeServer&) { return Just({R"({"type":"allocated","nameplate":"x1"})"}); },
       ow + "server gave a bad nameplate"},
      {"send, disconnect at allocation", true, "allocate", "",
       [](FakeServer&) { return Just({FakeServer::kDrop}); }, ow + "connection to server lost"},
      {"send, disconnect after the code", true, "add", "pake",
       [](FakeServer&) { return Just({FakeServer::kDrop}); }, te + "connection to server lost"},
      {"send, server garbage after the code", true, "add", "pake",
       [](FakeServer&) { return Just({"\x01\x02 not json"}); }, te + "malformed server message"},
      {"send, peer garbage", true, "add", "pake",
       [](FakeServer& s) { return Just({s.PeerPake(), s.Mailbox("version", "garbage")}); },
       te + "decrypt message failed"},
      // Silence: a server that stops reading (and so answers no ping), one
      // that answers pings but not the claim, and a peer that never comes.
      {"silent server", false, "add", "pake", [](FakeServer& s) { return Hold(s); },
       rh + "server stopped answering"},
      {"claim never answered", false, "claim", "", [](FakeServer&) { return Just({}); },
       rh + "server did not answer: timed out", 2s},
      {"peer never comes", false, "add", "pake", [](FakeServer&) { return Just({}); },
       rh + "timed out waiting for the peer"},
      {"send, silent server after the code", true, "add", "pake",
       [](FakeServer& s) { return Hold(s); }, te + "server stopped answering"},
      {"send, peer never comes", true, "add", "pake", [](FakeServer&) { return Just({}); },
       te + "timed out waiting for the peer"},
      // Far more than a version message, from a peer that has not shown it
      // knows the code.
      {"oversized pre-key flood", false, "claim", "",
       [](FakeServer& s) {
         Frames f = {R"({"type":"claimed","mailbox":"mb1"})"};
         for (int i = 0; i < 8; ++i) f.push_back(s.Mailbox(std::to_string(i), std::string(16 << 10, 'x')));
         return f;
       },
       rh + "peer sent too much before the key exchange"},
      {"oversized pre-key version", false, "claim", "",
       [](FakeServer& s) {
         return Just({R"({"type":"claimed","mailbox":"mb1"})",
                      s.Mailbox("version", std::string(1 << 20, 'v'))});
       },
       rh + "peer sent too much before the key exchange"},
  };

  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Holds the rogue server inside its reply until the test has made its
    // bridge calls, so those calls happen while the share is in flight.
    Gate gate(0);
    FakeServer server(On(&gate, r.type, r.phase, r.reply));
    wormhole::Config c;
    c.relay_url = server.url();
    // Short enough for the silent rows to end soon; a ping interval long
    // enough for the gate to hold the server while the bridge calls are
    // made, and well inside the wait for the peer.
    c.connect_timeout = r.connect_timeout;
    c.ping_interval = 1s;
    c.key_exchange_timeout = 4s;

    TempDir dir;
    core::State before;
    for (const char* t : {"scratch", "todo"}) {
      core::Tab tab = core::NewTab(t);
      tab.id += t;
      tab.body = std::string("body of ") + t;
      before.tabs.push_back(tab);
    }
    before.version = 1;
    std::ofstream(dir / "state.json") << core::EncodeState(before, core::Layout::kIndented);
    auto st = store::Storage::OpenAt(dir.path());
    ASSERT_TRUE(st.ok()) << st.status().message();
    RecordingSink sink;
    auto app = std::make_unique<service::App>(std::move(st).value(), c);
    app->Startup(&sink);

    if (r.send) {
      app->share().Send("laptop");
    } else {
      app->share().Receive(FakeServer::kCode);
    }
    // The service answers while the rogue server holds the share.
    ASSERT_TRUE(gate.WaitArrived(1, std::chrono::seconds(10)));
    shell::CallResult saved = service::Dispatch(*app, "SaveTab", R"([0,"edited while sharing",3])");
    EXPECT_TRUE(saved.ok) << saved.error;
    shell::CallResult got = service::Dispatch(*app, "GetState", "[]");
    ASSERT_TRUE(got.ok) << got.error;
    gate.Open();

    const size_t want = r.send && r.error.rfind(ow, 0) != 0 ? 2 : 1;  // a code comes first
    auto events = sink.WaitCount(want);
    ASSERT_EQ(events.size(), want) << ::testing::PrintToString(events);
    if (want == 2) {
      EXPECT_EQ(events[0].name, "share:code");
    }
    EXPECT_EQ(events.back(), (Event{"share:error", Quoted(r.error)}));
    // And still answers afterwards.
    EXPECT_TRUE(service::Dispatch(*app, "GetState", "[]").ok);

    app->Shutdown();
    app.reset();
    EXPECT_EQ(sink.Events().size(), want) << ::testing::PrintToString(sink.Events());

    before.tabs[0].body = "edited while sharing";
    auto reopened = store::Storage::OpenAt(dir.path());
    ASSERT_TRUE(reopened.ok());
    auto loaded = reopened.value()->Load();
    ASSERT_TRUE(loaded.ok());
    ASSERT_EQ(loaded->tabs.size(), before.tabs.size());
    for (size_t i = 0; i < before.tabs.size(); ++i) {
      EXPECT_EQ(loaded->tabs[i].id, before.tabs[i].id);
      EXPECT_EQ(loaded->tabs[i].title, before.tabs[i].title);
      EXPECT_EQ(loaded->tabs[i].body, before.tabs[i].body);
    }
  }
}

}  // namespace
}  // namespace jotwick::testing
