// The service's share session end to end: two services, each over a real
// store, share tabs to each other through the local mailbox server, and the
// events they emit are checked in order.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/state_json.h"
#include "service/app.h"
#include "service/bridge_wire.h"
#include "service/program.h"
#include "share/live_record.h"
#include "store/storage.h"
#include "tests/share/share_env.h"
#include "tests/util/files.h"
#include "tests/util/temp_dir.h"
#include "tests/util/wait.h"
#include "wormhole/relay_setting.h"
#include "wormhole/transfer_uri.h"

namespace jotwick::testing {
namespace {

// One service with its own state directory and event recorder.
struct Peer {
  TempDir dir;
  RecordingSink sink;
  std::unique_ptr<service::App> app;

  // Starts the service over a state file holding `titles` ("body of <t>"),
  // the last tab active.
  void Start(std::initializer_list<const char*> titles, share::ShareSettings settings = LocalMailbox()) {
    core::State s;
    for (const char* t : titles) {
      core::Tab tab = core::NewTab(t);
      tab.id += t;  // unique even within one clock tick
      tab.body = std::string("body of ") + t;
      s.tabs.push_back(tab);
    }
    s.active_index = static_cast<int64_t>(s.tabs.size()) - 1;
    s.version = 1;
    std::ofstream(dir / "state.json") << core::EncodeState(s, core::Layout::kIndented);
    auto st = store::Storage::OpenAt(dir.path());
    ASSERT_TRUE(st.ok()) << st.status().message();
    app = std::make_unique<service::App>(std::move(st).value(), std::move(settings));
    app->Startup(&sink);
  }
  // Shuts down and destroys the service, which waits for its share tasks:
  // afterwards no further event can come.
  void Stop() {
    if (!app) return;
    app->Shutdown();
    app.reset();
  }
  // The code of the next "share:code" event, the `n`-th event overall.
  std::string CodeAt(size_t n) {
    auto ev = sink.WaitCount(n + 1);
    if (ev.size() <= n || ev[n].name != "share:code") {
      ADD_FAILURE() << "no share:code as event " << n << "; got " << ::testing::PrintToString(ev);
      return "";
    }
    return ev[n].json.substr(1, ev[n].json.size() - 2);  // codes need no escapes
  }
};

class AppShareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveLocalMailbox()) GTEST_SKIP() << "JOTWICK_TEST_MAILBOX_URL not set (run via scripts/with-test-env.sh)";
  }
  Peer a, b;
};

TEST_F(AppShareTest, TwoServicesShareTabsToEachOther) {
  a.Start({"scratch", "todo"});
  b.Start({"notes"});

  a.app->share().Send("laptop");
  const std::string code = a.CodeAt(0);
  b.app->share().Receive(code);
  auto got = b.sink.WaitCount(1);
  ASSERT_EQ(got.size(), 1u);
  core::State bs = b.app->workspace().GetState();
  ASSERT_EQ(bs.tabs.size(), 2u);
  const core::Tab& t = bs.tabs[1];
  EXPECT_EQ(t.title, "From laptop \xC2\xB7 todo");
  EXPECT_EQ(t.body, "body of todo");
  EXPECT_EQ(t.cursor_line, 0);
  EXPECT_EQ(t.file_path, "");
  EXPECT_EQ(bs.active_index, 1);
  EXPECT_NE(t.id, bs.tabs[0].id);
  // The event names the new tab; the page takes the workspace from the
  // service, so no text of another tab travels with it.
  EXPECT_EQ(got[0], (Event{"share:received", "{\"title\":" + Quoted(t.title) + ",\"id\":" + Quoted(t.id) + "}"}));
  EXPECT_EQ(a.sink.WaitCount(2), (std::vector<Event>{{"share:code", Quoted(code)}, {"share:done", "null"}}));

  // Back the other way, without a label: the received tab is B's active one.
  b.app->share().Send("");
  const std::string back = b.CodeAt(1);
  a.app->share().Receive(back);
  ASSERT_EQ(a.sink.WaitCount(3).size(), 3u);
  EXPECT_EQ(a.app->workspace().GetState().tabs.back().title, "From laptop \xC2\xB7 todo");
  EXPECT_EQ(a.app->workspace().GetState().active_index, 2);
  ASSERT_EQ(b.sink.WaitCount(3).size(), 3u);

  // The received tab reached the store; and nothing more was emitted.
  b.Stop();
  a.Stop();
  auto reopened = store::Storage::OpenAt(b.dir.path());
  ASSERT_TRUE(reopened.ok());
  auto loaded = reopened.value()->Load();
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->tabs.size(), 2u);
  EXPECT_EQ(loaded->tabs.back().title, "From laptop \xC2\xB7 todo");
  EXPECT_EQ(a.sink.Events().size(), 3u) << ::testing::PrintToString(a.sink.Events());
  EXPECT_EQ(b.sink.Events(),
            (std::vector<Event>{got[0], {"share:code", Quoted(back)}, {"share:done", "null"}}));
}

