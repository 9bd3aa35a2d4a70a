// Time from the start of a send until the receiver holds the text, on the
// local mailbox server: ours to ours, with every other pairing of our client
// and Debian's Python CLI in the same iterations as "vs_" counters. Needs JOTWICK_TEST_MAILBOX_URL:
//   scripts/with-test-env.sh build/bench/bench/wormhole_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "bench/peers.h"
#include "tests/util/wait.h"
#include "tests/wormhole/test_util.h"
#include "wormhole/client.h"

namespace {

using namespace std::chrono_literals;
using wormhole_test::Process;

constexpr char kText[] = "a note of moderate length, shared by code";

enum Pair { kOursToOurs, kPythonToPython, kOursToPython, kPythonToOurs };

std::unique_ptr<Process> Cli(const std::string& url, std::vector<std::string> args) {
  std::vector<std::string> argv = {"/usr/bin/wormhole", "--relay-url", url};
  argv.insert(argv.end(), args.begin(), args.end());
  return std::make_unique<Process>(argv);
}

// Watches the Python receiver's stdout until the text is there.
bool WaitForText(Process& receiver) {
  auto arrived = [&] { return receiver.Stdout().find(kText) != std::string::npos; };
  jotwick::testing::WaitUntil([&] { return arrived() || receiver.Wait(0ms).has_value(); }, 30s, 1ms);
  return arrived();
}

// One transfer; returns "" or what went wrong, and sets `took` to the time
// from the start of the send until the receiver held the text.
std::string Transfer(Pair pair, const wormhole::Config& config, double& took) {
  auto start = std::chrono::steady_clock::now();
  auto arrived = [&] {
    took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  std::stop_source stop;
  // Our side waits for its peer as long as it takes; a stuck run is cut off.
  std::jthread watchdog([&stop](std::stop_token done) {
    jotwick::testing::WaitUntil([&] { return done.stop_requested(); }, 60s);
    stop.request_stop();
  });
  // Lives until the sender's outcome: the Python receiver acknowledges
  // only after it has printed the text.
  std::unique_ptr<Process> receiver;
  if (pair == kOursToOurs || pair == kOursToPython) {
    auto started = wormhole::SendText(stop.get_token(), kText, config);
    if (!started.ok()) return started.error().text();
    if (pair == kOursToOurs) {
      auto got = wormhole::Receive(stop.get_token(), started->code, config);
      if (!got.ok() || got->text() != kText) return "receive failed";
      arrived();
    } else {
      receiver = Cli(config.relay_url, {"receive", started->code});
      if (!WaitForText(*receiver)) return "python receive failed";
      arrived();
    }
    auto outcome = started->result.Wait();
    return outcome && !outcome->error ? "" : "send outcome failed";
  }
  auto sender = Cli(config.relay_url, {"send", "--text", kText});
  auto code = sender->WaitForStderrLine("Wormhole code is: ", 30s);
  if (!code) return "python send printed no code";
  if (pair == kPythonToOurs) {
    auto got = wormhole::Receive(stop.get_token(), *code, config);
    if (!got.ok() || got->text() != kText) return "receive failed";
    arrived();
  } else {
    receiver = Cli(config.relay_url, {"receive", *code});
    if (!WaitForText(*receiver)) return "python receive failed";
    arrived();
  }
  return sender->Wait(30s) == 0 ? "" : "python send failed";
}

void BM_TextTransfer(benchmark::State& state) {
  std::string url = wormhole_test::MailboxUrl();
  if (url.empty()) return state.SkipWithError("JOTWICK_TEST_MAILBOX_URL not set");
  wormhole::Config config;
  config.relay_url = url;
  auto timed = [&config](Pair pair) -> jotwick::bench::Timed {
    return [&config, pair] {
      double took = 0;
      return Transfer(pair, config, took).empty() ? took : -1.0;
    };
  };
  jotwick::bench::TimeAgainstPeers(state, timed(kOursToOurs),
                                   {{"python_to_python", timed(kPythonToPython)},
                                    {"ours_to_python", timed(kOursToPython)},
                                    {"python_to_ours", timed(kPythonToOurs)}});
}
BENCHMARK(BM_TextTransfer)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
