// The transit listening socket of a live share, against the real service:
// a guest that never answers the offer, and anyone on the network who
// floods the socket with idle connections or connects and disconnects
// again and again, from a process of its own, while the user types.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <thread>
#include <filesystem>
#include <memory>

#include "service/app.h"
#include "store/storage.h"
#include "tests/share/share_env.h"
#include "tests/util/temp_dir.h"
#include "tests/util/wait.h"
#include "wormhole/live.h"
#include "wormhole/transfer.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocator, which malloc's own statistics do not see.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace jotwick::testing {
namespace {

// A guest of the test's making: it states that it can take a channel, keeps
// the port the host names for 127.0.0.1, and answers the offer, or never.
// Answering, it names no hints of its own, so the host keeps looking.
class RogueGuest : public wormhole::Dialogue {
 public:
  explicit RogueGuest(bool answers) : answers_(answers) {}
  bool OnKeyConfirmed(wormhole::Exchange&, const std::string&) override { return false; }
  bool OnPeerMessage(wormhole::Exchange& ex, const std::string& plain) override {
    if (auto hints = wormhole::ParseTransitHints(plain)) {
      for (const auto& e : hints->direct) {
        if (e.host == "127.0.0.1") port_ = e.port;
      }
    } else if (answers_ && plain.find("live-v1") != std::string::npos) {
      ex.OfferTaken();
      ex.SendApp(wormhole::EncodeTransitMessage({}));
      ex.SendApp(R"({"answer":{"live_ack":"ok"}})");
    }
    return true;
  }
  uint16_t port() const { return port_.load(); }

 private:
  const bool answers_;
  std::atomic<uint16_t> port_{0};
};

// The service over a store in a scratch folder, hosting a live share of
// its one tab with a rogue guest.
struct Hosted {
  TempDir dir;
  RecordingSink sink;
  std::unique_ptr<service::App> app;
  std::shared_ptr<RogueGuest> guest;
  std::unique_ptr<wormhole::Transfer> guest_transfer;
  std::stop_source stop;

  Hosted(wormhole::Config config, bool answers) {
    auto st = store::Storage::OpenAt(dir.path());
    EXPECT_TRUE(st.ok());
    app = std::make_unique<service::App>(std::move(st).value(), config);
    app->Startup(&sink);
    app->share().SendLive("host");
    auto code = WaitFor("share:code");
    EXPECT_TRUE(code.has_value());
    if (!code) return;
    EXPECT_EQ(sodium_init() < 0, false);
    guest = std::make_shared<RogueGuest>(answers);
    guest_transfer = std::make_unique<wormhole::Transfer>(
        config, wormhole::Exchange::Role::kReceive, code->json.substr(1, code->json.size() - 2), guest,
        std::string("{\"") + wormhole::kLiveAbility + "\":{}}");
    guest_transfer->Start(stop.get_token());
    EXPECT_TRUE(WaitUntil([&] { return guest->port() != 0; }, 20s));
  }
  ~Hosted() {
    guest_transfer.reset();
    app->Shutdown();
  }
  std::optional<Event> WaitFor(const std::string& name) {
    std::optional<Event> found;
    WaitUntil(
        [&] {
          for (const auto& e : sink.Events()) {
            if (e.name == name) found = e;
          }
          return found.has_value();
        },
        30s);
    return found;
  }
  // Saves `text` as the tab's whole text and waits until the state file
  // holds it; how long that took, or nullopt when it never did.
  std::optional<std::chrono::microseconds> KeyToDisk(const std::string& text) {
    const std::string id = app->workspace().GetState().tabs.at(0).id;
    const auto t0 = std::chrono::steady_clock::now();
    if (!app->workspace().SaveTabText(id, text, 0).ok()) return std::nullopt;
    const bool there = WaitUntil(
        [&] {
          auto d = store::Storage::ReadOnDisk(store::FileSystem::Real(), dir.path());
          return d.file == store::Storage::OnDisk::File::kRead && !d.state.tabs.empty() &&
                 d.state.tabs[0].body == text;
        },
        20s, 1ms);
    if (!there) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
  }
};

wormhole::Config ShareConfig() {
  wormhole::Config c = LocalMailbox();
  c.transit_helper = std::getenv("JOTWICK_TEST_TRANSIT_RELAY");
  c.live = true;
  return c;
}

bool Refused(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool refused = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno == ECONNREFUSED;
  close(fd);
  return refused;
}

class TransitHostileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveLocalMailbox() || std::getenv("JOTWICK_TEST_TRANSIT_RELAY") == nullptr) {
      GTEST_SKIP() << "run via scripts/with-test-env.sh";
    }
  }
};

TEST_F(TransitHostileTest, AGuestThatNeverAnswersTheOfferEndsTheShareAndClosesTheSocket) {
  wormhole::Config config = ShareConfig();
  config.live_ack_timeout = 300ms;
  Hosted hosted(config, /*answers=*/false);
  ASSERT_NE(hosted.guest_transfer, nullptr);
  auto error = hosted.WaitFor("share:error");
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->json, Quoted("share: transfer error: peer did not answer the live offer: timed out"));
  EXPECT_TRUE(Refused(hosted.guest->port()));
}

