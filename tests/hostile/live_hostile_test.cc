// A rogue peer on a live channel, against the real service: our own client
// speaking the channel's protocol correctly but sending records no copy of
// ours sends. Whatever arrives, the session ends with a reason for the page,
// the tab keeps the text it had before that record, the rest of the
// workspace is untouched, and the service goes on answering.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "core/live_record.h"
#include "core/state_json.h"
#include "core/storage.h"
#include "gui/app.h"
#include "tests/share/share_env.h"
#include "tests/util/temp_dir.h"
#include "wormhole/live.h"

namespace jotwick::testing {
namespace {

constexpr char kRefused[] = "The other side sent something that is not an edit of this tab.";
constexpr char kFlood[] = "The other side sent too much at once.";

std::string HostHello(const std::string& text) {
  core::LiveHello h;
  h.name = "rogue";
  h.host = true;
  h.title = "t";
  h.eol = "\n";
  h.size = static_cast<int64_t>(text.size());
  return core::EncodeLiveRecord(h);
}

std::string Chunk(const std::string& text) { return core::EncodeLiveRecord(core::LiveText{text}); }

// One service over a state file with one tab, and what it emits.
struct Service {
  TempDir dir;
  RecordingSink sink;
  std::unique_ptr<gui::App> app;

  void Start(wormhole::Config config) {
    core::State s;
    core::Tab tab = core::NewTab("own");
    tab.body = std::string("own text");
    s.tabs.push_back(tab);
    s.active_index = 0;
    s.version = 1;
    std::ofstream(dir / "state.json") << core::EncodeState(s, core::Layout::kIndented);
    auto st = core::Storage::OpenAt(dir.path());
    ASSERT_TRUE(st.ok());
    app = std::make_unique<gui::App>(std::move(st).value(), std::move(config));
    app->Startup(&sink);
  }
  // The first event named `name` after the first `from`, waited for;
  // nullopt when none came.
  std::optional<Event> WaitFor(const std::string& name, size_t from, size_t within = 5000) {
    for (size_t n = from + 1; n <= from + within; ++n) {
      auto ev = sink.WaitCount(n, 20s);
      if (ev.size() < n) return std::nullopt;
      if (ev[n - 1].name == name) return ev[n - 1];
    }
    return std::nullopt;
  }
  ~Service() {
    if (app) app->Shutdown();
  }
};

class LiveHostileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* relay = std::getenv("JOTWICK_TEST_TRANSIT_RELAY");
    if (!HaveLocalMailbox() || relay == nullptr) GTEST_SKIP() << "run via scripts/with-test-env.sh";
    config_ = LocalMailbox();
    config_.transit_helper = relay;
    config_.live = true;
    config_.live_max_record = 1u << 20;
    service_.Start(config_);
  }

  // A rogue host: offers a channel, and once our service joins, sends
  // `records` as they are, each up to `max_record` bytes.
  std::shared_ptr<wormhole::LiveChannel> RogueHost(const std::vector<std::string>& records,
                                                   size_t max_record = 1u << 20) {
    wormhole::Config rogue = config_;
    rogue.live_max_record = max_record;
    auto started = wormhole::OfferLive(stop_.get_token(), "", rogue);
    EXPECT_TRUE(started.ok());
    if (!started.ok()) return nullptr;
    service_.app->share().Receive(started->code, "me");
    auto joined = started->result.Wait();
    EXPECT_TRUE(joined.ok() && joined->channel);
    if (!joined.ok() || !joined->channel) return nullptr;
    joined->channel->Start({[](std::string) {}, [](wormhole::Error) {}});
    for (const auto& r : records) joined->channel->Send(r);
    return joined->channel;
  }

  std::stop_source stop_;
  wormhole::Config config_;
  Service service_;
};

TEST_F(LiveHostileTest, BeforeTheTabExistsNothingIsAddedAndTheDialogHearsWhy) {
  const struct {
    const char* name;
    std::vector<std::string> records;
  } rows[] = {
      {"an edit before the text", {R"({"t":"updates","from":0,"updates":[]})"}},
      {"text before the hello", {Chunk("abc")}},
      {"more text than announced", {HostHello("abcde"), Chunk("abcdef")}},
      {"no JSON", {"{\"t\":\"hello\""}},
      {"a guest's hello", {R"({"t":"hello","name":"x"})"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const size_t before = service_.sink.Events().size();
    auto channel = RogueHost(row.records);
    ASSERT_TRUE(channel);
    std::optional<Event> error = service_.WaitFor("share:error", before);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->json, Quoted(std::string("share: edit together: ") + kRefused));
    EXPECT_EQ(service_.app->workspace().GetState().tabs.size(), 1u);
  }
}

TEST_F(LiveHostileTest, AfterTheTabExistsTheSessionEndsAndTheTabKeepsItsText) {
  const std::string text = "hello\nworld";
  const struct {
    const char* name;
    std::vector<std::string> records;
    const char* why;
  } rows[] = {
      {"no JSON", {"{\"t\":"}, kRefused},
      {"a guest's proposal from the host", {R"({"t":"push","version":0,"updates":[]})"}, kRefused},
      {"a change set of another shape", {R"({"t":"updates","from":0,"updates":[{"clientID":"x","changes":[["a"]]}]})"}, kRefused},
      {"a negative position", {R"({"t":"cursor","anchor":-1,"head":0})"}, kRefused},
      {"a string that is not UTF-8", {"{\"t\":\"updates\",\"from\":0,\"updates\":[{\"clientID\":\"\xff\",\"changes\":[]}]}"}, kRefused},
      {"a record past the channel's limit", {std::string((1u << 20) + 1, ' ')}, kRefused},
      {"a flood", std::vector<std::string>(gui::LiveSessions::kMaxRecordsPerSecond + 500,
                                           R"({"t":"cursor","anchor":0,"head":0})"),
       kFlood},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> records = {HostHello(text), Chunk(text)};
    records.insert(records.end(), row.records.begin(), row.records.end());
    const size_t before = service_.sink.Events().size();
    // The rogue host's own limit is higher than ours: the record past our
    // limit is refused on its length alone.
    auto channel = RogueHost(records, 4u << 20);
    ASSERT_TRUE(channel);
    std::optional<Event> end = service_.WaitFor("live:end", before);
    ASSERT_TRUE(end.has_value());
    EXPECT_NE(end->json.find(Quoted(row.why)), std::string::npos) << end->json;
    core::State s = service_.app->workspace().GetState();
    ASSERT_GE(s.tabs.size(), 2u);
    EXPECT_EQ(s.tabs.front().body, "own text");
    EXPECT_EQ(s.tabs.back().body, text);
  }
}

}  // namespace
}  // namespace jotwick::testing
