// The window benchmarks, each against its references in the same run:
//   BM_WindowColdStart: launch to first painted page (Jotwick, the bare
//     GTK 4 + WebKitGTK window) or to the mapped window (GNOME Text Editor),
//     and the PSS of each program's whole process tree a few seconds later.
//     Each iteration launches all three, in rotating order, each with a fresh
//     HOME and a fresh session bus, so load from elsewhere hits all alike.
//   BM_MemoryTuning/<off>: Jotwick's PSS with one web-view setting turned
//     off, against the product settings in the same iteration.
//   BM_BridgeRoundTrip: bridge calls timed inside the page (GetState of a
//     small state, SaveTab of 100 KB), against the engine's own round trip
//     with the same argument (a call the shell refuses at once) and the same
//     calls made directly on the service in this process; once with the page
//     as shipped and once with its animations stopped.
//   BM_WindowTyping/<bytes>: typing into a tab of 1 KB to 100 MB in the real
//     window, insert to painted and to autosave answered, against a bare
//     textarea and the editor library alone with the same text in the same
//     engine.
//   BM_WindowLoad/<layout>: launch until the workspaces of the scaling goals
//     show (1 KB; 100 tabs of 1, 10, 100 MB; 1000 tabs), and the memory they
//     then take.
//   BM_WindowFirstSwitch/<bytes>: the first switch to a never-shown tab of
//     10 MB against one of 1 KB.
// Run under scripts/with-test-env.sh (needs DISPLAY).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/core_workspace.h"
#include "core/model.h"
#include "core/state_json.h"
#include "service/app.h"
#include "service/dispatch.h"
#include "store/storage.h"
#include "tests/shell/desktop.h"

namespace {

using jotwick::shell_test::Capture;
using jotwick::shell_test::ChildProcess;
using jotwick::shell_test::EnvChanges;
using jotwick::shell_test::SessionBus;
using Clock = std::chrono::steady_clock;

constexpr char kTextEditor[] = "/usr/bin/gnome-text-editor";
constexpr auto kSettle = std::chrono::seconds(3);  // before memory is read

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// PSS of `root` and all its descendants, in MB, from smaps_rollup.
double TreePssMB(pid_t root) {
  std::map<pid_t, pid_t> parent;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      pid_t pid = std::atoi(e->d_name);
      if (pid <= 0) continue;
      std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
      std::string line;
      std::getline(stat, line);
      size_t close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 2));
      char state;
      pid_t ppid;
      if (rest >> state >> ppid) parent[pid] = ppid;
    }
    closedir(d);
  }
  double kb = 0;
  for (const auto& [pid, ppid] : parent) {
    pid_t p = pid;
    while (p > 1 && p != root) p = parent.count(p) ? parent[p] : 0;
    if (p != root) continue;
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    double value;
    std::string unit;
    while (rollup >> key) {
      if (key == "Pss:" && rollup >> value >> unit) {
        kb += value;
        break;
      }
      rollup.ignore(1 << 20, '\n');
    }
  }
  return kb / 1024.0;
}

struct Launch {
  double seconds = 0;
  double pss_mb = 0;
};

// Puts `text` where the program reads its state file under HOME `home`.
void PlaceStateFile(const std::string& home, const std::string& text) {
  std::filesystem::create_directories(home + "/.config/jotwick");
  std::ofstream(home + "/.config/jotwick/state.json", std::ios::binary) << text;
}

