// The one generated workspace of the benchmarks: tabs of mixed text (ASCII
// prose, code with quotes and backslashes, non-ASCII text, some < > &), ids,
// times, file bindings and titles that need escaping. Deterministic, so runs
// compare.
#pragma once

#include <cstdint>
#include <string>

#include "core/model.h"

namespace jotwick::bench {

// The workspace sizes the growth benchmarks run at, in MB of tab text.
inline constexpr int64_t kSizesMB[] = {1, 10, 100};

// At least `bytes` of mixed text, whole UTF-8 characters only; another
// `seed` gives another text of the same kind.
inline std::string NoteText(size_t bytes, uint64_t seed = 0) {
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
  uint64_t state = 0x9E3779B97F4A7C15ull ^ (seed * 0xBF58476D1CE4E5B9ull);
  auto next = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state >> 33);
  };
  std::string body;
  body.reserve(bytes + 256);
  while (body.size() < bytes) {
    const uint32_t r = next() % 100;
    if (r < 60) {
      body += kProse[next() % 5];
    } else if (r < 82) {
      body += kCode[next() % 5];
    } else {
      body += kIntl[next() % 5];
    }
  }
  return body;
}

// `bytes` of one plain line again and again: the text bench/bare_editor.js
// builds for the editor peers, so that both sides type into the same text.
inline std::string RepeatedLine(size_t bytes) {
  const std::string line = "The quick brown fox jumps over the lazy dog 0123456789.\n";
  std::string body;
  body.reserve(bytes + line.size());
  while (body.size() < bytes) body += line;
  body.resize(bytes);
  return body;
}

struct WorkspaceText {
  bool repeated_line = false;  // RepeatedLine in every tab instead of NoteText
  bool invalid_bytes = true;   // a few bytes that are not UTF-8 at each tab's end
};

// `tabs` tabs of about `bytes_per_tab` each (200 of 100 KB unless asked
// otherwise), the first one active.
inline core::State MakeWorkspace(size_t tabs = 200, size_t bytes_per_tab = 100 * 1024,
                                 WorkspaceText text = {}) {
  core::State s;
  s.version = 1;
  for (size_t i = 0; i < tabs; ++i) {
    std::string body = text.repeated_line ? RepeatedLine(bytes_per_tab) : NoteText(bytes_per_tab, i);
    if (text.invalid_bytes) body += "\xff tail \xc3";
    core::Tab t;
    t.id = core::FormatId(1735689600000000000LL + static_cast<int64_t>(i) * 1000003);
    t.title = "tab " + std::to_string(i + 1) + (i % 7 == 0 ? " <draft> & notes" : "");
    t.body = std::move(body);
    t.cursor_line = static_cast<int64_t>((i * 7919) % 2000);
    t.created_at = Time::FromUnixNano(1735689600123456789LL + static_cast<int64_t>(i), 3600);
    t.updated_at = Time::FromUnixNano(1741940813589790000LL + static_cast<int64_t>(i), -19800);
    if (i % 10 == 0) t.file_path = "/home/me/notes/tab" + std::to_string(i) + ".txt";
    t.file_is_dirty = i % 20 == 0;
    s.tabs.push_back(std::move(t));
  }
  return s;
}

// The workspaces the scaling goals are stated for: one tab of 1 KB; 100 tabs
// of 1, 10 and 100 MB in all, whose active (first) tab holds 1 KB; 1000
// tabs of 1 KB. Texts valid UTF-8, as the page sends them.
struct Layout {
  const char* name;
  size_t tabs;
  size_t tab_bytes;
};
inline constexpr Layout kLayouts[] = {
    {"1KB", 1, 1 << 10},
    {"1MB", 100, 10 << 10},
    {"10MB", 100, 100 << 10},
    {"100MB", 100, 1 << 20},
    {"1000tabs", 1000, 1 << 10},
};

inline core::State LayoutWorkspace(const Layout& l) {
  core::State s = MakeWorkspace(l.tabs, l.tab_bytes, {.repeated_line = true, .invalid_bytes = false});
  s.tabs[0].body = RepeatedLine(1 << 10);
  s.active_index = 0;
  return s;
}

}  // namespace jotwick::bench
