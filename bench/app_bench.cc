// Measures the service as the page sees it: every call goes through Dispatch
// with its JSON arguments, and the store's writer runs as in the program.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/json_write.h"
#include "bench/core_workspace.h"
#include "bench/peers.h"
#include "core/model.h"
#include "core/state_json.h"
#include "core/text_changes.h"
#include "service/app.h"
#include "service/dispatch.h"
#include "store/fs.h"
#include "store/storage.h"

#if __has_include(<rapidjson/document.h>)
#define JOTWICK_HAVE_RAPIDJSON 1
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#endif

namespace {

using jotwick::bench::MakeWorkspace;
using jotwick::bench::NoteText;
using jotwick::bench::Peer;
using jotwick::bench::TimeAgainstPeers;
using jotwick::bench::Timing;
using jotwick::service::App;
using jotwick::service::Dispatch;
namespace core = jotwick::core;

// Counts the state file's replacements: one per completed write.
class CountingFs : public store::FileSystem {
 public:
  jotwick::Status Rename(const std::string& from, const std::string& to) override {
    jotwick::Status st = store::FileSystem::Rename(from, to);
    if (st.ok()) ++renames_;
    return st;
  }
  int renames() const { return renames_.load(); }

 private:
  std::atomic<int> renames_{0};
};

// A started service over a store in a fresh temporary directory.
struct Service {
  explicit Service(const core::State& initial) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "jotwick-bench.XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    auto store = store::Storage::OpenAt(dir, &fs);
    if (!store.ok()) abort();
    app = std::make_unique<App>(std::move(store).value());
    app->Startup(nullptr);
    // Replace the first-start state by the workspace under test.
    for (size_t i = 0; i + 1 < initial.tabs.size(); ++i) Dispatch(*app, "NewTab", "[]");
    for (size_t i = 0; i < initial.tabs.size(); ++i) {
      std::string args = "[";  // appended piecewise: GCC 12 misreports "[" + to_string()
      args += std::to_string(i);
      args += ',';
      base::AppendJsonString(initial.tabs[i].body.str(), &args);
      args += ",0]";
      Dispatch(*app, "SaveTab", args);
    }
    // Let the writer finish the set-up's writes, so that they do not compete
    // with what is measured: wait until no write has completed for 300 ms.
    for (int last = -1, i = 0; i < 100 && fs.renames() != last; ++i) {
      last = fs.renames();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  }
  ~Service() {
    app->Shutdown();
    app.reset();
    std::filesystem::remove_all(dir);
  }
  CountingFs fs;
  std::string dir;
  std::unique_ptr<App> app;
};

// The benchmarks' workspace, as text the bridge carries (valid UTF-8).
core::State Workspace(int tabs, size_t tab_size) {
  return MakeWorkspace(static_cast<size_t>(tabs), tab_size, {.invalid_bytes = false});
}

std::string SaveTabArgs(size_t size) {
  std::string args = "[0,";
  base::AppendJsonString(NoteText(size), &args);
  args += ",42]";
  return args;
}

// SaveTabEdits's arguments for an "x" typed at the end of the tab `id`,
// whose text is `units` UTF-16 units long.
std::string AppendXArgs(const std::string& id, int64_t units) {
  std::string args = "[";
  base::AppendJsonString(id, &args);
  args += "," + std::to_string(units) + ",[[" + std::to_string(units) + "," + std::to_string(units) +
          ",\"x\"]]," + std::to_string(units + 1) + ",0]";
  return args;
}

void Percentiles(benchmark::State& state, std::vector<double>& ms) {
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) return;
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

// Times each SaveTab call, with `pause` after each; p50 and p99 as counters.
void TimeSaveTab(benchmark::State& state, App& app, const std::string& args,
                 std::chrono::milliseconds pause = {}) {
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = Dispatch(app, "SaveTab", args);
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(r);
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    if (pause.count()) std::this_thread::sleep_for(pause);
  }
  Percentiles(state, ms);
}

#ifdef JOTWICK_HAVE_RAPIDJSON
// Peer: the least a bridge must do with SaveTab's arguments — parse the JSON
// array and take the body out as a string.
void RapidJsonParseSaveTabArgs(const std::string& args) {
  rapidjson::Document d;
  d.Parse(args.data(), args.size());
  std::string body(d[1].GetString(), d[1].GetStringLength());
  benchmark::DoNotOptimize(body);
}

