// Our client on both ends of a transfer through the local mailbox server
// (scripts/with-test-env.sh provides JOTWICK_TEST_MAILBOX_URL): concurrent
// transfers, a code redeemed twice, and cancellation while waiting for the
// peer. Skips when there is no server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/wormhole/test_util.h"
#include "wormhole/client.h"

namespace wormhole {
namespace {

using namespace std::chrono_literals;

class LoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string url = wormhole_test::MailboxUrl();
    if (url.empty()) GTEST_SKIP() << "JOTWICK_TEST_MAILBOX_URL not set (run via scripts/with-test-env.sh)";
    config_.relay_url = url;
    config_.connect_timeout = 5s;
    // Nameplates of an application of our own: a test here redeems a
    // released nameplate on purpose, which the server may already have
    // handed to an exchange of another test running beside it.
    config_.app_id = "jotwick.test/loopback/" + std::to_string(getpid());
  }
  Config config_;
};

TEST_F(LoopbackTest, OursToOursAndTheCodeServesOnce) {
  std::stop_source stop;
  const std::string text(100000, 'q');
  auto started = SendText(stop.get_token(), text, config_);
  ASSERT_TRUE(started.ok()) << started.error().text();
  auto got = Receive(stop.get_token(), started->code, config_);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(got->text(), text);
  auto outcome = started->result.Wait();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->error, std::nullopt);

  // Both sides released the nameplate, so a second redeem finds no sender
  // and waits until it is stopped; it must never see the text. It is stopped
  // once the server has handed back its key-exchange message, which comes
  // after everything the mailbox held. A server that has not yet taken both
  // releases in refuses it as crowded.
  std::stop_source second;
  Config again_config = config_;
  again_config.on_pake_echoed_for_testing = [&second] { second.request_stop(); };
  auto again = Receive(second.get_token(), started->code, again_config);
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(again.error() == Cancelled() || again.error() == Error(ErrorKind::kRefused, "server error: crowded"))
      << ::testing::PrintToString(again.error());
}

TEST_F(LoopbackTest, CancelWhileWaitingForPeer) {
  // Stopped once the exchange waits for its peer and nothing else.
  std::stop_source stop_send, stop_receive;
  Config waiting = config_;
  waiting.on_pake_echoed_for_testing = [&stop_send] { stop_send.request_stop(); };
  {  // a send whose code nobody redeems
    auto started = SendText(stop_send.get_token(), "never read", waiting);
    ASSERT_TRUE(started.ok()) << started.error().text();
    auto outcome = started->result.Wait();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->error, Cancelled());
  }
  waiting.on_pake_echoed_for_testing = [&stop_receive] { stop_receive.request_stop(); };
  {  // a receive for a nameplate nobody allocated
    auto got = Receive(stop_receive.get_token(), "987654-adroitness-aardvark", waiting);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), Cancelled());
  }
  {  // a send dropped without waiting abandons the exchange and its thread
    std::stop_source stop;
    auto started = SendText(stop.get_token(), "dropped", config_);
    ASSERT_TRUE(started.ok());
  }
}

TEST_F(LoopbackTest, SeveralTransfersAtOnce) {
  constexpr int kPairs = 4;
  std::vector<std::string> received(kPairs);
  std::vector<std::string> errors(kPairs);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kPairs; ++i) {
      threads.emplace_back([&, i] {
        std::stop_source stop;
        auto started = SendText(stop.get_token(), "pair " + std::to_string(i), config_);
        if (!started.ok()) return void(errors[i] = started.error().text());
        auto got = Receive(stop.get_token(), started->code, config_);
        if (!got.ok()) return void(errors[i] = got.error().text());
        received[i] = got->text();
        auto outcome = started->result.Wait();
        if (!outcome || outcome->error) errors[i] = "send outcome failed";
      });
    }
  }
  for (int i = 0; i < kPairs; ++i) {
    EXPECT_EQ(errors[i], "") << "pair " << i;
    EXPECT_EQ(received[i], "pair " + std::to_string(i));
  }
}

}  // namespace
}  // namespace wormhole
