// Measures the service as the page sees it: every call goes through Dispatch
// with its JSON arguments, and the store's writer runs as in the program.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/fs.h"
#include "core/json_write.h"
#include "core/model.h"
#include "core/state_json.h"
#include "core/storage.h"
#include "gui/app.h"
#include "gui/dispatch.h"

#if __has_include(<rapidjson/document.h>)
#define JOTWICK_HAVE_RAPIDJSON 1
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#endif

namespace {

using jotwick::gui::App;
using jotwick::gui::Dispatch;
namespace core = jotwick::core;

// Counts the state file's replacements: one per completed write.
class CountingFs : public core::FileSystem {
 public:
  jotwick::Status Rename(const std::string& from, const std::string& to) override {
    jotwick::Status st = core::FileSystem::Rename(from, to);
    if (st.ok()) ++renames_;
    return st;
  }
  int renames() const { return renames_.load(); }

 private:
  std::atomic<int> renames_{0};
};

// Text that looks like notes: words, line breaks, some characters to escape.
std::string NoteText(size_t size) {
  static const std::string kLine = "- call Ana about the <draft> & the \"plan\"\tbefore Friday\n";
  std::string s;
  s.reserve(size);
  while (s.size() < size) s += kLine;
  s.resize(size);
  return s;
}

// A started service over a store in a fresh temporary directory.
struct Service {
  explicit Service(const core::State& initial) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "jotwick-bench.XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    auto store = core::Storage::OpenAt(dir, &fs);
    if (!store.ok()) abort();
    app = std::make_unique<App>(std::move(store).value());
    app->Startup(nullptr);
    // Replace the first-start state by the workspace under test.
    for (size_t i = 0; i + 1 < initial.tabs.size(); ++i) Dispatch(*app, "NewTab", "[]");
    for (size_t i = 0; i < initial.tabs.size(); ++i) {
      std::string args = "[";  // appended piecewise: GCC 12 misreports "[" + to_string()
      args += std::to_string(i);
      args += ',';
      core::AppendJsonString(initial.tabs[i].body.str(), &args);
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

core::State Workspace(int tabs, size_t tab_size) {
  core::State s;
  for (int i = 0; i < tabs; ++i) {
    core::Tab t = core::NewTab("tab " + std::to_string(i + 1));
    t.body = NoteText(tab_size);
    s.tabs.push_back(t);
  }
  s.version = 1;
  return s;
}

std::string SaveTabArgs(size_t size) {
  std::string args = "[0,";
  core::AppendJsonString(NoteText(size), &args);
  args += ",42]";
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

void BM_SaveTab(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  Service svc(Workspace(3, size));
  const std::string args = SaveTabArgs(size);
  TimeSaveTab(state, *svc.app, args);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(args.size()));
}
BENCHMARK(BM_SaveTab)->Arg(100 << 10)->Iterations(300)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveTab)->Arg(10 << 20)->Iterations(30)->UseRealTime()->Unit(benchmark::kMillisecond);

// Workspaces of about 1, 10 and 100 MB, as tabs of 100 KB: how the costs
// grow with the workspace.
constexpr size_t kTabSize = 100 << 10;
void WorkspaceSizes(benchmark::internal::Benchmark* b) {
  for (int64_t mb : {1, 10, 100}) b->Arg(mb);
  b->ArgName("MB");
}
int TabsFor(const benchmark::State& state) { return static_cast<int>(state.range(0)) * 10; }

void BM_GetState(benchmark::State& state) {
  Service svc(Workspace(TabsFor(state), kTabSize));
  size_t bytes = 0;
  for (auto _ : state) {
    auto r = Dispatch(*svc.app, "GetState", "[]");
    bytes = r.json.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["answer_MB"] = double(bytes) / (1 << 20);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_GetState)->Apply(WorkspaceSizes)->UseRealTime()->Unit(benchmark::kMillisecond);

// A 100 KB tab's SaveTab in a workspace of growing size: the snapshot shares
// the other tabs' texts, so the call should not grow with them, though the
// writer is busy writing the whole workspace meanwhile.
void BM_SaveTabInWorkspace(benchmark::State& state) {
  Service svc(Workspace(TabsFor(state), kTabSize));
  TimeSaveTab(state, *svc.app, SaveTabArgs(kTabSize), std::chrono::milliseconds(5));  // a typing pause
}
BENCHMARK(BM_SaveTabInWorkspace)->Apply(WorkspaceSizes)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);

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

#ifdef JOTWICK_HAVE_RAPIDJSON
// Peer: the least a bridge must do with SaveTab's arguments — parse the JSON
// array and take the body out as a string.
void BM_Peer_RapidJSONParseSaveTabArgs(benchmark::State& state) {
  const std::string args = SaveTabArgs(static_cast<size_t>(state.range(0)));
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    rapidjson::Document d;
    d.Parse(args.data(), args.size());
    std::string body(d[1].GetString(), d[1].GetStringLength());
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(body);
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  Percentiles(state, ms);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(args.size()));
}
BENCHMARK(BM_Peer_RapidJSONParseSaveTabArgs)->Arg(100 << 10)->Iterations(300)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Peer_RapidJSONParseSaveTabArgs)->Arg(10 << 20)->Iterations(30)->UseRealTime()->Unit(benchmark::kMillisecond);

// Peer: writing the same workspace as compact JSON with RapidJSON.
void BM_Peer_RapidJSONWriteState(benchmark::State& state) {
  const core::State s = Workspace(TabsFor(state), kTabSize);
  size_t bytes = 0;
  for (auto _ : state) {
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
    bytes = buf.GetSize();
    benchmark::DoNotOptimize(buf.GetString());
  }
  state.counters["answer_MB"] = double(bytes) / (1 << 20);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_Peer_RapidJSONWriteState)->Apply(WorkspaceSizes)->UseRealTime()->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