// Peer: writing the workspace as compact JSON with RapidJSON.
size_t RapidJsonWriteState(const core::State& s) {
  rapidjson::StringBuffer buf;
  rapidjson::Writer<rapidjson::StringBuffer> w(buf);
  w.StartObject();
  w.Key("tabs");
  w.StartArray();
  for (const auto& t : s.tabs) {
    w.StartObject();
    w.Key("id");
    w.String(t.id.data(), t.id.size());
    w.Key("title");
    w.String(t.title.data(), t.title.size());
    w.Key("body");
    w.String(t.body.str().data(), t.body.size());
    w.Key("cursor_line");
    w.Int64(t.cursor_line);
    const std::string c = jotwick::FormatRFC3339(t.created_at);
    const std::string u = jotwick::FormatRFC3339(t.updated_at);
    w.Key("created_at");
    w.String(c.data(), c.size());
    w.Key("updated_at");
    w.String(u.data(), u.size());
    w.EndObject();
  }
  w.EndArray();
  w.Key("active_index");
  w.Int64(s.active_index);
  w.Key("version");
  w.Int64(s.version);
  w.EndObject();
  benchmark::DoNotOptimize(buf.GetString());
  return buf.GetSize();
}
#endif

// SaveTab through the bridge table, against the peer's parse of the same
// arguments when RapidJSON is there; p50 and p99 of ours as counters.
void BM_SaveTab(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  Service svc(Workspace(3, size));
  const std::string args = SaveTabArgs(size);
  std::vector<double> ms;
  const jotwick::bench::Timed ours = [&] {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = Dispatch(*svc.app, "SaveTab", args);
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(r);
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    return r.ok ? std::chrono::duration<double>(t1 - t0).count() : -1.0;
  };
  std::vector<Peer> peers;
#ifdef JOTWICK_HAVE_RAPIDJSON
  peers.push_back({"rapidjson_parse", Timing([&] { RapidJsonParseSaveTabArgs(args); })});
#endif
  TimeAgainstPeers(state, ours, peers);
  Percentiles(state, ms);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(args.size()));
}
BENCHMARK(BM_SaveTab)->Arg(100 << 10)->Iterations(300)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveTab)->Arg(10 << 20)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

// One typed character saved by its edits against the same keystroke saved as
// the whole text, alternately in one tab of the given size, both through the
// bridge table with the arguments the page sends. The changes append an "x";
// the whole-text save puts the text back, so every call sees the same size.
void BM_TypedCharacter(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  Service svc(Workspace(3, size));
  const int64_t units = core::Utf16Length(NoteText(size));
  std::string id;
  base::AppendJsonString(svc.app->workspace().GetState().tabs[0].id, &id);
  const std::string changes = "[" + id + "," + std::to_string(units) + ",[[" + std::to_string(units) + "," +
                              std::to_string(units) + ",\"x\"]]," + std::to_string(units + 1) + ",42]";
  // The whole text by id, as the page sends it.
  std::string whole = "[" + id + ",";
  base::AppendJsonString(NoteText(size), &whole);
  whole += ",42]";
  std::vector<double> by_changes, by_text;
  auto timed = [&](const char* method, const std::string& args, std::vector<double>* ms) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = Dispatch(*svc.app, method, args);
    const auto t1 = std::chrono::steady_clock::now();
    if (!r.ok) state.SkipWithError(r.error.c_str());
    benchmark::DoNotOptimize(r);
    ms->push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  };
  for (auto _ : state) {
    timed("SaveTabEdits", changes, &by_changes);
    timed("SaveTabText", whole, &by_text);
  }
  std::sort(by_changes.begin(), by_changes.end());
  std::sort(by_text.begin(), by_text.end());
  auto p50 = [](const std::vector<double>& v) { return v.empty() ? 0.0 : v[v.size() / 2]; };
  auto p99 = [](const std::vector<double>& v) {
    return v.empty() ? 0.0 : v[std::min(v.size() - 1, v.size() * 99 / 100)];
  };
  state.counters["changes_p50_ms"] = p50(by_changes);
  state.counters["changes_p99_ms"] = p99(by_changes);
  state.counters["savetab_p50_ms"] = p50(by_text);
  state.counters["savetab_p99_ms"] = p99(by_text);
  // Below 1: the save by changes is cheaper than the whole text.
  state.counters["changes_to_savetab_p50"] = p50(by_changes) / std::max(p50(by_text), 1e-9);
}
BENCHMARK(BM_TypedCharacter)->Arg(1 << 10)->Iterations(1000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypedCharacter)->Arg(100 << 10)->Iterations(300)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypedCharacter)->Arg(1 << 20)->Iterations(100)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypedCharacter)->Arg(10 << 20)->Iterations(30)->UseRealTime()->Unit(benchmark::kMillisecond);

