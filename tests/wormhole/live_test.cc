// Live channels between two of our clients through the local mailbox server
// and transit relay (scripts/with-test-env.sh), once through the relay and
// once direct: records both ways, byte-exact and in order, and the end seen
// from the other side; the copy that goes to a peer that cannot take a
// channel; a guest that stops reading the host's text; a relay that stops
// passing bytes. Skips without the servers.
#include "wormhole/live.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "tests/util/wait.h"
#include "tests/wormhole/test_util.h"
#include "wormhole/client.h"

namespace wormhole {
namespace {

using namespace std::chrono_literals;
using wormhole_test::Process;

// What one side of a channel heard, waited for with a bound.
class Heard {
 public:
  LiveChannel::Events Events() {
    return {[this](std::string r) { Push(records_, std::move(r)); },
            [this](Error why) { Push(ends_, std::move(why)); }};
  }
  std::optional<std::string> NextRecord(std::chrono::milliseconds within = 20s) {
    return Pop(records_, within);
  }
  std::optional<Error> End(std::chrono::milliseconds within = 20s) { return Pop(ends_, within); }

 private:
  template <typename T>
  void Push(std::deque<T>& q, T s) {
    std::lock_guard<std::mutex> lock(mu_);
    q.push_back(std::move(s));
    cv_.notify_all();
  }
  template <typename T>
  std::optional<T> Pop(std::deque<T>& q, std::chrono::milliseconds within) {
    std::unique_lock<std::mutex> lock(mu_);
    if (!cv_.wait_for(lock, within, [&] { return !q.empty(); })) return std::nullopt;
    T s = std::move(q.front());
    q.pop_front();
    return s;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> records_;
  std::deque<Error> ends_;
};

struct Pair {
  std::shared_ptr<LiveChannel> host, guest;
};

class LiveTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    const char* relay = std::getenv("JOTWICK_TEST_TRANSIT_RELAY");
    if (wormhole_test::MailboxUrl().empty() || relay == nullptr) {
      GTEST_SKIP() << "run via scripts/with-test-env.sh";
    }
    config_.relay_url = wormhole_test::MailboxUrl();
    config_.connect_timeout = 5s;
    config_.transit_helper = relay;
    config_.transit_direct = GetParam();
    config_.transit_local_peers_for_testing = true;  // both sides are on this host
    config_.live = true;
    config_.live_max_record = 1u << 20;
  }

  Pair Connect(const Config& host_config, const Config& guest_config) {
    auto started = OfferLive(stop_.get_token(), "the copy", host_config);
    EXPECT_TRUE(started.ok()) << started.error().text();
    if (!started.ok()) return {};
    Pair pair;
    std::jthread guest([&] {
      auto incoming = Receive(stop_.get_token(), started->code, guest_config);
      ASSERT_TRUE(incoming.ok()) << incoming.error().text();
      ASSERT_EQ(incoming->kind(), IncomingKind::kLive);
      pair.guest = TakeLive(*incoming);
    });
    auto joined = started->result.Wait();
    guest.join();
    EXPECT_TRUE(joined.ok()) << joined.error().text();
    if (joined.ok()) pair.host = joined->channel;
    return pair;
  }

