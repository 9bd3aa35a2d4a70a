// A rogue peer on a live channel, against the real service: our own client
// speaking the channel's protocol correctly but sending records no copy of
// ours sends. Whatever arrives, the session ends with a reason for the page,
// the tab keeps the text it had before that record, the rest of the
// workspace is untouched, and the service goes on answering.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "core/state_json.h"
#include "service/app.h"
#include "service/dispatch.h"
#include "share/live_record.h"
#include "store/storage.h"
#include "tests/share/live_records.h"
#include "tests/share/share_env.h"
#include "tests/util/gate.h"
#include "tests/util/temp_dir.h"
#include "wormhole/live.h"

namespace jotwick::testing {
namespace {

// The codes "live:end" names, as the page receives them.
constexpr char kRefused[] = "refused";
constexpr char kTooManyRecords[] = "too_many_records";

std::string HostHello(const std::string& text) {
  share::LiveHello h;
  h.name = "rogue";
  h.host = true;
  h.title = "t";
  h.eol = "\n";
  h.size = static_cast<int64_t>(text.size());
  return share::EncodeLiveRecord(h);
}

std::string Chunk(const std::string& text) { return share::EncodeLiveRecord(share::LiveText{text}); }

// One service over a state file with one tab, and what it emits.
struct Service {
  TempDir dir;
  RecordingSink sink{4096};
  std::unique_ptr<service::App> app;

  void Start(wormhole::Config config) {
    core::State s;
    core::Tab tab = core::NewTab("own");
    tab.body = std::string("own text");
    s.tabs.push_back(tab);
    s.active_index = 0;
    s.version = 1;
    std::ofstream(dir / "state.json") << core::EncodeState(s, core::Layout::kIndented);
    auto st = store::Storage::OpenAt(dir.path());
    ASSERT_TRUE(st.ok());
    app = std::make_unique<service::App>(std::move(st).value(), std::move(config));
    app->Startup(&sink);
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
    config_.live_max_record = service_max_record_;
    service_.Start(config_);
  }

  // A rogue host: offers a channel, and once our service joins, sends
  // `records` as they are, each up to `max_record` bytes, then those `more`
  // gives until it gives "", as fast as the service reads them.
  std::shared_ptr<wormhole::LiveChannel> RogueHost(const std::vector<std::string>& records,
                                                   size_t max_record = 1u << 20,
                                                   std::function<std::string()> more = nullptr) {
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
    if (more) joined->channel->SendFrom(std::move(more));
    return joined->channel;
  }

  size_t service_max_record_ = 1u << 20;
  std::stop_source stop_;
  wormhole::Config config_;
  Service service_;
};

TEST_F(LiveHostileTest, BeforeTheTabExistsNothingIsAddedAndTheDialogHearsWhy) {
  const struct {
    const char* name;
    std::vector<std::string> records;
    const char* why = kRefused;
  } rows[] = {
      {"an edit before the text", {R"({"t":"updates","from":0,"updates":[]})"}},
      {"text before the hello", {Chunk("abc")}},
      {"more text than announced", {HostHello("abcde"), Chunk("abcdef")}},
      {"no JSON", {"{\"t\":\"hello\""}},
      {"a guest's hello", {R"({"t":"hello","name":"x"})"}},
      {"a tab past the size limit announced",
       {R"({"t":"hello","name":"x","title":"t","eol":"\n","size":)" + std::to_string(share::kMaxLiveTextBytes + 1) +
        "}"},
       "tab_too_large"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const size_t before = service_.sink.Events().size();
    auto channel = RogueHost(row.records);
    ASSERT_TRUE(channel);
    std::optional<Event> end = service_.sink.WaitFor("live:end", before);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->json, R"({"id":"","why":")" + std::string(row.why) + "\"}");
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
      {"a record past the channel's limit", {std::string((1u << 20) + 1, ' ')}, "record_too_large"},
      {"a flood", std::vector<std::string>(share::LiveSessions::kMaxRecordsPerSecond + 500,
                                           R"({"t":"cursor","anchor":0,"head":0})"),
       kTooManyRecords},
      {"an edit past the tab's size limit",
       {R"({"t":"updates","from":0,"updates":[{"clientID":"x","changes":[11,[0,"x"],)" +
        std::to_string(share::kMaxLiveTextBytes) + "]}]}"},
       "tab_too_large"},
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
    std::optional<Event> end = service_.sink.WaitFor("live:end", before);
    ASSERT_TRUE(end.has_value());
    EXPECT_NE(end->json.find(Quoted(row.why)), std::string::npos) << end->json;
    core::State s = service_.app->workspace().GetState();
    ASSERT_GE(s.tabs.size(), 2u);
    EXPECT_EQ(s.tabs.front().body, "own text");
    EXPECT_EQ(s.tabs.back().body, text);
  }
}

// The peak of this process's resident memory since the last Reset.
struct PeakMemory {
  static void Reset() { std::ofstream("/proc/self/clear_refs") << "5"; }
  static size_t MiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) >> 10;
    }
    return 0;
  }
};

