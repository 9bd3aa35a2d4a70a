// State files and opened files of hostile shape, through the real service:
// each one loads or is refused as documented, the service answers bridge
// calls, and the user's bytes are never lost.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/model.h"
#include "core/state_json.h"
#include "core/storage.h"
#include "gui/app.h"
#include "gui/dispatch.h"
#include "tests/app/temp_dir.h"

namespace jotwick::testing {
namespace {

constexpr size_t kMB = 1 << 20;

core::State TwoTabs(std::string body0, std::string body1) {
  core::State s;
  for (std::string* body : {&body0, &body1}) {
    core::Tab t = core::NewTab("tab");
    t.id += std::to_string(s.tabs.size());
    t.body = std::move(*body);
    s.tabs.push_back(std::move(t));
  }
  s.version = 7;
  return s;
}

std::vector<std::string> Bodies(const core::State& s) {
  std::vector<std::string> out;
  for (const auto& t : s.tabs) out.push_back(t.body.str());
  return out;
}

// `s` as the bridge's JSON string, for texts whose only special characters
// are the quotation mark, the backslash, the line feed and single bytes that
// are not UTF-8 (each arrives as \ufffd) when `not_utf8` says so.
std::string Quote(const std::string& s, bool not_utf8 = false) {
  std::string out = "\"";
  out.reserve(s.size() + s.size() / 8 + 2);
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
    } else if (not_utf8 && static_cast<unsigned char>(c) >= 0x80) {
      out += "\\ufffd";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The bodies, each cut to its first 40 bytes, for failure messages.
std::string Show(const std::vector<std::string>& bodies) {
  std::vector<std::string> cut;
  for (const auto& b : bodies) cut.push_back(b.substr(0, 40));
  return ::testing::PrintToString(cut);
}

// Starts the service over `dir` and returns the state its bridge answers.
struct Service {
  std::unique_ptr<gui::App> app;
  explicit Service(const std::string& dir) {
    auto st = core::Storage::OpenAt(dir);
    EXPECT_TRUE(st.ok()) << st.status().message();
    if (!st.ok()) return;
    app = std::make_unique<gui::App>(std::move(st).value());
    app->Startup(nullptr);
  }
  ~Service() {
    if (app) app->Shutdown();
  }
};

TEST(HostileStateFile, LoadsOrIsKeptAside) {
  const std::string big = core::EncodeState(
      [] {
        core::State s;
        for (int i = 0; i < 50; ++i) {
          core::Tab t = core::NewTab("big");
          t.id += std::to_string(i);
          t.body = std::string(kMB, static_cast<char>('a' + i % 26));
          s.tabs.push_back(std::move(t));
        }
        s.version = 3;
        return s;
      }(),
      core::Layout::kIndented);
  const std::string line20 = core::EncodeState(TwoTabs(std::string(20 * kMB, 'x'), "y"), core::Layout::kCompact);
  const std::string plain = core::EncodeState(TwoTabs("milk", "eggs"), core::Layout::kIndented);
  auto replaced = [&](std::string from, std::string to) {
    std::string s = plain;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  const std::string deep =
      R"({"tabs":)" + std::string(100000, '[') + std::string(100000, ']') + "}";

  struct Row {
    const char* name;
    std::string bytes;
    // Loaded: the bodies the service holds. Empty: refused, so the
    // first-start state, with the file kept aside byte for byte.
    std::vector<std::string> bodies;
  } rows[] = {
      {"50 MB of valid JSON", big, {}},
      {"20 MB single line", line20, {std::string(20 * kMB, 'x'), "y"}},
      {"invalid UTF-8 in strings", replaced("\"milk\"", "\"mi\xff\xc3lk\xe2\x82\""),
       {"mi\xEF\xBF\xBD\xEF\xBF\xBDlk\xEF\xBF\xBD\xEF\xBF\xBD", "eggs"}},
      {"escaped NUL", replaced("\"milk\"", "\"mi\\u0000lk\""), {std::string("mi\0lk", 5), "eggs"}},
      {"raw NUL in a string", replaced("\"milk\"", std::string("\"mi\0lk\"", 7)), {}},
      {"NUL after the text", plain + std::string(1, '\0'), {}},
      {"deep nesting", deep, {}},
      {"truncated in half", plain.substr(0, plain.size() / 2), {}},
      {"last brace missing", plain.substr(0, plain.size() - 1), {}},
      {"truncated 20 MB line", line20.substr(0, 10 * kMB), {}},
  };
  // The 50 MB file loads as written.
  for (auto& [name, bytes, bodies] : rows) {
    if (bytes == big) {
      core::State s;
      EXPECT_TRUE(core::DecodeState(big, &s).ok());
      bodies = Bodies(s);
    }
  }

  const std::vector<std::string> fresh = Bodies(core::DefaultState());
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TempDir dir;
    WriteAll(dir / "state.json", r.bytes);
    const bool refused = r.bodies.empty();
    {
      Service svc(dir.path());
      ASSERT_TRUE(svc.app);
      shell::CallResult got = gui::Dispatch(*svc.app, "GetState", "[]");
      ASSERT_TRUE(got.ok) << got.error;
      core::State state;
      Status decoded = core::DecodeState(got.json, &state);
      ASSERT_TRUE(decoded.ok()) << decoded.message();
      EXPECT_TRUE(Bodies(state) == (refused ? fresh : r.bodies)) << Show(Bodies(state));
      // Still answers a change.
      EXPECT_TRUE(gui::Dispatch(*svc.app, "NewTab", "[]").ok);
    }
    auto kept = FilesStartingWith(dir.path(), "state.json.corrupt-");
    if (refused) {
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_TRUE(ReadAll(kept[0]) == r.bytes) << "the kept file differs";
    } else {
      EXPECT_TRUE(kept.empty());
    }
    // The file written at shutdown holds the loaded tabs and the new one.
    auto reopened = core::Storage::OpenAt(dir.path());
    ASSERT_TRUE(reopened.ok());
    auto loaded = reopened.value()->Load();
    ASSERT_TRUE(loaded.ok());
    std::vector<std::string> want = refused ? fresh : r.bodies;
    want.push_back("");
    EXPECT_TRUE(Bodies(*loaded) == want) << Show(Bodies(*loaded));
  }
}

TEST(HostileOpenedFile, OpensOrIsRefusedAndStaysUnchanged) {
  std::string fifty;
  fifty.reserve(50 * kMB);
  while (fifty.size() < 50 * kMB) fifty += "a line of ordinary text, repeated many times\n";
  const std::string binary_error =
      "open: \"f.dat\" looks like a binary file \xE2\x80\x94 only text files are supported";
  struct Row {
    const char* name;
    std::string bytes;
    std::string error;    // "" → opens
    std::string content;  // the file's bytes, when it opens
  } rows[] = {
      {"NUL byte", std::string("text\0more", 9), binary_error, ""},
      {"NUL far in", std::string(8000, 'a') + std::string(1, '\0'), binary_error, ""},
      {"mostly invalid UTF-8", std::string(100, '\xff') + "abc", binary_error, ""},
      {"a few invalid bytes", "caf\xe9 au lait, cr\xe8me\n", "", "caf\xe9 au lait, cr\xe8me\n"},
      {"one 4 MB line", std::string(4 * kMB, 'q'), "", std::string(4 * kMB, 'q')},
      {"50 MB of text", fifty, "", fifty},
  };
  TempDir dir;
  Service svc(dir.path());
  ASSERT_TRUE(svc.app);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string path = dir / "f.dat";
    WriteAll(path, r.bytes);
    shell::CallResult got = gui::Dispatch(*svc.app, "OpenFile", "[" + Quote(path) + "]");
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_TRUE(got.json == "{\"error\":" + Quote(r.error) + ",\"content\":" + Quote(r.content, true) + "}")
        << got.json.substr(0, 120);
    EXPECT_TRUE(ReadAll(path) == r.bytes) << "the file changed";
    EXPECT_TRUE(gui::Dispatch(*svc.app, "GetState", "[]").ok);
  }
}

}  // namespace
}  // namespace jotwick::testing
