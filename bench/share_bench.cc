// The two waits a user sees when sharing, on the local mailbox server, next
// to Debian's wormhole CLI doing the same step in the same run:
//   BM_ShareClickToCode    ShareSend until the service emits "share:code";
//                          peer `wormhole send --text` until it prints its code
//   BM_ConnectToTab        ShareReceive until the service emits
//                          "share:received" (the tab is added and stored);
//                          peer `wormhole receive` until it printed the text
// The peers' times show as "vs_" counters.
// The page shows each event on its next frame; the bridge hop is not timed.
// Needs JOTWICK_TEST_MAILBOX_URL:
//   scripts/with-test-env.sh build/<dir>/bench/share_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include "bench/peers.h"
#include "core/state_json.h"
#include "service/app.h"
#include "share/share_transfer.h"
#include "store/storage.h"
#include "tests/share/share_env.h"
#include "tests/util/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using namespace jotwick;
using jotwick::testing::Cli;
using jotwick::testing::Event;
using jotwick::testing::RecordingSink;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A started service over a scratch state directory holding one tab.
struct Service {
  jotwick::testing::TempDir tmp{"jotwick-share-bench"};
  std::string dir;
  RecordingSink sink;
  std::unique_ptr<service::App> app;

  Service() {
    dir = tmp.path();
    core::State s = core::DefaultState();
    s.tabs[0].body = std::string("a note of moderate length, shared by code\n");
    std::ofstream(dir + "/state.json") << core::EncodeState(s, core::Layout::kIndented);
    auto st = store::Storage::OpenAt(dir);
    if (st.ok()) {
      app = std::make_unique<service::App>(std::move(st).value(), jotwick::testing::LocalMailbox());
      app->Startup(&sink);
    }
  }
  ~Service() {
    if (app) app->Shutdown();
    app.reset();
  }
};

bool Ready(benchmark::State& state) {
  if (!jotwick::testing::HaveLocalMailbox()) {
    state.SkipWithError("JOTWICK_TEST_MAILBOX_URL not set (run via scripts/with-test-env.sh)");
    return false;
  }
  if (!jotwick::testing::HaveCli()) {
    state.SkipWithError("Debian magic-wormhole CLI not installed");
    return false;
  }
  return true;
}

// ShareSend until the service emits "share:code", against the CLI's send
// until it prints its code.
void BM_ShareClickToCode(benchmark::State& state) {
  if (!Ready(state)) return;
  Service svc;
  const bench::Timed ours = [&] {
    const size_t before = svc.sink.Events().size();
    auto start = std::chrono::steady_clock::now();
    svc.app->share().Send("bench");
    auto ev = svc.sink.WaitCount(before + 1);
    const double took = Seconds(start);
    if (ev.size() <= before || ev[before].name != "share:code") return -1.0;
    svc.app->share().Cancel();
    return took;
  };
  const bench::Timed cli = [] {
    auto start = std::chrono::steady_clock::now();
    auto p = Cli({"send", "--text", "bench"});
    auto code = p->WaitForStderrLine("Wormhole code is: ", 30s);
    return code ? Seconds(start) : -1.0;
  };
  bench::TimeAgainstPeers(state, ours, {{"cli_send", cli}});
}
BENCHMARK(BM_ShareClickToCode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// Our own send of a short note, waiting with its code for a receiver.
auto SendNote(std::stop_source& stop) {
  core::Tab tab;
  tab.title = "todo";
  tab.body = std::string("a note of moderate length, shared by code\n");
  return share::ShareSend(stop.get_token(), tab, "laptop", jotwick::testing::LocalMailbox());
}

// ShareReceive until the service emits "share:received" (the tab added and
// stored), against the CLI's receive until it has printed the text; the
// sender each time is our own send, already waiting with its code.
void BM_ConnectToTab(benchmark::State& state) {
  if (!Ready(state)) return;
  Service svc;
  const bench::Timed ours = [&] {
    std::stop_source stop;
    auto sent = SendNote(stop);
    if (!sent.ok()) return -1.0;
    const size_t before = svc.sink.Events().size();
    auto start = std::chrono::steady_clock::now();
    svc.app->share().Receive(sent->code);
    auto ev = svc.sink.WaitCount(before + 1);
    const double took = Seconds(start);
    sent->wait.Wait();
    return ev.size() > before && ev[before].name == "share:received" ? took : -1.0;
  };
  const bench::Timed cli = [] {
    std::stop_source stop;
    auto sent = SendNote(stop);
    if (!sent.ok()) return -1.0;
    auto start = std::chrono::steady_clock::now();
    auto p = Cli({"receive", sent->code});
    auto status = p->Wait(30s);
    const double took = Seconds(start);
    sent->wait.Wait();
    return status.value_or(1) == 0 ? took : -1.0;
  };
  bench::TimeAgainstPeers(state, ours, {{"cli_receive", cli}});
}
BENCHMARK(BM_ConnectToTab)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
