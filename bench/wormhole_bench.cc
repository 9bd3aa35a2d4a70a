// Time from the start of a send until the receiver holds the text, on the
// local mailbox server, for every pairing of our client and Debian's Python
// CLI, so the results read as ratios. Needs JOTWICK_TEST_MAILBOX_URL:
//   scripts/with-test-env.sh build/bench/bench/wormhole_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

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

// Polls the Python receiver's stdout until the text is there.
bool WaitForText(Process& receiver) {
  auto end = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < end) {
    if (receiver.Stdout().find(kText) != std::string::npos) return true;
    if (receiver.Wait(0ms)) return receiver.Stdout().find(kText) != std::string::npos;
    std::this_thread::sleep_for(1ms);
  }
  return false;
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
    auto end = std::chrono::steady_clock::now() + 60s;
    while (!done.stop_requested() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(10ms);
    }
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
  auto pair = static_cast<Pair>(state.range(0));
  for (auto _ : state) {
    double took = 0;
    std::string error = Transfer(pair, config, took);
    if (!error.empty()) return state.SkipWithError(error.c_str());
    state.SetIterationTime(took);
  }
}

// Args: 0 ours→ours, 1 python→python, 2 ours→python, 3 python→ours.
BENCHMARK(BM_TextTransfer)
    ->ArgName("pair")
    ->Arg(kOursToOurs)
    ->Arg(kPythonToPython)
    ->Arg(kOursToPython)
    ->Arg(kPythonToOurs)
    ->Iterations(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