  std::stop_source stop_;
  Config config_;
};

TEST_P(LiveTest, RecordsGoBothWaysAndTheEndReachesThePeer) {
  Pair pair = Connect(config_, config_);
  ASSERT_TRUE(pair.host && pair.guest);
  const char* path = GetParam() ? "direct" : "relay";
  EXPECT_EQ(pair.host->path(), path);
  EXPECT_EQ(pair.guest->path(), path);

  // The guest's first record goes out before the host listens: it waits.
  pair.guest->Send(std::string("early \0 bytes\r\n", 15));
  Heard host, guest;
  pair.host->Start(host.Events());
  pair.guest->Start(guest.Events());
  EXPECT_EQ(host.NextRecord(), std::string("early \0 bytes\r\n", 15));

  std::string big(config_.live_max_record, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  for (int i = 0; i < 50; ++i) pair.host->Send("h" + std::to_string(i));
  pair.host->Send(big);
  pair.host->Send(big + "x");  // too long: not sent
  pair.host->Send("");         // empty: not sent
  pair.host->Send("last");
  for (int i = 0; i < 50; ++i) EXPECT_EQ(guest.NextRecord(), "h" + std::to_string(i));
  EXPECT_TRUE(guest.NextRecord() == big);
  EXPECT_EQ(guest.NextRecord(), "last");

  // The last record goes out before the channel closes; what the guest
  // sends meanwhile reaches a host that is closing, and is dropped there.
  pair.host->Send(std::string(300000, 'z'));
  for (int i = 0; i < 100; ++i) pair.guest->Send("late " + std::to_string(i));
  pair.host->CloseWhenSent();
  EXPECT_EQ(guest.NextRecord(), std::string(300000, 'z'));
  EXPECT_EQ(guest.End(), Error(ErrorKind::kClosed, "peer closed the connection"));
  // Once its thread has ended (the channel let go of) nothing more can come.
  pair.host.reset();
  EXPECT_EQ(host.End(0ms), std::nullopt) << "the side that closed hears no end";
}

// A guest that stops reading in the middle of the host's text (heartbeats
// still go both ways): the host stops handing out the text's records, and
// nothing looks at them while a heartbeat of the host's goes by (a look
// every millisecond would have counted thousands); records the host sends
// meanwhile wait behind the text. A guest that reads again gets all of it in
// order; one that does not ends the channel once 64 MiB of ours wait unread,
// as before.
TEST_P(LiveTest, AGuestThatStopsReadingHoldsTheTextBackWithNothingAwake) {
  constexpr size_t kChunk = 64u << 10, kChunks = 1024;  // 64 MiB, more than the line holds
  auto chunk = [](size_t i) {
    std::string c(kChunk, '\0');
    for (size_t j = 0; j < c.size(); ++j) c[j] = static_cast<char>('a' + (i + j) % 26);
    return c;
  };
  const struct {
    const char* name;
    bool reads_again;
  } rows[] = {{"reads again", true}, {"never reads again", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::atomic<size_t> handed{0};
    int records_seen = 0;  // on the guest's I/O thread
    Heard host, guest;
    Pair pair = Connect(config_, config_);
    ASSERT_TRUE(pair.host && pair.guest);
    LiveChannel::Events guest_events = guest.Events();
    guest_events.on_record = [&records_seen, heard = guest_events.on_record,
                              channel = pair.guest.get()](std::string r) {
      if (++records_seen == 4) channel->PauseReadingForTesting(true);
      heard(std::move(r));
    };
    pair.host->Start(host.Events());
    pair.guest->Start(std::move(guest_events));
    pair.host->SendFrom([&handed, &chunk, next = size_t{0}]() mutable {
      if (next == kChunks) return std::string();
      handed = next + 1;
      return chunk(next++);
    });

    // Stopped: one of the host's heartbeats goes by with no record handed out.
    size_t handed_at = handed;
    LiveChannel::TestCounts at = pair.host->CountsForTesting();
    ASSERT_TRUE(jotwick::testing::WaitUntil(
        [&] {
          LiveChannel::TestCounts now = pair.host->CountsForTesting();
          if (handed != handed_at) {
            handed_at = handed;
            at = now;
            return false;
          }
          return now.heartbeats > at.heartbeats;
        },
        60s));
    ASSERT_LT(handed_at, kChunks) << "the whole text went out to a guest that reads nothing";
    EXPECT_EQ(pair.host->CountsForTesting().stream_looks, at.stream_looks)
        << "the host looked at its text while the guest read nothing";

    if (row.reads_again) {
      pair.host->Send("typed meanwhile");
      pair.guest->PauseReadingForTesting(false);
      for (size_t i = 0; i < kChunks; ++i) {
        std::optional<std::string> got = guest.NextRecord();
        ASSERT_TRUE(got.has_value()) << "record " << i << " of the text";
        ASSERT_TRUE(*got == chunk(i)) << "record " << i << " of the text";
      }
      EXPECT_EQ(guest.NextRecord(), "typed meanwhile");
      EXPECT_EQ(handed, kChunks);
    } else {
      const std::string edit(config_.live_max_record, 'e');
      for (size_t sent = 0; sent <= (64u << 20); sent += edit.size()) pair.host->Send(edit);
      EXPECT_EQ(host.End(), Error(ErrorKind::kNotReading, "the peer is not taking what we send"));
      EXPECT_LT(handed, kChunks);
    }
  }
}

TEST_P(LiveTest, APeerWithoutTheAbilityGetsTheCopy) {
  if (access("/usr/bin/wormhole", X_OK) != 0) GTEST_SKIP() << "Debian magic-wormhole CLI not installed";
  auto started = OfferLive(stop_.get_token(), "the copy \xe2\x80\xa8", config_);
  ASSERT_TRUE(started.ok()) << started.error().text();
  Process cli({"/usr/bin/wormhole", "--relay-url", config_.relay_url, "receive", started->code});
  auto joined = started->result.Wait();
  ASSERT_TRUE(joined.ok()) << joined.error().text();
  EXPECT_EQ(joined->channel, nullptr);
  EXPECT_EQ(cli.Wait(30s), 0) << cli.Stderr();
  EXPECT_EQ(cli.Stdout(), "the copy \xe2\x80\xa8\n");

  // And a guest that can take a channel still takes a plain text.
  auto sent = SendText(stop_.get_token(), "plain", config_);
  ASSERT_TRUE(sent.ok());
  auto got = Receive(stop_.get_token(), sent->code, config_);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(got->kind(), IncomingKind::kText);
  EXPECT_EQ(got->text(), "plain");
}

INSTANTIATE_TEST_SUITE_P(Paths, LiveTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Direct" : "Relay"; });

// A relay of the test's own, frozen with SIGSTOP: no byte passes, no
// connection breaks, and both sides give up once nothing has been heard
// for the silence limit.
TEST(LiveSilence, ARelayThatStopsPassingBytesEndsTheChannelOnBothSides) {
  if (wormhole_test::MailboxUrl().empty()) GTEST_SKIP() << "run via scripts/with-test-env.sh";
  auto port = wormhole_test::RunDebianPython(
      "import socket; s=socket.socket(); s.bind(('127.0.0.1',0)); print(s.getsockname()[1])");
  ASSERT_TRUE(port.has_value());
  port->pop_back();
  Process relay({"twist3", "transitrelay", "--port=tcp:" + *port + ":interface=127.0.0.1"});
  ASSERT_TRUE(wormhole_test::WaitUntilListening(static_cast<uint16_t>(std::stoi(*port)), 20s));
  Config config;
  config.relay_url = wormhole_test::MailboxUrl();
  config.transit_helper = "tcp:127.0.0.1:" + *port;
  config.transit_direct = false;
  config.transit_local_peers_for_testing = true;
  config.live = true;
  config.live_silence_limit = 1500ms;
  std::stop_source stop;
  auto started = OfferLive(stop.get_token(), "", config);
  ASSERT_TRUE(started.ok());
  std::shared_ptr<LiveChannel> guest_channel;
  std::jthread guest([&] {
    auto incoming = Receive(stop.get_token(), started->code, config);
    if (incoming.ok()) guest_channel = TakeLive(*incoming);
  });
  auto joined = started->result.Wait();
  guest.join();
  ASSERT_TRUE(joined.ok()) << joined.error().text();
  ASSERT_TRUE(guest_channel && joined->channel);
  Heard host, peer;
  joined->channel->Start(host.Events());
  guest_channel->Start(peer.Events());
  joined->channel->Send("before");
  ASSERT_EQ(peer.NextRecord(), "before");

  relay.Signal(SIGSTOP);
  EXPECT_EQ(host.End(), Error(ErrorKind::kLost, "connection lost"));
  EXPECT_EQ(peer.End(), Error(ErrorKind::kLost, "connection lost"));
  relay.Signal(SIGCONT);
}

}  // namespace
}  // namespace wormhole