// Starts one program with a fresh HOME and session bus, times it to its
// first paint ("painted <ns>" on stdout) or, without that, to its first
// visible window, lets it settle, reads its memory and ends it.
// `state_file`, when given, is the state file the program finds at start.
std::optional<Launch> LaunchOnce(const std::vector<std::string>& argv, bool reports_paint,
                                 const std::string& state_file = "") {
  char tmpl[] = "/tmp/jotwick-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return std::nullopt;
  const std::string dir = tmpl;
  std::filesystem::create_directories(dir + "/home");
  if (!state_file.empty()) PlaceStateFile(dir + "/home", state_file);
  std::optional<Launch> out;
  {
    SessionBus bus;
    EnvChanges env = {{"HOME", dir + "/home"},
                      {"XDG_CONFIG_HOME", std::nullopt},
                      {"XDG_DATA_HOME", std::nullopt},
                      {"XDG_CACHE_HOME", std::nullopt},
                      {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                      {"GDK_BACKEND", "x11"}};
    const int64_t t0 = NowNs();
    ChildProcess p(argv, env, dir, "run");
    const auto deadline = Clock::now() + std::chrono::seconds(300);
    int64_t ready = 0;
    const std::string find = "xdotool search --all --onlyvisible --pid " +
                             std::to_string(p.pid()) + " 2>/dev/null";
    while (!ready && Clock::now() < deadline && !p.Wait(std::chrono::milliseconds(0))) {
      if (reports_paint) {
        std::string o = p.Stdout();
        size_t at = o.find("painted ");
        if (at != std::string::npos && o.find('\n', at) != std::string::npos) {
          ready = std::stoll(o.substr(at + 8));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      } else if (!Capture(find).empty()) {
        ready = NowNs();
      }
    }
    if (ready) {
      std::this_thread::sleep_for(kSettle);
      out = Launch{(ready - t0) / 1e9, TreePssMB(p.pid())};
    }
    p.Signal(SIGTERM);
    p.Wait(std::chrono::seconds(15));
  }
  std::filesystem::remove_all(dir);
  return out;
}

bool HaveDisplay(benchmark::State& state) {
  if (std::getenv("DISPLAY")) return true;
  state.SkipWithError("needs a display: run under scripts/with-test-env.sh");
  return false;
}

void BM_WindowColdStart(benchmark::State& state) {
  if (!HaveDisplay(state)) return;
  struct Peer {
    const char* name;
    std::vector<std::string> argv;
    bool reports_paint;
    double seconds = 0, pss = 0;
  };
  std::vector<Peer> peers = {{"jotwick", {SHELL_BENCH_HOST, "paint"}, true},
                             {"bare", {SHELL_BARE_WINDOW}, true}};
  if (access(kTextEditor, X_OK) == 0) peers.push_back({"gte", {kTextEditor}, false});
  int64_t n = 0;
  for (auto _ : state) {
    double jotwick_seconds = 0;
    for (size_t k = 0; k < peers.size(); ++k) {
      Peer& peer = peers[(k + n) % peers.size()];
      std::optional<Launch> l = LaunchOnce(peer.argv, peer.reports_paint);
      if (!l) {
        state.SkipWithError((std::string(peer.name) + " did not start").c_str());
        return;
      }
      peer.seconds += l->seconds;
      peer.pss += l->pss_mb;
      if (&peer == &peers[0]) jotwick_seconds = l->seconds;
    }
    state.SetIterationTime(jotwick_seconds);
    ++n;
  }
  for (const Peer& peer : peers) {
    state.counters[std::string(peer.name) + "_ms"] = peer.seconds / n * 1000;
    state.counters[std::string(peer.name) + "_pssMB"] = peer.pss / n;
  }
  state.counters["paint_vs_bare"] = peers[0].seconds / peers[1].seconds;
  state.counters["pss_vs_bare"] = peers[0].pss / peers[1].pss;
  if (peers.size() > 2) {
    state.counters["pss_vs_gte"] = peers[0].pss / peers[2].pss;
  }
}
BENCHMARK(BM_WindowColdStart)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// Arg: which setting differs from the product's (1 cache model off, 2
// ephemeral session off, 3 software web rendering off, 4 GTK's cairo
// renderer on: what the GL renderer costs).
void BM_MemoryTuning(benchmark::State& state) {
  if (!HaveDisplay(state)) return;
  static const char* const kOff[] = {"", "no-cache", "no-ephemeral", "gpu", "cairo-window"};
  const char* off = kOff[state.range(0)];
  double tuned = 0, variant = 0;
  int64_t n = 0;
  for (auto _ : state) {
    auto a = LaunchOnce({SHELL_BENCH_HOST, "paint"}, true);
    auto b = LaunchOnce({SHELL_BENCH_HOST, "paint", off}, true);
    if (!a || !b) {
      state.SkipWithError("host did not start");
      return;
    }
    tuned += a->pss_mb;
    variant += b->pss_mb;
    state.SetIterationTime(b->seconds);
    ++n;
  }
  state.SetLabel(*off ? std::string(off) : "all on");
  state.counters["tuned_pssMB"] = tuned / n;
  state.counters["variant_pssMB"] = variant / n;
  state.counters["saved_MB"] = (variant - tuned) / n;
}
BENCHMARK(BM_MemoryTuning)->DenseRange(1, 4)->UseManualTime()->Iterations(3)
    ->Unit(benchmark::kMillisecond);

double Field(const std::string& json, const std::string& call, const std::string& key) {
  std::smatch m;
  std::regex re("\"" + call + "\":\\{[^}]*\"" + key + "\":([-0-9.eE+]+)");
  return std::regex_search(json, m, re) ? std::stod(m[1]) : -1;
}

// Microseconds per direct Dispatch of the same calls, in this process.
std::pair<double, double> DirectCalls(const std::string& home) {
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  auto storage = jotwick::store::Storage::NewStorage();
  if (!storage.ok()) return {-1, -1};
  jotwick::service::App app(std::move(storage).value());
  app.Startup(nullptr);
  // The page's 100 KB text as its JSON.stringify sends it: newlines escaped.
  std::string big;
  for (int i = 0; i < 1024; ++i) big += std::string(99, 'x') + "\\n";
  auto time = [](int n, auto fn) {
    auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) benchmark::DoNotOptimize(fn(i));
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / n;
  };
  double get = time(400, [&](int) { return jotwick::service::Dispatch(app, "GetState", "[]"); });
  double save = time(400, [&](int i) {
    return jotwick::service::Dispatch(app, "SaveTab", "[0,\"" + big + std::to_string(i) + "\",3]");
  });
  app.Shutdown();
  return {get, save};
}

// Runs `argv` (a probe host) with HOME under `dir` and a fresh session bus
// for at most `timeout`; its JSON result in *json, or the benchmark skipped.
bool RunProbe(benchmark::State& state, const std::string& dir, const std::vector<std::string>& argv,
              std::chrono::seconds timeout, std::string* json) {
  SessionBus bus;
  ChildProcess p(argv, jotwick::shell_test::ProgramEnv(dir + "/home", bus), dir, "probe");
  p.Wait(timeout);
  std::optional<std::string> result = jotwick::shell_test::ProbeResultIn(p.Stdout());
  if (!result) {
    state.SkipWithError((argv[0] + ": no result: " + p.Stderr()).c_str());
    return false;
  }
  *json = std::move(*result);
  return true;
}

void BM_BridgeRoundTrip(benchmark::State& state) {
  if (!HaveDisplay(state)) return;
  char tmpl[] = "/tmp/jotwick-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return;
  const std::string dir = tmpl;
  std::filesystem::create_directories(dir + "/home");
  std::string json;
  for (auto _ : state) {
    if (!RunProbe(state, dir, {SHELL_BENCH_HOST, "roundtrip"}, std::chrono::seconds(300), &json)) {
      break;
    }
  }
  std::filesystem::create_directories(dir + "/direct");
  auto [direct_get, direct_save] = DirectCalls(dir + "/direct");
  // The page still (no animation): the first "still" object's fields.
  const std::string still = json.substr(std::min(json.size(), json.find("\"still\"")));
  state.counters["echo100K_p50_us"] = Field(json, "echo", "p50");
  state.counters["echo100K_p99_us"] = Field(json, "echo", "p99");
  state.counters["still_SaveTab100K_p50_us"] = Field(still, "saveTab", "p50");
  state.counters["still_SaveTab100K_p99_us"] = Field(still, "saveTab", "p99");
  state.counters["still_echo100K_p50_us"] = Field(still, "echo", "p50");
  state.counters["still_echo100K_p99_us"] = Field(still, "echo", "p99");
  state.counters["GetState_p50_us"] = Field(json, "getState", "p50");
  state.counters["GetState_p99_us"] = Field(json, "getState", "p99");
  state.counters["SaveTab100K_p50_us"] = Field(json, "saveTab", "p50");
  state.counters["SaveTab100K_p99_us"] = Field(json, "saveTab", "p99");
  state.counters["GetState_mean_us"] = Field(json, "getState", "mean");
  state.counters["SaveTab100K_mean_us"] = Field(json, "saveTab", "mean");
  state.counters["direct_GetState_us"] = direct_get;
  state.counters["direct_SaveTab100K_us"] = direct_save;
  state.counters["GetState_p50_vs_direct"] = Field(json, "getState", "p50") / direct_get;
  state.counters["SaveTab_p50_vs_direct"] = Field(json, "saveTab", "p50") / direct_save;
  std::smatch grain;
  if (std::regex_search(json, grain, std::regex("\"grain\":([-0-9.eE+]+)"))) {
    state.counters["timer_grain_us"] = std::stod(grain[1]);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_BridgeRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

// A state file of `tabs` tabs of `bytes` bytes each, of the prose the bare
// editor peer types into.
std::string StateFile(int tabs, size_t bytes) {
  const jotwick::core::State seed = jotwick::bench::MakeWorkspace(
      static_cast<size_t>(tabs), bytes, {.repeated_line = true, .invalid_bytes = false});
  return jotwick::core::EncodeState(seed, jotwick::core::Layout::kIndented);
}

// Typing in the real window (WebKit) with one tab of `range(0)` bytes: each
// insert timed until it is painted (the second frame after it) and until
// the page's autosave is answered. Peers in the same run: a bare textarea
// styled as the editor and holding the same text, in the same page (up to
// 100 KB), and the editor library alone in a bare window with the same text.
// The figures of merit are each size's against the 1 KB tab's, which runs
// first and is kept for the larger ones.
void BM_WindowTyping(benchmark::State& state) {
  if (!HaveDisplay(state)) return;
  static double painted_1k = 0, save_1k = 0, editor_1k = 0;
  char tmpl[] = "/tmp/jotwick-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return;
  const std::string dir = tmpl;
  const int64_t bytes = state.range(0);
  PlaceStateFile(dir + "/home", StateFile(1, static_cast<size_t>(bytes)));
  std::filesystem::create_directories(dir + "/bare/home");
  std::string json, peer;
  for (auto _ : state) {
    if (!RunProbe(state, dir, {SHELL_BENCH_HOST, "typing"}, std::chrono::seconds(900), &json) ||
        !RunProbe(state, dir + "/bare", {SHELL_BARE_WINDOW, "editor", std::to_string(bytes)},
                  std::chrono::seconds(900), &peer)) {
      break;
    }
  }
  std::filesystem::remove_all(dir);
  if (json.find("\"typed\":true") == std::string::npos ||
      peer.find("\"typed\":true") == std::string::npos) {
    state.SkipWithError(("the inserts did not all land: " + json + " / " + peer).c_str());
    return;
  }
  const std::string ours = json.substr(std::min(json.size(), json.find("\"ours\"")));
  const std::string save = json.substr(std::min(json.size(), json.find("\"save\"")));
  const std::string bare = json.substr(std::min(json.size(), json.find("\"bare\"")));
  const double painted = Field(ours, "painted", "p50");
  const double saved = Field(save, "save", "p50");
  const double editor = Field(peer, "editor", "p50");
  state.counters["painted_p50_ms"] = painted;
  state.counters["painted_p95_ms"] = Field(ours, "painted", "p95");
  state.counters["autosave_p50_ms"] = saved;
  state.counters["autosave_p95_ms"] = Field(save, "save", "p95");
  state.counters["bare_editor_painted_p50_ms"] = editor;
  state.counters["ours_vs_bare_editor"] = painted / editor;
  if (bare.rfind("\"bare\":null", 0) != 0) {
    const double textarea = Field(bare, "bare", "p50");
    state.counters["textarea_painted_p50_ms"] = textarea;
    state.counters["ours_vs_textarea"] = painted / textarea;
  }
  if (bytes == (1 << 10)) {
    painted_1k = painted;
    save_1k = saved;
    editor_1k = editor;
  } else if (painted_1k > 0) {
    state.counters["painted_vs_1KB"] = painted / painted_1k;
    state.counters["autosave_vs_1KB"] = saved / save_1k;
    state.counters["bare_editor_vs_1KB"] = editor / editor_1k;
  }
}
BENCHMARK(BM_WindowTyping)->Arg(1 << 10)->Arg(100 << 10)->Arg(1 << 20)->Arg(10 << 20)
    ->Arg(100 << 20)->Iterations(1)->Unit(benchmark::kMillisecond);

// Launch until the page shows the workspace (every tab drawn, the active
// tab's text in the editor), and the PSS of the whole process tree a few
// seconds later, for the workspaces of the scaling goals (bench::kLayouts:
// the active tab holds 1 KB; the page gets only what it shows). Counters
// "..._vs_1KB" compare with the 1 KB workspace of the same run, which runs
// first; "pss_goal_MB" is the 1 KB figure plus 1.5 times the workspace's text.
void BM_WindowLoad(benchmark::State& state) {
  if (!HaveDisplay(state)) return;
  static double launch_1k = 0, pss_1k = 0;
  const jotwick::bench::Layout& layout = jotwick::bench::kLayouts[state.range(0)];
  state.SetLabel(layout.name);
  const std::string file =
      jotwick::core::EncodeState(jotwick::bench::LayoutWorkspace(layout), jotwick::core::Layout::kIndented);
  double pss = 0, seconds = 0;
  int64_t n = 0;
  for (auto _ : state) {
    auto run = LaunchOnce({SHELL_BENCH_HOST, "loaded"}, true, file);
    if (!run) {
      state.SkipWithError("the workspace never showed");
      return;
    }
    state.SetIterationTime(run->seconds);
    pss += run->pss_mb;
    seconds += run->seconds;
    ++n;
  }
  pss /= static_cast<double>(n);
  seconds /= static_cast<double>(n);
  state.counters["pssMB"] = pss;
  state.counters["launch_ms"] = seconds * 1000;
  if (state.range(0) == 0) {
    launch_1k = seconds;
    pss_1k = pss;
  } else if (launch_1k > 0) {
    const double text_mb = static_cast<double>(layout.tabs * layout.tab_bytes) / (1 << 20);
    state.counters["launch_vs_1KB"] = seconds / launch_1k;
    state.counters["pss_goal_MB"] = pss_1k + 1.5 * text_mb;
    state.counters["pss_over_goal_MB"] = pss - (pss_1k + 1.5 * text_mb);
  }
}
BENCHMARK(BM_WindowLoad)->DenseRange(0, 4)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The first switch to a tab the page has never shown: a click on it until
// its first screen is painted, its text fetched from the service on the
// way; a 10 MB tab against a 1 KB one (range(0) bytes), in the real window.
void BM_WindowFirstSwitch(benchmark::State& state) {
  if (!HaveDisplay(state)) return;
  static double ms_1k = 0;
  jotwick::core::State seed = jotwick::bench::LayoutWorkspace(jotwick::bench::kLayouts[0]);
  jotwick::core::Tab other = seed.tabs[0];
  other.id += "2";
  other.title = "big";
  other.cursor_line = 0;
  other.body = jotwick::bench::RepeatedLine(static_cast<size_t>(state.range(0)));
  seed.tabs.push_back(other);
  char tmpl[] = "/tmp/jotwick-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return;
  const std::string dir = tmpl;
  double total = 0;
  int64_t n = 0;
  for (auto _ : state) {
    PlaceStateFile(dir + "/home", jotwick::core::EncodeState(seed, jotwick::core::Layout::kIndented));
    std::string json;
    if (!RunProbe(state, dir, {SHELL_BENCH_HOST, "switch"}, std::chrono::seconds(300), &json)) break;
    const double ms = Field("{\"r\":" + json + "}", "r", "ms");
    state.SetIterationTime(ms / 1000);
    total += ms;
    ++n;
  }
  std::filesystem::remove_all(dir);
  if (n == 0) return;
  const double ms = total / static_cast<double>(n);
  state.counters["switch_ms"] = ms;
  if (state.range(0) == (1 << 10)) {
    ms_1k = ms;
  } else if (ms_1k > 0) {
    state.counters["switch_vs_1KB"] = ms / ms_1k;
  }
}
BENCHMARK(BM_WindowFirstSwitch)->Arg(1 << 10)->Arg(10 << 20)->UseManualTime()->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