// Workspaces of about 1, 10 and 100 MB, as tabs of 100 KB: how the costs
// grow with the workspace.
constexpr size_t kTabSize = 100 << 10;
void WorkspaceSizes(benchmark::internal::Benchmark* b) {
  for (int64_t mb : {1, 10, 100}) b->Arg(mb);
  b->ArgName("MB");
}
int TabsFor(const benchmark::State& state) { return static_cast<int>(state.range(0)) * 10; }

// GetState's answer, against the peer writing the same workspace as JSON
// when RapidJSON is there.
void BM_GetState(benchmark::State& state) {
  Service svc(Workspace(TabsFor(state), kTabSize));
  size_t bytes = 0;
  std::vector<Peer> peers;
#ifdef JOTWICK_HAVE_RAPIDJSON
  const core::State same = svc.app->workspace().GetState();
  peers.push_back({"rapidjson_write", Timing([&] { RapidJsonWriteState(same); })});
#endif
  TimeAgainstPeers(state, Timing([&] {
                     auto r = Dispatch(*svc.app, "GetState", "[]");
                     bytes = r.json.size();
                     benchmark::DoNotOptimize(r);
                   }),
                   peers);
  state.counters["answer_MB"] = double(bytes) / (1 << 20);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_GetState)->Apply(WorkspaceSizes)->UseManualTime()->Unit(benchmark::kMillisecond);

// A 100 KB tab's SaveTab in a workspace of growing size: the snapshot shares
// the other tabs' texts, so the call should not grow with them, though the
// writer is busy writing the whole workspace meanwhile.
void BM_SaveTabInWorkspace(benchmark::State& state) {
  Service svc(Workspace(TabsFor(state), kTabSize));
  TimeSaveTab(state, *svc.app, SaveTabArgs(kTabSize), std::chrono::milliseconds(5));  // a typing pause
}
BENCHMARK(BM_SaveTabInWorkspace)->Apply(WorkspaceSizes)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);

// Bytes written to the disk per typed character, and the time from a
// keystroke's save to its being on the disk, in the workspaces of the
// scaling goals (bench::kLayouts), typing into the 1 KB active tab at the
// pace of a typist: each character its own save (about 6 a second is far
// slower than the 50 ms autosave pause), 180 of them, about a 30 s burst's
// worth. Each save is awaited on the disk before the next key. The fold of
// the journal after the burst (at close) is counted on its own. Counters
// "..._vs_1KB" compare with the 1 KB workspace of the same run, which runs
// first.
class ByteCountingFs : public store::FileSystem {
 public:
  jotwick::Status CreateFileSynced(const std::string& path, std::string_view data, mode_t mode) override {
    bytes += data.size();
    return store::FileSystem::CreateFileSynced(path, data, mode);
  }
  jotwick::Status AppendSynced(const std::string& path, std::string_view data, mode_t mode) override {
    bytes += data.size();
    return store::FileSystem::AppendSynced(path, data, mode);
  }
  std::atomic<uint64_t> bytes{0};
};