// The service at its ordinary record limit, against records of the size
// that allows.
class LiveWorkTest : public LiveHostileTest {
 protected:
  LiveWorkTest() { service_max_record_ = 32u << 20; }
};

// Whatever a peer sends, the work it costs us is bounded by the text it
// carries: the session ends with the limit's name, promptly (the time is
// logged, not asserted), the service answers meanwhile, memory stays
// bounded, and the tab keeps its text.
TEST_F(LiveWorkTest, APeerCannotBuyMoreWorkThanItSendsText) {
  const std::string text = "hello\nworld";
  constexpr size_t kInsert = 30u << 20;
  const struct {
    const char* name;
    int records;
    std::function<std::string(int)> record;
    std::vector<std::string> why;  // the limits it may meet first
  } rows[] = {
      {"16 M zero-length retains in one 31 MiB record", 1,
       [](int) { return UpdatesRecord(0, "11," + Repeated("0", 16'000'000)); }, {kRefused}},
      {"7 M one-unit deletions in one record", 1,
       [](int) { return UpdatesRecord(0, Repeated("[1]", 7'000'000)); }, {"too_many_sections"}},
      {"30 MiB inserts, one after another", 10,
       [&](int i) {
         return UpdatesRecord(i, std::to_string(11 + int64_t{i} * kInsert) + R"(,[0,")" + std::string(kInsert, 'x') +
                                "\"]");
       },
       // At full speed the rate; under a slow build, whose records take
       // longer, the tab's size.
       {"too_many_bytes", "tab_too_large"}},
      {"records of the largest size a record may have, back to back", 100,
       [](int) {
         std::string r = R"({"t":"cursor","anchor":0,"head":0,"pad":")";
         r.append((32u << 20) - r.size() - 2, 'x');
         return r + "\"}";
       },
       {"too_many_bytes"}},
  };
  // RSS under the sanitizers: ASan's quarantine keeps what was let go of,
  // ThreadSanitizer's shadow is counted too.
#if defined(__SANITIZE_THREAD__)
  constexpr size_t kBoundMiB = 3072;
#else
  constexpr size_t kBoundMiB = 1024;
#endif
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Gate after_first(0);
    // Written on the rogue's I/O thread, read here.
    std::atomic<std::chrono::steady_clock::time_point> sent{};
    std::atomic<int> next = 0;
    const size_t before = service_.sink.Events().size();
    PeakMemory::Reset();
    auto channel = RogueHost({HostHello(text), Chunk(text)}, 32u << 20, [&]() -> std::string {
      if (next == 1) after_first.PassWithin(std::chrono::seconds(30));
      if (next == row.records) return "";
      std::string record = row.record(next);
      if (++next == 1) sent = std::chrono::steady_clock::now();
      return record;
    });
    ASSERT_TRUE(channel);
    // The service answers while the first of the records is being taken in.
    ASSERT_TRUE(after_first.WaitArrived(1, std::chrono::seconds(60)));
    shell::CallResult saved = service::Dispatch(*service_.app, "SaveTab", R"([0,"own text",1])");
    EXPECT_TRUE(saved.ok) << saved.error;
    EXPECT_TRUE(service::Dispatch(*service_.app, "GetState", "[]").ok);
    after_first.Open();

    std::optional<Event> end = service_.sink.WaitFor("live:end", before, std::chrono::minutes(2));
    ASSERT_TRUE(end.has_value());
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent.load());
    EXPECT_TRUE(std::any_of(row.why.begin(), row.why.end(),
                            [&](const std::string& why) { return end->json.find(Quoted(why)) != std::string::npos; }))
        << end->json;
    const size_t peak = PeakMemory::MiB();
    std::printf("[ row      ] %s: ended after %lld ms (records sent: %d), peak RSS %zu MiB\n", row.name,
                static_cast<long long>(took.count()), next.load(), peak);
    EXPECT_LE(peak, kBoundMiB);
    core::State s = service_.app->workspace().GetState();
    ASSERT_GE(s.tabs.size(), 2u);
    EXPECT_EQ(s.tabs.front().body, "own text");
    EXPECT_EQ(s.tabs.back().body, text);
    channel.reset();
  }
}

}  // namespace
}  // namespace jotwick::testing
