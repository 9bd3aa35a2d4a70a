// The state file codec against nlohmann::json, RapidJSON, simdjson and
// memcpy, all on the same bytes in one run, so the results read as ratios.
// Each runs on workspaces of about 1, 10 and 100 MB (the argument: tabs of
// 100 KB), which shows how the cost grows. Every benchmark counts the size of
// our indented state file as its bytes processed.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <simdjson.h>

#include "bench/core_workspace.h"
#include "core/state_json.h"

namespace jotwick::bench {
namespace {

using core::Layout;
using core::State;

struct Fixture {
  explicit Fixture(int64_t mb) : state(MakeWorkspace(static_cast<size_t>(mb) * 10)) { Build(); }

  State state;
  std::string text = core::EncodeState(state, Layout::kIndented);
  std::vector<std::string> created, updated;  // times as text, for the peers
  nlohmann::ordered_json nlohmann_doc;
  rapidjson::Document rapid_doc;
  simdjson::padded_string padded{text};

  void Build() {
    nlohmann_doc["tabs"] = nlohmann::ordered_json::array();
    for (const core::Tab& t : state.tabs) {
      created.push_back(FormatRFC3339(t.created_at));
      updated.push_back(FormatRFC3339(t.updated_at));
      nlohmann::ordered_json tab;
      tab["id"] = t.id;
      tab["title"] = t.title;
      tab["body"] = t.body.str();
      tab["cursor_line"] = t.cursor_line;
      tab["created_at"] = created.back();
      tab["updated_at"] = updated.back();
      if (!t.file_path.empty()) tab["file_path"] = t.file_path;
      if (t.file_is_dirty) tab["file_is_dirty"] = true;
      nlohmann_doc["tabs"].push_back(std::move(tab));
    }
    nlohmann_doc["active_index"] = state.active_index;
    nlohmann_doc["version"] = state.version;
  }
};

}  // namespace

// One fixture per size, built on first use and kept for the run.
Fixture& F(int64_t mb) {
  static std::map<int64_t, std::unique_ptr<Fixture>> fixtures;
  auto& f = fixtures[mb];
  if (!f) f = std::make_unique<Fixture>(mb);
  return *f;
}

namespace {

void Done(benchmark::State& st) {
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) *
                       static_cast<int64_t>(F(st.range(0)).text.size()));
  st.counters["MB"] = static_cast<double>(F(st.range(0)).text.size()) / 1e6;
}

void BM_Memcpy(benchmark::State& st) {
  const std::string& src = F(st.range(0)).text;
  std::string dst(src.size(), '\0');
  for (auto _ : st) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  Done(st);
}

void BM_EncodeOurs(benchmark::State& st) {
  for (auto _ : st) {
    std::string out = core::EncodeState(F(st.range(0)).state, Layout::kIndented);
    benchmark::DoNotOptimize(out.data());
  }
  Done(st);
}

void BM_EncodeNlohmannDump2(benchmark::State& st) {
  for (auto _ : st) {
    std::string out =
        F(st.range(0)).nlohmann_doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    benchmark::DoNotOptimize(out.data());
  }
  Done(st);
}

void BM_EncodeRapidJsonPrettyWriter(benchmark::State& st) {
  const Fixture& f = F(st.range(0));
  for (auto _ : st) {
    rapidjson::StringBuffer buf;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> w(buf);
    w.SetIndent(' ', 2);
    w.StartObject();
    w.Key("tabs");
    w.StartArray();
    for (size_t i = 0; i < f.state.tabs.size(); ++i) {
      const core::Tab& t = f.state.tabs[i];
      w.StartObject();
      w.Key("id");
      w.String(t.id.data(), static_cast<rapidjson::SizeType>(t.id.size()));
      w.Key("title");
      w.String(t.title.data(), static_cast<rapidjson::SizeType>(t.title.size()));
      w.Key("body");
      w.String(t.body.str().data(), static_cast<rapidjson::SizeType>(t.body.size()));
      w.Key("cursor_line");
      w.Int64(t.cursor_line);
      w.Key("created_at");
      w.String(f.created[i].data(), static_cast<rapidjson::SizeType>(f.created[i].size()));
      w.Key("updated_at");
      w.String(f.updated[i].data(), static_cast<rapidjson::SizeType>(f.updated[i].size()));
      if (!t.file_path.empty()) {
        w.Key("file_path");
        w.String(t.file_path.data(), static_cast<rapidjson::SizeType>(t.file_path.size()));
      }
      if (t.file_is_dirty) {
        w.Key("file_is_dirty");
        w.Bool(true);
      }
      w.EndObject();
    }
    w.EndArray();
    w.Key("active_index");
    w.Int64(f.state.active_index);
    w.Key("version");
    w.Int64(f.state.version);
    w.EndObject();
    benchmark::DoNotOptimize(buf.GetString());
  }
  Done(st);
}

void BM_DecodeOurs(benchmark::State& st) {
  for (auto _ : st) {
    State s;
    if (!core::DecodeState(F(st.range(0)).text, &s).ok()) st.SkipWithError("decode failed");
    benchmark::DoNotOptimize(s.tabs.data());
  }
  Done(st);
}

void BM_DecodeNlohmannParse(benchmark::State& st) {
  for (auto _ : st) {
    auto doc = nlohmann::json::parse(F(st.range(0)).text);
    benchmark::DoNotOptimize(doc.size());
  }
  Done(st);
}

void BM_DecodeRapidJsonParse(benchmark::State& st) {
  for (auto _ : st) {
    rapidjson::Document doc;
    doc.Parse(F(st.range(0)).text.data(), F(st.range(0)).text.size());
    if (doc.HasParseError()) st.SkipWithError("rapidjson parse failed");
    benchmark::DoNotOptimize(doc.MemberCount());
  }
  Done(st);
}

// On-demand parsing reads nothing it is not asked for, so every string of
// every tab is read (unescaped) and every number taken.
void BM_DecodeSimdjsonOnDemand(benchmark::State& st) {
  simdjson::ondemand::parser parser;
  for (auto _ : st) {
    size_t total = 0;
    simdjson::ondemand::document doc = parser.iterate(F(st.range(0)).padded);
    for (auto field : doc.get_object()) {
      std::string_view key = field.unescaped_key().value();
      if (key == "tabs") {
        for (auto tab : field.value().get_array()) {
          for (auto member : tab.get_object()) {
            auto v = member.value();
            if (v.type() == simdjson::ondemand::json_type::string) {
              total += v.get_string().value().size();
            } else {
              total += v.raw_json_token().value().size();
            }
          }
        }
      } else {
        total += static_cast<size_t>(field.value().get_int64().value());
      }
    }
    benchmark::DoNotOptimize(total);
  }
  Done(st);
}

void WorkspaceSizes(benchmark::internal::Benchmark* b) {
  for (int64_t mb : kSizesMB) b->Arg(mb);
  b->ArgName("MB");
}

BENCHMARK(BM_Memcpy)->Apply(WorkspaceSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeOurs)->Apply(WorkspaceSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeRapidJsonPrettyWriter)->Apply(WorkspaceSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeNlohmannDump2)->Apply(WorkspaceSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeOurs)->Apply(WorkspaceSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeRapidJsonParse)->Apply(WorkspaceSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeSimdjsonOnDemand)->Apply(WorkspaceSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeNlohmannParse)->Apply(WorkspaceSizes)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace jotwick::bench

int main(int argc, char** argv) {
  for (int64_t mb : jotwick::bench::kSizesMB) jotwick::bench::F(mb);  // built before any timing

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