void BM_TypingBurst(benchmark::State& state) {
  static double bytes_1k = 0, key_1k = 0;
  const jotwick::bench::Layout& layout = jotwick::bench::kLayouts[state.range(0)];
  state.SetLabel(layout.name);
  const core::State seed = jotwick::bench::LayoutWorkspace(layout);
  double per_char = 0, fold = 0;
  std::vector<double> key_ms;
  for (auto _ : state) {
    state.PauseTiming();
    std::string tmpl = (std::filesystem::temp_directory_path() / "jotwick-bench.XXXXXX").string();
    const std::string dir = ::mkdtemp(tmpl.data());
    std::ofstream(dir + "/state.json", std::ios::binary) << core::EncodeState(seed, core::Layout::kIndented);
    ByteCountingFs fs;
    auto store = store::Storage::OpenAt(dir, &fs);
    if (!store.ok()) abort();
    std::mutex mu;
    std::condition_variable cv;
    uint64_t durable = 0;
    (*store)->SetDurableHooksForTesting(nullptr, [&] {
      std::lock_guard<std::mutex> l(mu);
      ++durable;
      cv.notify_all();
    });
    App app(std::move(store).value());
    app.Startup(nullptr);
    const std::string id = app.workspace().GetState().tabs[0].id;
    int64_t units = core::Utf16Length(app.workspace().GetState().tabs[0].body.str());
    constexpr int kKeys = 180;
    state.ResumeTiming();
    const uint64_t before = fs.bytes;
    for (int k = 0; k < kKeys; ++k) {
      const std::string args = AppendXArgs(id, units);
      std::unique_lock<std::mutex> l(mu);
      const uint64_t seen = durable;
      l.unlock();
      const auto t0 = std::chrono::steady_clock::now();
      if (!Dispatch(app, "SaveTabEdits", args).ok) state.SkipWithError("SaveTabEdits refused");
      l.lock();
      cv.wait(l, [&] { return durable > seen; });
      key_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      ++units;
    }
    per_char += static_cast<double>(fs.bytes - before) / kKeys;
    state.PauseTiming();
    const uint64_t before_fold = fs.bytes;
    app.Shutdown();
    fold += static_cast<double>(fs.bytes - before_fold);
    std::filesystem::remove_all(dir);
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  std::sort(key_ms.begin(), key_ms.end());
  const double key_p50 = key_ms[key_ms.size() / 2];
  state.counters["bytes_per_char"] = per_char / n;
  state.counters["fold_after_burst_bytes"] = fold / n;
  state.counters["key_to_disk_p50_ms"] = key_p50;
  state.counters["key_to_disk_p99_ms"] = key_ms[std::min(key_ms.size() - 1, key_ms.size() * 99 / 100)];
  if (state.range(0) == 0) {
    bytes_1k = per_char / n;
    key_1k = key_p50;
  } else if (bytes_1k > 0) {
    state.counters["bytes_per_char_vs_1KB"] = per_char / n / bytes_1k;
    state.counters["key_to_disk_vs_1KB"] = key_p50 / key_1k;
  }
}
BENCHMARK(BM_TypingBurst)->DenseRange(0, 4)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// 1000 SaveTab calls as fast as they come; the writer coalesces them.
void BM_SaveTabBurst(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  std::vector<std::string> args;
  for (int i = 0; i < 1000; ++i) args.push_back(SaveTabArgs(size) + std::string(i % 7, ' '));
  double writes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto svc = std::make_unique<Service>(Workspace(3, size));
    const int before = svc->fs.renames();
    state.ResumeTiming();
    for (const auto& a : args) Dispatch(*svc->app, "SaveTab", a);
    svc->app->Shutdown();  // waits until the newest snapshot is written
    state.PauseTiming();
    writes += svc->fs.renames() - before;
    svc.reset();
    state.ResumeTiming();
  }
  state.counters["state_file_writes"] = writes / double(state.iterations());
}
BENCHMARK(BM_SaveTabBurst)->Arg(100 << 10)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

// ---- Find in all tabs --------------------------------------------------------------

