// A generated workspace for the codec and store benchmarks (tabs of 100 KB,
// 200 of them unless asked otherwise): ASCII prose, code with quotes and backslashes, non-ASCII text,
// some < > & and a few invalid bytes.
#pragma once

#include <cstdint>
#include <string>

#include "core/model.h"

namespace jotwick::bench {

// The workspace sizes the growth benchmarks run at, in MB of tab text.
inline constexpr int64_t kSizesMB[] = {1, 10, 100};

inline core::State MakeWorkspace(size_t tabs = 200, size_t bytes_per_tab = 100 * 1024) {
  static const char* const kProse[] = {
      "The quick brown fox jumps over the lazy dog while the kettle boils. ",
      "Remember to call the plumber about the leaking tap before Friday. ",
      "Meeting notes: budget approved, timeline slips by two weeks, Anna owns the follow-up. ",
      "It was a bright cold day in April, and the clocks were striking thirteen.\n",
      "TODO: write the release notes; check the build on the old laptop.\n\n",
  };
  static const char* const kCode[] = {
      "if (path == \"C:\\\\Users\\\\me\\\\notes.txt\") { return \"quoted \\\"value\\\"\"; }\n",
      "\tprintf(\"%s\\n\", argv[1]);  // a tab, quotes and a backslash\n",
      "const re = /\\d+\\s*\"[^\"]*\"/g;\n",
      "for (int i = 0; i < n && ok; ++i) { total += v[i] > 0 ? v[i] : 0; }\n",
      "<div class=\"note\">Tom &amp; Jerry &lt;3</div>\n",
  };
  static const char* const kIntl[] = {
      "Съешь же ещё этих мягких французских булок, да выпей чаю. ",
      "日本語のテキストも少し混ぜておきます。東京、大阪、京都。",
      "Größenmaßstäbe, naïve café, smörgåsbord, œuvre. ",
      "emoji 😀🎉🚀 and symbols → ≠ ∞ € £. ",
      "Ελληνικά: ξεσκεπάζω την ψυχοφθόρα βδελυγμία. ",
  };
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  auto next = [&seed] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(seed >> 33);
  };
  core::State s;
  s.version = 1;
  for (size_t i = 0; i < tabs; ++i) {
    std::string body;
    body.reserve(bytes_per_tab + 256);
    while (body.size() < bytes_per_tab) {
      const uint32_t r = next() % 100;
      if (r < 60) {
        body += kProse[next() % 5];
      } else if (r < 82) {
        body += kCode[next() % 5];
      } else {
        body += kIntl[next() % 5];
      }
    }
    body += "\xff tail \xc3";  // a few bytes that are not UTF-8
    core::Tab t;
    t.id = core::FormatId(1735689600000000000LL + static_cast<int64_t>(i) * 1000003);
    t.title = "tab " + std::to_string(i + 1) + (i % 7 == 0 ? " <draft> & notes" : "");
    t.body = std::move(body);
    t.cursor_line = static_cast<int64_t>(next() % 2000);
    t.created_at = Time::FromUnixNano(1735689600123456789LL + static_cast<int64_t>(i), 3600);
    t.updated_at = Time::FromUnixNano(1741940813589790000LL + static_cast<int64_t>(i), -19800);
    if (i % 10 == 0) t.file_path = "/home/me/notes/tab" + std::to_string(i) + ".txt";
    t.file_is_dirty = i % 20 == 0;
    s.tabs.push_back(std::move(t));
  }
  return s;
}

}  // namespace jotwick::bench
