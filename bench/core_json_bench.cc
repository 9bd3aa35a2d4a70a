// The state file codec against nlohmann::json, RapidJSON, simdjson and
// memcpy, all on the same bytes in the same iterations, the ratios as
// "vs_<peer>" counters. Each runs on workspaces of about 1, 10 and 100 MB
// (the argument: tabs of 100 KB), which shows how the cost grows. Both count
// the size of our indented state file as their bytes processed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <simdjson.h>

#include "bench/core_workspace.h"
#include "bench/peers.h"
#include "core/state_json.h"

namespace jotwick::bench {
namespace {

using core::Layout;
using core::State;

// One workspace held in each form that the encoders and decoders take, so that the conversions
// stay out of the timed steps. Members are initialised in declaration order: state must stay above
// text, which encodes it, and text above padded, which copies it. Build runs last, in the
// constructor's body.
struct Fixture {
  // Ten tabs to the MB at MakeWorkspace's default of 100 * 1024 bytes: 10 gives 100 tabs, at least
  // 10,240,000 bytes of body text.
  explicit Fixture(int64_t mb) : state(MakeWorkspace(static_cast<size_t>(mb) * 10)) { Build(); }

  State state;
  std::string text = core::EncodeState(state, Layout::kIndented);
  std::vector<std::string> created, updated;  // times as text, for the peers
  nlohmann::ordered_json nlohmann_doc;
  rapidjson::Document rapid_doc;
  // simdjson reads a little past the end of its input, so it gets its own copy with the padding it
  // requires.
  simdjson::padded_string padded{text};
  // Kept between runs so that its buffers are reused; iterating changes it, which is why the
  // simdjson step takes a non-const Fixture.
  simdjson::ondemand::parser simdjson_parser;