TEST_F(AppShareTest, ASecondShareReplacesTheFirst) {
  a.Start({"todo"});
  b.Start({"notes"});
  a.app->share().Send("one");
  const std::string first = a.CodeAt(0);
  a.app->share().Send("two");
  const std::string second = a.CodeAt(1);
  b.app->share().Receive(second);
  ASSERT_EQ(b.sink.WaitCount(1).size(), 1u);
  EXPECT_EQ(b.app->workspace().GetState().tabs.back().title, "From two \xC2\xB7 todo");
  a.sink.WaitCount(3);
  a.Stop();
  // The replaced share was cancelled while waiting: no error for it.
  EXPECT_EQ(a.sink.Events(), (std::vector<Event>{{"share:code", Quoted(first)},
                                                 {"share:code", Quoted(second)},
                                                 {"share:done", "null"}}));
}

TEST_F(AppShareTest, WrongWordFailsOnBothServices) {
  a.Start({"secret"});
  b.Start({"notes"});
  a.app->share().Send("");
  const std::string code = a.CodeAt(0);
  b.app->share().Receive(WrongSecondWord(code));
  EXPECT_EQ(b.sink.WaitCount(1),
            (std::vector<Event>{{"share:error", Quoted("share: receive handshake: decrypt message failed")}}));
  EXPECT_EQ(a.sink.WaitCount(2),
            (std::vector<Event>{{"share:code", Quoted(code)},
                                {"share:error", Quoted("share: transfer error: decrypt message failed")}}));
  EXPECT_EQ(b.app->workspace().GetState().tabs.size(), 1u);
}

TEST_F(AppShareTest, CancelWhileWaitingEndsSilently) {
  a.Start({"todo"});
  a.app->share().Cancel();  // no session yet: nothing happens
  a.app->share().Send("");
  const std::string code = a.CodeAt(0);
  a.app->share().Cancel();
  a.app->share().Cancel();
  a.Stop();
  EXPECT_EQ(a.sink.Events(), (std::vector<Event>{{"share:code", Quoted(code)}}));
}

TEST_F(AppShareTest, ReceiveCancelledBeforeTheTextEndsSilently) {
  a.Start({"todo"});
  a.app->share().Receive("12345-aardvark-adroitness");  // nobody sends on it
  a.app->share().Cancel();
  a.Stop();
  EXPECT_EQ(a.sink.Events(), std::vector<Event>{});
}

TEST_F(AppShareTest, EmptyCodeLeavesTheShareRunning) {
  a.Start({"todo"});
  b.Start({"notes"});
  a.app->share().Send("");
  const std::string code = a.CodeAt(0);
  a.app->share().Receive("");
  b.app->share().Receive(code);
  EXPECT_EQ(a.sink.WaitCount(2), (std::vector<Event>{{"share:code", Quoted(code)}, {"share:done", "null"}}));
  a.Stop();
  EXPECT_EQ(a.sink.Events().size(), 2u);
}

TEST_F(AppShareTest, ACancelledShareNeverShowsItsCode) {
  a.Start({"todo"});
  // Cancel exactly when the code exists, before the task can emit it.
  std::promise<void> cancelled;
  a.app->share().SetShareOpenedForTesting([&] {
    a.app->share().Cancel();
    cancelled.set_value();
  });
  a.app->share().Send("");
  ASSERT_EQ(cancelled.get_future().wait_for(20s), std::future_status::ready);
  a.Stop();
  EXPECT_EQ(a.sink.Events(), std::vector<Event>{});
}