// What the process has open that is a socket; -1 when even listing them
// takes a descriptor it does not have.
int OpenSockets() {
  std::error_code ec;
  std::filesystem::directory_iterator fds("/proc/self/fd", ec);
  if (ec) return -1;
  int n = 0;
  for (const auto& e : fds) n += std::filesystem::read_symlink(e.path(), ec).string().starts_with("socket:") ? 1 : 0;
  return n;
}

// Bytes the process has allocated and not freed (a sanitizer's quarantine
// of freed memory left out).
size_t LiveHeap() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

std::chrono::microseconds ProcessCpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return std::chrono::seconds(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         std::chrono::microseconds(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// Typing while something else goes on, a key every 50 ms for `span`:
// each key reaches the state file. The median key's time, CPU per wall
// second over the phase, and the most sockets the process held.
struct Phase {
  std::chrono::microseconds median{0};
  double cpu_per_wall = 0;
  int max_sockets = 0;
};
Phase Type(Hosted& hosted, const std::string& name, std::chrono::milliseconds span) {
  std::vector<std::chrono::microseconds> times;
  Phase p;
  const auto wall0 = std::chrono::steady_clock::now();
  const auto cpu0 = ProcessCpu();
  for (int i = 0; std::chrono::steady_clock::now() - wall0 < span; ++i) {
    auto t = hosted.KeyToDisk(name + " " + std::to_string(i));
    EXPECT_TRUE(t.has_value()) << name << ": key " << i << " never reached the disk";
    if (t) times.push_back(*t);
    const int sockets = OpenSockets();
    p.max_sockets = sockets < 0 ? std::numeric_limits<int>::max() : std::max(p.max_sockets, sockets);
    // The pace of someone typing, not of a loop.
    std::this_thread::sleep_for(50ms);
  }
  const auto wall = std::chrono::steady_clock::now() - wall0;
  p.cpu_per_wall = std::chrono::duration<double>(ProcessCpu() - cpu0) / wall;
  std::sort(times.begin(), times.end());
  if (!times.empty()) p.median = times[times.size() / 2];
  std::printf("%s: key to disk %lld us (median), %.2f CPU per wall second, %d sockets at most\n", name.c_str(),
              static_cast<long long>(p.median.count()), p.cpu_per_wall, p.max_sockets);
  return p;
}

TEST_F(TransitHostileTest, AFloodOnTheListeningSocketTakesNoDescriptorTheStoreNeedsNorTheCpuNorMemory) {
  // Well below the usual 1024, and still room for everything but the flood.
  rlimit old{};
  getrlimit(RLIMIT_NOFILE, &old);
  rlimit low = old;
  low.rlim_cur = std::min<rlim_t>(old.rlim_cur, 256);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  struct Restore {
    rlimit r;
    ~Restore() { setrlimit(RLIMIT_NOFILE, &r); }
  } restore{old};

  wormhole::Config config = ShareConfig();
  config.transit_timeout = 600s;  // the host looks for its guest all along
  Hosted hosted(config, /*answers=*/true);
  ASSERT_NE(hosted.guest, nullptr);
  const std::string port = std::to_string(hosted.guest->port());
  const std::string flood = TRANSIT_FLOOD;
  const wormhole::TransitSettings defaults;

  const Phase quiet = Type(hosted, "quiet", 3s);

  const auto sockets_before = OpenSockets();
  Process idle({"/usr/bin/python3", flood, "idle", port, "2000", "120"});
  ASSERT_TRUE(idle.WaitForStderrLine("ready", 60s).has_value()) << idle.Stderr();
  // Longer than a handshake deadline: the first connections are dropped and
  // the next taken meanwhile.
  const Phase held = Type(hosted, "2000 idle connections", defaults.handshake_timeout + 2s);
  idle.Signal(SIGTERM);
  idle.Wait(10s);

  const size_t heap_before = LiveHeap();
  Process churn({"/usr/bin/python3", flood, "churn", port, "6"});
  const Phase churned = Type(hosted, "connect and disconnect", 5s);
  auto count = churn.WaitForStderrLine("churned", 60s);
  ASSERT_TRUE(count.has_value()) << churn.Stderr();
  // What the last connections held is let go of once they are dropped.
  size_t heap_after = 0;
  WaitUntil([&] { return (heap_after = LiveHeap()) < heap_before + (4u << 20); }, 20s);
  std::printf("churn: %s connections, live heap %zu -> %zu bytes\n", count->c_str(), heap_before, heap_after);

  // The listener holds no more than its cap of connections at once.
  EXPECT_LE(held.max_sockets, sockets_before + static_cast<int>(defaults.max_incoming) + 1);
  EXPECT_LE(churned.max_sockets, sockets_before + static_cast<int>(defaults.max_incoming) + 1);
  // A thread that retries a failing accept at once is a whole core.
  EXPECT_LT(held.cpu_per_wall, quiet.cpu_per_wall + 0.5);
  EXPECT_LT(heap_after, heap_before + (4u << 20));
  RecordProperty("key_to_disk_flood_vs_quiet",
                 std::to_string(static_cast<double>(held.median.count()) / std::max<long long>(1, quiet.median.count())));
  RecordProperty("key_to_disk_churn_vs_quiet",
                 std::to_string(static_cast<double>(churned.median.count()) / std::max<long long>(1, quiet.median.count())));
  // The share is still looking for its guest, through all of it.
  EXPECT_FALSE(Refused(hosted.guest->port()));
}

}  // namespace
}  // namespace jotwick::testing