  // Appends to created and updated in tab order, so entry i belongs to state.tabs[i]; the
  // RapidJSON encoder indexes them that way.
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
      // Optional members appear only when set, the same rule as in the RapidJSON encoder; change
      // both together, or the peers write different documents.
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
  // Entries are never erased, so a returned reference holds until the program ends. A new key
  // starts as a null pointer, which triggers the build.
  static std::map<int64_t, std::unique_ptr<Fixture>> fixtures;
  auto& f = fixtures[mb];
  if (!f) f = std::make_unique<Fixture>(mb);
  return *f;
}

namespace {

// The rate rests on the encoded text's size, escapes and indentation included, not on the
// argument. MB is decimal here: 10,500,000 bytes show as 10.5.
void Done(benchmark::State& st) {
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) *
                       static_cast<int64_t>(F(st.range(0)).text.size()));
  st.counters["MB"] = static_cast<double>(F(st.range(0)).text.size()) / 1e6;
}

void Memcpy(const Fixture& f) {
  // Static, so repeated runs at one size copy into memory already allocated; only growth to a
  // larger size allocates and fills.
  static std::string dst;
  dst.resize(f.text.size());
  std::memcpy(dst.data(), f.text.data(), f.text.size());
  benchmark::DoNotOptimize(dst.data());
  // Makes the compiler assume that the copied bytes are read, so that the copy is not dropped.
  benchmark::ClobberMemory();
}

void EncodeOurs(const Fixture& f) {
  std::string out = core::EncodeState(f.state, Layout::kIndented);
  benchmark::DoNotOptimize(out.data());
}

void EncodeNlohmannDump2(const Fixture& f) {
  // MakeWorkspace ends each body with bytes that are not UTF-8. The default strict handler would
  // throw on them; replace writes U+FFFD instead.
  std::string out =
      f.nlohmann_doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  benchmark::DoNotOptimize(out.data());
}

// Writes the members in the order Build inserts them, with the times already formatted. The buffer
// is new on each call, so its growth is part of the cost.
void EncodeRapidJsonPrettyWriter(const Fixture& f) {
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

// The decoded State is built and destroyed inside the call, so both count in the time. The result
// lets Checked tell a failed decode from a fast one.
bool DecodeOurs(const Fixture& f) {
  State s;
  const bool ok = core::DecodeState(f.text, &s).ok();
  benchmark::DoNotOptimize(s.tabs.data());
  return ok;
}

void DecodeNlohmannParse(const Fixture& f) {
  // Failure shows as an exception, not as a result, so BM_Decode wraps this step in Timing rather
  // than Checked.
  auto doc = nlohmann::json::parse(f.text);
  benchmark::DoNotOptimize(doc.size());
}

bool DecodeRapidJsonParse(const Fixture& f) {
  rapidjson::Document doc;
  // Parsing from a const pointer copies the strings into the document and leaves f.text unchanged
  // for the next run.
  doc.Parse(f.text.data(), f.text.size());
  benchmark::DoNotOptimize(doc.MemberCount());
  return !doc.HasParseError();
}

// On-demand parsing reads nothing it is not asked for, so every string of
// every tab is read (unescaped) and every number taken.
void DecodeSimdjsonOnDemand(Fixture& f) {
  size_t total = 0;
  simdjson::ondemand::document doc = f.simdjson_parser.iterate(f.padded);
  for (auto field : doc.get_object()) {
    // The key must be taken before the value, since on-demand parsing only moves forward through
    // the text.
    std::string_view key = field.unescaped_key().value();
    if (key == "tabs") {
      for (auto tab : field.value().get_array()) {
        for (auto member : tab.get_object()) {
          auto v = member.value();
          // Tabs mix strings, numbers and the boolean file_is_dirty, so whatever is not a string
          // is taken as its raw token instead of as an integer.
          if (v.type() == simdjson::ondemand::json_type::string) {
            total += v.get_string().value().size();
          } else {
            total += v.raw_json_token().value().size();
          }
        }
      }
    } else {
      // Outside tabs only integers are expected, active_index and version; a member of another
      // type would make value() throw.
      total += static_cast<size_t>(field.value().get_int64().value());
    }
  }
  benchmark::DoNotOptimize(total);
}

// A step that may fail, as a timed run.
Timed Checked(std::function<bool()> step) {
  // The closure owns the step. A failure gives -1.0, which no measured duration can be, and its
  // elapsed time is discarded.
  return [step = std::move(step)] {
    const auto t0 = std::chrono::steady_clock::now();
    if (!step()) return -1.0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
}

void BM_Encode(benchmark::State& st) {
  Fixture& f = F(st.range(0));
  TimeAgainstPeers(st, Timing([&] { EncodeOurs(f); }),
                   {{"memcpy", Timing([&] { Memcpy(f); })},
                    {"rapidjson", Timing([&] { EncodeRapidJsonPrettyWriter(f); })},
                    {"nlohmann", Timing([&] { EncodeNlohmannDump2(f); })}});
  Done(st);
}

void BM_Decode(benchmark::State& st) {
  Fixture& f = F(st.range(0));
  // Steps that report success as a bool go through Checked, the others through Timing; a new peer
  // should follow the same split.
  TimeAgainstPeers(st, Checked([&] { return DecodeOurs(f); }),
                   {{"memcpy", Timing([&] { Memcpy(f); })},
                    {"rapidjson", Checked([&] { return DecodeRapidJsonParse(f); })},
                    {"simdjson", Timing([&] { DecodeSimdjsonOnDemand(f); })},
                    {"nlohmann", Timing([&] { DecodeNlohmannParse(f); })}});
  Done(st);
}

void WorkspaceSizes(benchmark::internal::Benchmark* b) {
  for (int64_t mb : kSizesMB) b->Arg(mb);
  b->ArgName("MB");
}

// Manual time, because each iteration also runs the peers, whose time must not count as ours.
BENCHMARK(BM_Encode)->Apply(WorkspaceSizes)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode)->Apply(WorkspaceSizes)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace jotwick::bench

int main(int argc, char** argv) {
  // Builds every size even when a filter selects one, so F inside a benchmark is only a lookup.
  for (int64_t mb : jotwick::bench::kSizesMB) jotwick::bench::F(mb);  // built before any timing

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