TEST_F(AppShareTest, ALinkIsAnnouncedAndItsCodeGoesToItsServer) {
  // A's own relay is dead; the link names the one B shares through.
  wormhole::Config dead = LocalMailbox();
  dead.relay_url = "ws://127.0.0.1:9/v1";
  a.Start({"notes"}, dead);
  b.Start({"todo"});
  b.app->share().Send("laptop");
  const std::string code = b.CodeAt(0);
  const std::string uri = wormhole::FormatTransferUri(code, wormhole_test::MailboxUrl());

  a.app->OnSecondInstanceLaunch({"/usr/bin/jotwick", "--relay-url", "ws://x/v1", uri}, "/");
  // The server the link names is shown: host and port, and that it is ws://.
  const std::string mailbox = wormhole_test::MailboxUrl();  // ws://127.0.0.1:<port>/v1
  const std::string via = mailbox.substr(5, mailbox.size() - 5 - 3);
  const Event announced{"share:link", "{\"code\":" + Quoted(code) + ",\"via\":" + Quoted(via) +
                                          ",\"plain\":true}"};
  EXPECT_EQ(a.sink.WaitCount(1), std::vector<Event>{announced});
  EXPECT_EQ(service::OrNull(a.app->share().TakeLink(), service::LinkJson), announced.json);
  EXPECT_EQ(service::OrNull(a.app->share().TakeLink(), service::LinkJson), "null");
  // Nothing connected on its own: B is still waiting for its peer.
  EXPECT_EQ(b.sink.Events().size(), 1u);

  a.app->share().Receive(code);
  auto got = a.sink.WaitCount(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].name, "share:received");
  EXPECT_EQ(a.app->workspace().GetState().tabs.back().title, "From laptop \xC2\xB7 todo");
  EXPECT_EQ(b.sink.WaitCount(2).back(), (Event{"share:done", "null"}));

  // A bad link says why; the good one before it stays the one remembered.
  struct Row {
    std::string uri, error;
  } rows[] = {
      {"wormhole-transfer:" + code + "?role=leader",
       "share: link: role=leader asks this side to send, which is not supported"},
      {"WORMHOLE-TRANSFER:4-a%zz", "share: link: bad percent-encoding"},
      {"wormhole-transfer:4-a-b?x=1", "share: link: unknown field \"x\""},
      // What the link itself wrote is cleaned (escape sequences, bidi
      // overrides) and cut short.
      {"wormhole-transfer:4-a-b?%1B%5B31m%E2%80%AEx%0A=1", "share: link: unknown field \"[31mx\""},
      {"wormhole-transfer:4-a-b?" + std::string(300, 'y') + "=1",
       "share: link: unknown field \"" + std::string(200 - 15, 'y')},
  };
  size_t seen = 2;
  for (const Row& r : rows) {
    a.app->share().OpenLink(r.uri);
    auto ev = a.sink.WaitCount(++seen);
    ASSERT_EQ(ev.size(), seen) << r.uri;
    EXPECT_EQ(ev.back(), (Event{"share:link", "{\"error\":" + Quoted(r.error) + "}"})) << r.uri;
  }
  EXPECT_EQ(service::OrNull(a.app->share().TakeLink(), service::LinkJson), "{\"error\":" + Quoted(std::rbegin(rows)->error) + "}");
  // Arguments that are no links open nothing.
  a.app->OnSecondInstanceLaunch({"/usr/bin/jotwick", "notes.txt"}, "/");
  a.Stop();
  EXPECT_EQ(a.sink.Events().size(), seen);
}

// A link that names no server goes to the one this program is set to, not
// to the public one: a user of a private relay stays on it.
TEST_F(AppShareTest, ALinkWithoutAServerUsesOurs) {
  a.Start({"notes"});
  b.Start({"todo"});
  b.app->share().Send("");
  const std::string code = b.CodeAt(0);
  a.app->share().OpenLink(wormhole::FormatTransferUri(code, wormhole::kDefaultRelayUrl));
  EXPECT_EQ(a.sink.WaitCount(1), (std::vector<Event>{{"share:link", "{\"code\":" + Quoted(code) + "}"}}));
  a.app->share().Receive(code);
  auto got = a.sink.WaitCount(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].name, "share:received") << got[1].json;
  EXPECT_EQ(b.sink.WaitCount(2).back(), (Event{"share:done", "null"}));
}