// A started service over a state file written straight from `seed` (a
// large workspace would take long to build through the bridge), with a
// count of the writes that reached the disk.
struct FileService {
  explicit FileService(const core::State& seed) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "jotwick-bench.XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    std::ofstream(dir + "/state.json", std::ios::binary) << core::EncodeState(seed, core::Layout::kIndented);
    auto store = store::Storage::OpenAt(dir, &fs);
    if (!store.ok()) abort();
    (*store)->SetDurableHooksForTesting(nullptr, [this] {
      std::lock_guard<std::mutex> l(mu);
      ++durable;
      cv.notify_all();
    });
    app = std::make_unique<App>(std::move(store).value());
    app->Startup(nullptr);
  }
  ~FileService() {
    app->Shutdown();
    app.reset();
    std::filesystem::remove_all(dir);
  }
  // Types one character at the end of tab 0 and waits until it is on the
  // disk; the milliseconds that took.
  double TypeOne() {
    const std::string args = AppendXArgs(app->workspace().GetState().tabs[0].id, units);
    std::unique_lock<std::mutex> l(mu);
    const uint64_t seen = durable;
    l.unlock();
    const auto t0 = std::chrono::steady_clock::now();
    if (!Dispatch(*app, "SaveTabEdits", args).ok) abort();
    l.lock();
    cv.wait(l, [&] { return durable > seen; });
    ++units;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }
  CountingFs fs;
  std::string dir;
  std::unique_ptr<App> app;
  std::mutex mu;
  std::condition_variable cv;
  uint64_t durable = 0;
  int64_t units = 0;
};

// 100 tabs of 1 MB, with one line, in the last tab, that the query finds.
core::State SearchWorkspace() {
  core::State s = Workspace(100, 1 << 20);
  s.tabs.back().body = s.tabs.back().body.str() + "\nthe Unicorn Ledger is here\n";
  return s;
}

// From a query to its results, through the bridge (JSON answer included),
// against ripgrep counting the same case-insensitive literal in the same
// texts written to files (vs_rg: ours over ripgrep's time, both whole).
void BM_FindInTabs(benchmark::State& state) {
  const core::State seed = SearchWorkspace();
  FileService svc(seed);
  const std::string files = svc.dir + "/as-files";
  std::filesystem::create_directory(files);
  for (size_t i = 0; i < seed.tabs.size(); ++i) {
    std::ofstream(files + "/tab" + std::to_string(i) + ".txt", std::ios::binary) << seed.tabs[i].body.str();
  }
  const std::string query = state.range(0) == 0 ? "unicorn ledger" : "no such words anywhere";
  state.SetLabel(state.range(0) == 0 ? "found in the last tab" : "found nowhere");
  std::vector<Peer> peers;
  if (std::system("command -v rg >/dev/null 2>&1") == 0) {
    const std::string cmd = "rg -F -i -c '" + query + "' " + files + " >/dev/null";
    peers.push_back({"rg", Timing([cmd] {
                       const int rc = std::system(cmd.c_str());
                       benchmark::DoNotOptimize(rc);
                     })});
  }
  const std::string args = "[\"" + query + "\"]";
  TimeAgainstPeers(state, Timing([&] {
                     auto r = Dispatch(*svc.app, "FindInTabs", args);
                     if (!r.ok || (state.range(0) == 0) != (r.json.find("Unicorn") != std::string::npos)) abort();
                   }),
                   peers);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (100 << 20));
}
BENCHMARK(BM_FindInTabs)->Arg(0)->Arg(1)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// Keys typed while searches run one after another over the same 100 MB
// against keys typed with no search: the time from a key's save to its
// being on the disk (typing_during_search_vs_idle: p50 over p50).
void BM_TypingDuringSearch(benchmark::State& state) {
  FileService svc(SearchWorkspace());
  svc.units = core::Utf16Length(svc.app->workspace().GetState().tabs[0].body.str());
  constexpr int kKeys = 60;
  std::vector<double> idle, busy;
  for (auto _ : state) {
    for (int k = 0; k < kKeys; ++k) {
      idle.push_back(svc.TypeOne());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::atomic<bool> stop{false};
    std::atomic<int> searches{0};
    std::thread searcher([&] {
      while (!stop) {
        Dispatch(*svc.app, "FindInTabs", "[\"no such words anywhere\"]");
        ++searches;
      }
    });
    for (int k = 0; k < kKeys; ++k) {
      busy.push_back(svc.TypeOne());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop = true;
    searcher.join();
    state.counters["searches_meanwhile"] = searches.load();
  }
  std::sort(idle.begin(), idle.end());
  std::sort(busy.begin(), busy.end());
  state.counters["idle_key_to_disk_p50_ms"] = idle[idle.size() / 2];
  state.counters["search_key_to_disk_p50_ms"] = busy[busy.size() / 2];
  state.counters["typing_during_search_vs_idle"] = busy[busy.size() / 2] / idle[idle.size() / 2];
}
BENCHMARK(BM_TypingDuringSearch)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