// The QR code the host panel shows, read back by a real scanner.
// The host's text goes out as fast as the guest reads it, so a tab larger
// than what the channel lets wait unsent (64 MiB) is edited together; a tab
// over the limit of what can be is refused on our side, and the guest hears
// that the host stopped, not that it sent too much.
TEST_F(AppShareTest, ATabUpToTheLimitIsEditedTogetherAndOneOverItIsOurs) {
  const char* relay = std::getenv("JOTWICK_TEST_TRANSIT_RELAY");
  if (relay == nullptr) GTEST_SKIP() << "no transit relay (run via scripts/with-test-env.sh)";
  wormhole::Config c = LocalMailbox();
  c.transit_helper = relay;
  c.live = true;
  a.Start({"big"}, c);
  b.Start({"notes"}, c);
  const std::string line = "a line of a large tab, \xC3\xA9\xF0\x9F\x98\x80\n";
  std::string big;
  big.reserve(80u << 20);
  while (big.size() + line.size() <= (80u << 20)) big += line;
  a.app->workspace().SaveTab(0, big, 1);

  // Each side's events from `at` on; the host answers "live:start" with its
  // text, as the page does.
  auto share = [&](size_t a_at, const std::string& text) -> std::pair<std::string, Status> {
    a.app->share().SendLive("Maya");
    std::optional<Event> code = a.sink.WaitFor("share:code", a_at);
    if (!code) return {"", Status::Error("no code")};
    b.app->share().Receive(code->json.substr(1, code->json.size() - 2), "Sam");
    std::optional<Event> start = a.sink.WaitFor("live:start", a_at, std::chrono::seconds(60));
    if (!start) return {"", Status::Error("no live:start")};
    const std::string id = a.app->workspace().GetState().tabs.at(0).id;
    EXPECT_NE(start->json.find(Quoted(id)), std::string::npos) << start->json;
    return {id, a.app->share().live().Begin(id, text, "\n")};
  };

  auto [id, begun] = share(0, big);
  ASSERT_TRUE(begun.ok()) << begun.message();
  ASSERT_TRUE(b.sink.WaitFor("share:received", 0, std::chrono::minutes(3)).has_value());
  core::State got = b.app->workspace().GetState();
  ASSERT_EQ(got.tabs.size(), 2u);
  EXPECT_TRUE(got.tabs.back().body == big) << got.tabs.back().body.size() << " bytes of " << big.size();
  // Nobody's session ended on the way.
  EXPECT_FALSE(a.sink.WaitFor("live:end", 0, std::chrono::milliseconds(0)).has_value());
  EXPECT_FALSE(b.sink.WaitFor("live:end", 0, std::chrono::milliseconds(0)).has_value());

  // A second share of the tab, whose text is now past the limit, replaces the first.
  const size_t a_at = a.sink.Events().size(), b_at = b.sink.Events().size();
  std::string over(static_cast<size_t>(share::kMaxLiveTextBytes) + 1, 'x');
  auto [again, refused] = share(a_at, over);
  over.clear();
  EXPECT_EQ(refused.kind(), Status::Kind::kRefused) << refused.message();
  // The page stops the session it could not begin.
  a.app->share().live().Stop(again);
  // Both of the guest's sessions hear it: the one with its tab, and the one
  // still waiting for the text.
  std::vector<std::string> ends;
  WaitUntil(
      [&] {
        ends.clear();
        std::vector<Event> events = b.sink.Events();
        for (size_t i = b_at; i < events.size(); ++i) {
          if (events[i].name == "live:end") ends.push_back(events[i].json);
        }
        return ends.size() >= 2;
      },
      std::chrono::seconds(30));
  std::sort(ends.begin(), ends.end());
  EXPECT_EQ(ends, (std::vector<std::string>{R"({"id":"","why":"peer_stopped"})",
                                            R"({"id":")" + got.tabs.back().id + R"(","why":"peer_stopped"})"}));
}

TEST(ShareQrCode, ScansAsTheLinkForThisRelay) {
  if (access("/usr/bin/zbarimg", X_OK) != 0) GTEST_SKIP() << "zbarimg (zbar-tools) not installed";
  struct Row {
    std::string relay, code, uri;
  } rows[] = {
      {wormhole::kDefaultRelayUrl, "7-crossover-clockwork", "wormhole-transfer:7-crossover-clockwork"},
      {"wss://relay.example.org:4443/v1", "123-adroitness-aardvark",
       "wormhole-transfer:123-adroitness-aardvark?rendezvous=wss%3A%2F%2Frelay.example.org%3A4443"},
  };
  for (const Row& r : rows) {
    TempDir dir;
    auto st = store::Storage::OpenAt(dir.path());
    ASSERT_TRUE(st.ok());
    wormhole::Config c;
    c.relay_url = r.relay;
    service::App app(std::move(st).value(), c);
    const std::string json = service::OrNull(app.share().QrCode(r.code), service::QrLinkJson);
    ASSERT_EQ(json.rfind("{\"uri\":" + Quoted(r.uri) + ",\"size\":", 0), 0u) << json;
    const size_t at = json.find("\"size\":") + 7;
    const int size = std::stoi(json.substr(at));
    const size_t m = json.find("\"modules\":\"") + 11;
    const std::string modules = json.substr(m, static_cast<size_t>(size * size));
    ASSERT_EQ(modules.size(), static_cast<size_t>(size * size));
    // As an image: four modules of quiet zone, eight pixels a module.
    const int quiet = 4, scale = 8, side = (size + 2 * quiet) * scale;
    std::string pgm = "P5 " + std::to_string(side) + " " + std::to_string(side) + " 255\n";
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) {
        const int my = y / scale - quiet, mx = x / scale - quiet;
        const bool dark = my >= 0 && mx >= 0 && my < size && mx < size && modules[my * size + mx] == '1';
        pgm += static_cast<char>(dark ? 0 : 255);
      }
    }
    const std::string image = dir / "qr.pgm";
    std::ofstream(image, std::ios::binary) << pgm;
    Process scan({"/usr/bin/zbarimg", "--raw", "-q", image});
    EXPECT_EQ(scan.Wait(30s), 0) << scan.Stderr();
    EXPECT_EQ(scan.Stdout(), r.uri + "\n");
    app.Shutdown();
  }
}

// A share setting given badly, as an option or in the environment, keeps
// nothing from starting: Program::Make, the set-up every host shares, makes
// the program and names the problem, and a share that needs the setting
// says the same when tried, before anything connects. A share that does not
// need it goes ahead.
TEST(AppShareSettings, ABadSettingStartsTheProgramAndTheShareThatNeedsItSaysWhy) {
  const std::string kRelay = "relay url must start with ws:// or wss://";
  const std::string kTransit = "transit relay must look like tcp:HOST:PORT";
  const auto send = [](share::ShareService& s) { s.Send("laptop"); };
  const auto send_live = [](share::ShareService& s) { s.SendLive("laptop"); };
  const auto receive = [](share::ShareService& s) { s.Receive("4-purple-sausages"); };
  const std::string mailbox = wormhole_test::MailboxUrl();
  struct Row {
    const char* name;
    std::vector<std::string> args;
    const char* relay_env;
    const char* transit_env;
    std::string problem;  // the one SettingProblems holds
    std::function<void(share::ShareService&)> share;
    std::string error;  // the "share:error" it ends with; "" → it shows a code
  } rows[] = {
      {"a bad relay in the environment, a share", {}, "relay.example:4000", nullptr,
       "WORMHOLE_RELAY_URL: " + kRelay, send, "share: open wormhole: WORMHOLE_RELAY_URL: " + kRelay},
      {"a bad relay option, over a good environment, a receive", {"--relay-url=http://a/v1"},
       "ws://127.0.0.1:9/v1", nullptr, "--relay-url: " + kRelay, receive,
       "share: receive handshake: --relay-url: " + kRelay},
      {"a relay option without its value, a live share", {"--relay-url"}, nullptr, nullptr,
       "--relay-url needs a URL", send_live, "share: open wormhole: --relay-url needs a URL"},
      {"a bad transit relay in the environment, a live share", {}, nullptr, "tcp:env",
       "WORMHOLE_TRANSIT_HELPER: " + kTransit, send_live,
       "share: open wormhole: WORMHOLE_TRANSIT_HELPER: " + kTransit},
      {"a bad transit relay option, a receive (which may be asked to edit together)",
       {"--transit-helper", "r:4001"}, nullptr, nullptr, "--transit-helper: " + kTransit, receive,
       "share: receive handshake: --transit-helper: " + kTransit},
      {"a bad transit relay, a share of a copy, which needs none", {"--relay-url", mailbox},
       nullptr, "tcp:env", "WORMHOLE_TRANSIT_HELPER: " + kTransit, send, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.error.empty() && !HaveLocalMailbox()) continue;  // its share needs a server
    TempDir dir;
    ScopedHome home(dir.path().c_str());
    ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").c_str());
    ScopedEnv relay(wormhole::kRelayUrlEnv, r.relay_env);
    ScopedEnv transit(wormhole::kTransitHelperEnv, r.transit_env);
    std::vector<std::string> argv = {"jotwick"};
    argv.insert(argv.end(), r.args.begin(), r.args.end());
    Result<std::unique_ptr<service::Program>> program = service::Program::Make(argv);
    ASSERT_TRUE(program.ok()) << program.status().message();
    EXPECT_EQ((*program)->SettingProblems(), std::vector<std::string>{r.problem});

    RecordingSink sink;
    service::App& app = (*program)->app();
    app.Startup(&sink);
    r.share(app.share());
    const std::vector<Event> events = sink.WaitCount(1);
    ASSERT_EQ(events.size(), 1u);
    if (r.error.empty()) {
      EXPECT_EQ(events[0].name, "share:code") << events[0];
    } else {
      EXPECT_EQ(events[0], (Event{"share:error", Quoted(r.error)}));
    }
    app.Shutdown();
    // Nothing more after the error: the share never went on elsewhere.
    if (!r.error.empty()) {
      EXPECT_EQ(sink.Events().size(), 1u);
    }
  }
}

}  // namespace
}  // namespace jotwick::testing
