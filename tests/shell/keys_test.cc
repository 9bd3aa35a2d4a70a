// The page's keyboard shortcuts and its tab bar in the real window, each test
// on an X display of its own (Xvfb), so that no other window takes the keys:
// every shortcut is typed with xdotool several times in a row and each press
// must show in the state file (or the files it writes) before the next; a tab
// closed before a restart comes back with Ctrl+Shift+T after it; with
// sixty tabs the active tab must lie inside the visible tab bar, as the
// screenshot and the page itself see it, after start-up and after keyboard
// switches, and a vertical wheel over the bar scrolls it sideways.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/model.h"
#include "core/state_json.h"
#include "tests/shell/desktop_fixture.h"
#include "tests/util/child_process.h"
#include "tests/util/temp_dir.h"
#include "tests/util/wait.h"

namespace jotwick::shell_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr auto kStartTimeout = seconds(60);
constexpr auto kPressTimeout = seconds(20);
constexpr auto kQuitTimeout = seconds(30);

// Layout of the window at its default size: the tab bar's rows, its side
// padding, and the active tab's underline colour.
constexpr int kTabBarTop = 38, kTabBarBottom = 80, kTabBarPadding = 8;
constexpr unsigned char kAccent[] = {0x7c, 0x3a, 0xed};
// The title bar's colour, in the middle of its height.
constexpr int kTitleBarMiddle = 19;
constexpr unsigned char kSurface[] = {0x1a, 0x1a, 0x2e};

// Where the active tab's underline runs in a screenshot: its leftmost and
// rightmost column, or nullopt when the tab bar shows none.
std::optional<std::pair<int, int>> ActiveUnderline(const WindowPixels& px) {
  int left = px.width, right = -1;
  for (int y = kTabBarTop; y < kTabBarBottom; ++y) {
    for (int x = 0; x < px.width; ++x) {
      if (px.Near(x, y, kAccent[0], kAccent[1], kAccent[2])) {
        left = std::min(left, x);
        right = std::max(right, x);
      }
    }
  }
  if (right < 0) return std::nullopt;
  return std::make_pair(left, right);
}

void Replace(std::string* s, const std::string& from, const std::string& to) {
  for (size_t at = s->find(from); at != std::string::npos; at = s->find(from, at + to.size())) {
    s->replace(at, from.size(), to);
  }
}

class KeysWindowTest : public DesktopTest {
 protected:
  KeysWindowTest() : DesktopTest("jotwick-keys") {}
  void SetUp() override {
    DesktopTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::filesystem::create_directories(StateDir());
  }
  void TearDown() override {
    child_.reset();
    DesktopTest::TearDown();
  }

  // `count` tabs titled "tab 1"... with bodies "body 1"..., the one at
  // `active` active.
  core::State Seed(int count, int active) {
    core::State s;
    for (int i = 0; i < count; ++i) {
      const int64_t ns = 1734262800000000000 + i;
      core::Tab t;
      t.id = core::FormatId(ns);
      t.title = "tab " + std::to_string(i + 1);
      t.body = "body " + std::to_string(i + 1);
      t.created_at = Time::FromUnixNano(ns, 3600);
      t.updated_at = t.created_at;
      s.tabs.push_back(std::move(t));
    }
    s.active_index = active;
    s.version = 1;
    WriteState(s);
    return s;
  }
  void WriteState(const core::State& s) {
    WriteFile(StatePath(), core::EncodeState(s, core::Layout::kIndented));
  }
  std::optional<core::State> ReadState() const {
    core::State s;
    if (!core::DecodeState(ReadFile(StatePath()), &s).ok()) return std::nullopt;
    return s;
  }

  // Starts the program (or, with a script, the test host that runs it in the
  // page) and waits until the page has drawn its tabs.
  unsigned long Start(const std::string& probe_script = "") {
    std::vector<std::string> argv = {JOTWICK_BINARY};
    if (!probe_script.empty()) {
      WriteFile(dir_ + "/probe.js", probe_script);
      argv = {SHELL_PROBE_HOST, dir_ + "/probe.js"};
    }
    child_ = std::make_unique<ChildProcess>(argv, Env(), dir_, "program");
    EXPECT_TRUE(child_->started());
    win_ = FindWindow(child_->pid(), kStartTimeout);
    EXPECT_NE(win_, 0u) << "no window; stderr: " << child_->Stderr();
    if (!win_) return 0;
    EXPECT_TRUE(testing::WaitUntil([&] { return Underline().has_value(); }, kStartTimeout,
                                   milliseconds(200)))
        << "the page never drew its active tab";
    Xdotool("windowfocus --sync " + std::to_string(win_));
    return win_;
  }

  std::optional<std::pair<int, int>> Underline() {
    std::optional<WindowPixels> px = CaptureWindow(win_, dir_ + "/shot.ppm");
    if (!px) return std::nullopt;
    width_ = px->width;
    return ActiveUnderline(*px);
  }

  // A dialog dims the whole window behind it, title bar included.
  bool WaitUntilDialog(bool shown) {
    return testing::WaitUntil(
        [&] {
          std::optional<WindowPixels> px = CaptureWindow(win_, dir_ + "/shot.ppm");
          return px && px->Near(px->width / 2, kTitleBarMiddle, kSurface[0], kSurface[1],
                                kSurface[2]) != shown;
        },
        kPressTimeout, milliseconds(100));
  }

  // Runs xdotool with `args`, in which {win} and {dir} stand for the window
  // and the test's directory; "; " separates runs (a `type` takes all the
  // arguments after it as its text).
  void Xdotool(std::string args) {
    Replace(&args, "{win}", std::to_string(win_));
    Replace(&args, "{dir}", dir_);
    for (size_t from = 0; from <= args.size();) {
      size_t end = args.find("; ", from);
      if (end == std::string::npos) end = args.size();
      Capture("xdotool " + args.substr(from, end - from) + " 2>&1");
      from = end + 2;
    }
  }

  void Quit() {
    child_->Signal(SIGTERM);
    EXPECT_EQ(child_->Wait(kQuitTimeout), 0) << child_->Stderr();
  }

  std::unique_ptr<ChildProcess> child_;
  unsigned long win_ = 0;
  int width_ = 0;
};

// ---- every shortcut, pressed again and again -------------------------------------

// What press number `k` (from 1) of `key` must have left behind; empty when
// it has, otherwise what is wrong.
using Expect = std::function<std::string(int k, const std::string& key, const core::State& s,
                                         const std::string& dir)>;

struct ShortcutRow {
  const char* name;
  int tabs, active;
  bool bound;  // the active tab is bound to {dir}/bound.txt holding its body
  std::vector<std::string> keys;  // xdotool key names, pressed in order
  const char* before;  // xdotool arguments run before each press ("" for none)
  const char* after;   // ... and after it; {k} is the press's letter (a, b, ...),
                       // {m} the number after the press's (2, 3, ...)
  Expect expect;
};

std::string ActiveIs(const core::State& s, int want) {
  if (s.active_index == want) return "";
  return "active " + std::to_string(s.active_index) + ", want " + std::to_string(want);
}

// Shift+Tab takes the focus from the editor (where Ctrl with an arrow keeps
// its editing meaning) to the control before it, the new-tab button.
constexpr char kLeaveEditor[] = "key shift+Tab";
// Three Shift+Tabs from the editor: the new-tab button, the active tab's
// close button, the active tab.
constexpr char kToTabBar[] = "shift+Tab shift+Tab shift+Tab";

const ShortcutRow kShortcuts[] = {
    {"NextTab", 5, 1, false, std::vector<std::string>(6, "ctrl+Tab"), "", "",
     [](int k, auto&, const core::State& s, auto&) { return ActiveIs(s, (1 + k) % 5); }},
    {"PreviousTab", 5, 1, false, std::vector<std::string>(6, "ctrl+shift+Tab"), "", "",
     [](int k, auto&, const core::State& s, auto&) { return ActiveIs(s, ((1 - k) % 5 + 5) % 5); }},
    {"NextTabByArrow", 5, 1, false, std::vector<std::string>(6, "ctrl+Right"), kLeaveEditor, "",
     [](int k, auto&, const core::State& s, auto&) { return ActiveIs(s, (1 + k) % 5); }},
    {"PreviousTabByArrow", 5, 1, false, std::vector<std::string>(6, "ctrl+Left"), kLeaveEditor, "",
     [](int k, auto&, const core::State& s, auto&) { return ActiveIs(s, ((1 - k) % 5 + 5) % 5); }},
    {"TabByDigit", 12, 0, false, {"ctrl+9", "ctrl+2", "ctrl+9", "ctrl+2", "ctrl+5"}, "", "",
     [](int, const std::string& key, const core::State& s, auto&) {
       return ActiveIs(s, key.back() - '1');
     }},
    {"NewTab", 2, 0, false, std::vector<std::string>(4, "ctrl+n"), "", "",
     [](int k, auto&, const core::State& s, auto&) -> std::string {
       if (s.tabs.size() != static_cast<size_t>(2 + k)) return std::to_string(s.tabs.size()) + " tabs";
       return ActiveIs(s, 1 + k);
     }},
    {"CloseTab", 5, 1, false, std::vector<std::string>(4, "ctrl+w"), "", "",
     [](int k, auto&, const core::State& s, auto&) -> std::string {
       if (s.tabs.size() != static_cast<size_t>(5 - k)) return std::to_string(s.tabs.size()) + " tabs";
       return "";
     }},
    // Two closes, then two reopens: each tab comes back at its place, active.
    {"ReopenClosedTab", 5, 1, false, {"ctrl+w", "ctrl+w", "ctrl+shift+t", "ctrl+shift+t"}, "", "",
     [](int k, auto&, const core::State& s, auto&) -> std::string {
       const size_t want = k <= 2 ? 5 - k : 1 + k;
       if (s.tabs.size() != want) return std::to_string(s.tabs.size()) + " tabs";
       if (k <= 2) return "";
       const std::string body = s.tabs[s.active_index].body.str();
       const std::string want_body = k == 3 ? "body 3" : "body 2";
       if (body != want_body) return "the active tab holds \"" + body + "\"";
       return ActiveIs(s, 1);
     }},
    // A letter is typed before each press; the bound file holds it after.
    {"SaveToBoundFile", 1, 0, true, std::vector<std::string>(3, "ctrl+s"), "type {k}", "",
     [](int k, auto&, const core::State&, const std::string& dir) -> std::string {
       const std::string want = std::string("abc", k) + "body 1";
       const std::string got = ReadFile(dir + "/bound.txt");
       return got == want ? "" : "bound.txt holds \"" + got + "\", want \"" + want + "\"";
     }},
    {"SaveAs", 1, 0, false, std::vector<std::string>(3, "ctrl+shift+s"), "",
     "type --delay 10 {dir}/saved-{k}.txt; key Return",
     [](int k, auto&, const core::State& s, const std::string& dir) -> std::string {
       const std::string path = dir + "/saved-" + std::string(1, 'a' + k - 1) + ".txt";
       if (ReadFile(path) != "body 1") return path + " not written";
       if (s.tabs[0].file_path != path) return "bound to \"" + s.tabs[0].file_path + "\"";
       // The file's name becomes the title last, just before the dialog closes.
       if (s.tabs[0].title != path.substr(dir.size() + 1)) return "titled " + s.tabs[0].title;
       return "";
     }},
    // Each opened file comes in a new tab, since the active one is not empty.
    {"Open", 1, 0, false, std::vector<std::string>(3, "ctrl+o"), "",
     "type --delay 10 {dir}/in-{k}.txt; key Return",
     [](int k, auto&, const core::State& s, auto&) -> std::string {
       if (s.tabs.size() != static_cast<size_t>(1 + k)) return std::to_string(s.tabs.size()) + " tabs";
       const core::Tab& t = s.tabs[s.active_index];
       const std::string name = "in-" + std::string(1, 'a' + k - 1) + ".txt";
       if (t.title != name || t.body != "opened " + name) return "active tab is " + t.title;
       return "";
     }},
    // Find in all tabs: the palette opens, and the text typed into it takes
    // the user to the tab that holds it ({n} is the press's number).
    {"FindInAllTabs", 5, 0, false, std::vector<std::string>(3, "ctrl+p"), "",
     "type {m}; key Return",
     [](int k, auto&, const core::State& s, auto&) { return ActiveIs(s, k); }},
    // The active tab moves one place right each time, and stays active.
    {"MoveTabRight", 4, 0, false, std::vector<std::string>(3, "ctrl+shift+Next"), "", "",
     [](int k, auto&, const core::State& s, auto&) -> std::string {
       if (s.tabs[k].title != "tab 1") return "tab 1 is not at " + std::to_string(k);
       return ActiveIs(s, k);
     }},
    // The tab bar is one stop, reached from the editor by Shift+Tab past
    // the new-tab button and the active tab's close button; there the
    // arrows, Home and End select tabs.
    {"TabBarArrows", 5, 1, false, {std::string(kToTabBar) + " Right", "Right", "Home", "End", "Left"}, "", "",
     [](int k, auto&, const core::State& s, auto&) {
       const int want[] = {2, 3, 0, 4, 3};
       return ActiveIs(s, want[k - 1]);
     }},
    // F2 renames the focused tab, and the focus comes back to it: the next
    // F2 renames it again.
    {"RenameWithF2", 3, 1, false,
     {std::string(kToTabBar) + " F2 ctrl+a a Return", "F2 ctrl+a b Return", "F2 ctrl+a c Return"}, "", "",
     [](int k, auto&, const core::State& s, auto&) -> std::string {
       const std::string want(1, static_cast<char>('a' + k - 1));
       if (s.tabs[1].title != want) return "tab 2 is titled " + s.tabs[1].title;
       return ActiveIs(s, 1);
     }},
    // Delete closes the focused tab, and the focus moves to the tab now
    // active.
    {"DeleteInTabBar", 5, 1, false, {std::string(kToTabBar) + " Delete", "Delete", "Delete"}, "", "",
     [](int k, auto&, const core::State& s, auto&) -> std::string {
       if (s.tabs.size() != static_cast<size_t>(5 - k)) return std::to_string(s.tabs.size()) + " tabs";
       return "";
     }},
    // Tab and Shift+Tab go round the Open dialog's four controls and never
    // leave it: after a round each way the path field has the keys again.
    {"TabStaysInTheDialog", 1, 0, false, std::vector<std::string>(2, "ctrl+o"), "",
     "key Tab Tab Tab Tab shift+Tab shift+Tab shift+Tab shift+Tab; type --delay 10 {dir}/in-{k}.txt; key Return",
     [](int k, auto&, const core::State& s, auto&) -> std::string {
       if (s.tabs.size() != static_cast<size_t>(1 + k)) return std::to_string(s.tabs.size()) + " tabs";
       return "";
     }},
    // The text grows a step each time; the size is kept beside the state.
    {"LargerText", 1, 0, false, std::vector<std::string>(3, "ctrl+equal"), "", "",
     [](int k, auto&, const core::State&, const std::string& dir) -> std::string {
       const char* want[] = {"110", "125", "150"};
       const std::string got = ReadFile(dir + "/home/.config/jotwick/settings.json");
       if (got.find(std::string("\"editor_zoom\": ") + want[k - 1]) == std::string::npos) {
         return "settings.json holds \"" + got + "\"";
       }
       return "";
     }},
};

void PrintTo(const ShortcutRow& row, std::ostream* os) { *os << row.name; }

class ShortcutTest : public KeysWindowTest, public ::testing::WithParamInterface<ShortcutRow> {};

TEST_P(ShortcutTest, EveryPressReachesThePage) {
  const ShortcutRow& row = GetParam();
  core::State seeded = Seed(row.tabs, row.active);
  if (row.bound) {
    seeded.tabs[row.active].file_path = dir_ + "/bound.txt";
    WriteFile(dir_ + "/bound.txt", seeded.tabs[row.active].body.str());
    WriteState(seeded);
  }
  for (char c : std::string("abc")) {
    const std::string name = std::string("in-") + c + ".txt";
    WriteFile(dir_ + "/" + name, "opened " + name);
  }
  ASSERT_NE(Start(), 0u);

  for (size_t i = 0; i < row.keys.size(); ++i) {
    const int k = static_cast<int>(i) + 1;
    const std::string letter(1, static_cast<char>('a' + i));
    std::string before = row.before, after = row.after;
    Replace(&before, "{k}", letter);
    Replace(&after, "{k}", letter);
    Replace(&after, "{m}", std::to_string(k + 1));
    // A dialog left open from the last press would swallow this one: its
    // work shows in the files before it closes.
    ASSERT_TRUE(WaitUntilDialog(false)) << "a dialog stays open after press " << k - 1;
    if (!before.empty()) Xdotool(before);
    Xdotool("key " + row.keys[i]);
    if (!after.empty()) {
      ASSERT_TRUE(WaitUntilDialog(true)) << "no dialog after press " << k;
      Xdotool(after);
    }

    std::string wrong = "no state file";
    testing::WaitUntil(
        [&] {
          std::optional<core::State> s = ReadState();
          if (s) wrong = row.expect(k, row.keys[i], *s, dir_);
          return wrong.empty();
        },
        kPressTimeout, milliseconds(100));
    ASSERT_EQ(wrong, "") << "after press " << k << " (" << row.keys[i] << ")";
  }
  Quit();
}

INSTANTIATE_TEST_SUITE_P(Table, ShortcutTest, ::testing::ValuesIn(kShortcuts),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- light or dark with the desktop ----------------------------------------------

// The settings portal says "no preference", then "light", then "no
// preference" again, then asks for more contrast and takes it back, while
// the window is open; the title bar's colours show which look the page has.
TEST_F(KeysWindowTest, TheLookFollowsTheDesktopsPreference) {
  Seed(2, 0);
  ChildProcess portal({FAKE_PORTAL, "0"}, Env(), dir_, "portal");
  ASSERT_TRUE(portal.WaitForStderrLine("ready", kStartTimeout)) << portal.Stderr();
  ASSERT_NE(Start(), 0u);
  const auto title_bar_is = [&](const unsigned char (&rgb)[3]) {
    return testing::WaitUntil(
        [&] {
          std::optional<WindowPixels> px = CaptureWindow(win_, dir_ + "/shot.ppm");
          return px && px->Near(px->width / 2, kTitleBarMiddle, rgb[0], rgb[1], rgb[2]);
        },
        kPressTimeout, milliseconds(100));
  };
  constexpr unsigned char kLightSurface[] = {0xff, 0xff, 0xff};
  EXPECT_TRUE(title_bar_is(kSurface)) << "dark without a preference";
  for (int round = 0; round < 2; ++round) {
    portal.Signal(SIGUSR1);
    EXPECT_TRUE(title_bar_is(kLightSurface)) << "light once the desktop prefers it, round " << round;
    portal.Signal(SIGUSR2);
    EXPECT_TRUE(title_bar_is(kSurface)) << "dark again without a preference, round " << round;
  }
  // More contrast: the title bar's lower edge turns from the dark look's
  // border colour to the stronger one, and back.
  const auto edge_is = [&](const unsigned char (&rgb)[3]) {
    return testing::WaitUntil(
        [&] {
          std::optional<WindowPixels> px = CaptureWindow(win_, dir_ + "/shot.ppm");
          if (!px) return false;
          for (int y = kTitleBarMiddle; y < kTitleBarMiddle + 24; ++y) {
            if (px->Near(px->width / 2, y, rgb[0], rgb[1], rgb[2])) return true;
          }
          return false;
        },
        kPressTimeout, milliseconds(100));
  };
  constexpr unsigned char kBorder[] = {0x2d, 0x2d, 0x4e};
  constexpr unsigned char kStrongBorder[] = {0x7f, 0x85, 0xad};
  EXPECT_TRUE(edge_is(kBorder));
  portal.Signal(SIGHUP);
  EXPECT_TRUE(edge_is(kStrongBorder)) << "more contrast once the desktop asks for it";
  portal.Signal(SIGHUP);
  EXPECT_TRUE(edge_is(kBorder)) << "the dark look's edge again";
  Quit();
  portal.Signal(SIGTERM);
  EXPECT_EQ(portal.Wait(kQuitTimeout), 0);
}

// ---- a closed tab outlives the program -------------------------------------------

TEST_F(KeysWindowTest, ClosedTabReopensAfterARestart) {
  Seed(3, 2);
  ASSERT_NE(Start(), 0u);
  auto wait_state = [&](const std::function<bool(const core::State&)>& ok) {
    return testing::WaitUntil(
        [&] {
          std::optional<core::State> s = ReadState();
          return s && ok(*s);
        },
        kPressTimeout, milliseconds(100));
  };
  Xdotool("key ctrl+w");
  ASSERT_TRUE(wait_state([](const core::State& s) { return s.tabs.size() == 2; }))
      << "ctrl+w closed no tab";
  Quit();
  EXPECT_TRUE(std::filesystem::exists(StateDir() + "/closed-tabs.json"));

  ASSERT_NE(Start(), 0u);
  Xdotool("key ctrl+shift+t");
  EXPECT_TRUE(wait_state([](const core::State& s) {
    return s.tabs.size() == 3 && s.active_index == 2 && s.tabs[2].title == "tab 3" &&
           s.tabs[2].body == "body 3";
  })) << "ctrl+shift+t after the restart did not bring tab 3 back";
  Quit();
}

// ---- many tabs ---------------------------------------------------------------------

// Records, each time another tab becomes active, its number and whether its
// whole button lies inside the tab bar's visible row; once it has seen the
// last of `want` switches it waits for the wheel to scroll the bar back.
constexpr char kWatchTabBar[] = R"js(
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const deadline = Date.now() + 150000;
  const bar = document.getElementById("tabbar");
  const active = () => bar.querySelector(".tab--active");
  while (!active() || bar.querySelectorAll(".tab:not(.tab--new)").length !== 60) {
    if (Date.now() > deadline) throw new Error("no tabs");
    await sleep(20);
  }
  const seen = [];
  let last = null;
  while (seen.length < 6 && Date.now() < deadline) {
    const a = active();
    if (a && a !== last) {
      last = a;
      const b = bar.getBoundingClientRect(), r = a.getBoundingClientRect();
      const inside = r.left >= b.left + 8 - 1 && r.right <= b.right - 8 + 1;
      seen.push(a.querySelector(".tab__index").textContent + (inside ? " inside" : " hidden"));
    }
    await sleep(20);
  }
  const before = bar.scrollLeft;
  while (bar.scrollLeft >= before - 40 && Date.now() < deadline) await sleep(20);
  return JSON.stringify({
    seen,
    wheelScrolledBack: bar.scrollLeft < before - 40,
    pageStill: document.scrollingElement.scrollTop === 0 && document.scrollingElement.scrollLeft === 0,
  });
)js";

TEST_F(KeysWindowTest, ActiveTabOfSixtyStaysInsideTheTabBar) {
  Seed(60, 45);
  ASSERT_NE(Start(kWatchTabBar), 0u);

  auto inside = [&](const std::optional<std::pair<int, int>>& u) {
    return u && u->first >= kTabBarPadding && u->second < width_ - kTabBarPadding &&
           u->second - u->first > 40;
  };
  // Waits until the active tab's underline lies wholly inside the bar, and
  // reports it as last seen when it never does. One capture may catch the
  // window while it is being drawn, with no underline in it at all.
  auto expect_inside = [&](const std::string& when) {
    std::optional<std::pair<int, int>> u;
    testing::WaitUntil(
        [&] {
          u = Underline();
          return inside(u);
        },
        kPressTimeout, milliseconds(100));
    ASSERT_TRUE(u) << when << ": no active tab in the tab bar";
    EXPECT_GE(u->first, kTabBarPadding) << when << ": cut at the left";
    EXPECT_LT(u->second, width_ - kTabBarPadding) << when << ": cut at the right";
    EXPECT_GT(u->second - u->first, 40) << when << ": only a sliver shows";
  };
  expect_inside("after start-up");

  struct Press {
    const char* key;
    int active;
  };
  for (Press p : {Press{"ctrl+Tab", 46}, Press{"ctrl+Tab", 47}, Press{"ctrl+Tab", 48},
                  Press{"ctrl+1", 0}, Press{"ctrl+shift+Tab", 59}}) {
    Xdotool(std::string("key ") + p.key);
    std::optional<core::State> s;
    testing::WaitUntil(
        [&] {
          s = ReadState();
          return s && s->active_index == p.active;
        },
        kPressTimeout, milliseconds(100));
    ASSERT_TRUE(s && s->active_index == p.active) << p.key << " did not make tab " << p.active + 1
                                                 << " active";
    // The page draws once the service has answered, which may be after the
    // state file is written.
    expect_inside(std::string("after ") + p.key + " to tab " + std::to_string(p.active + 1));
  }

  // Wheel up over the tab bar, from its end.
  Xdotool("mousemove --window {win} 500 60 click --repeat 3 --delay 100 4");
  EXPECT_EQ(child_->Wait(kStartTimeout), 0) << child_->Stderr();
  const std::string out = child_->Stdout();
  EXPECT_NE(out.find(R"(probe: {"seen":["46 inside","47 inside","48 inside","49 inside",)"
                     R"("1 inside","60 inside"],"wheelScrolledBack":true,"pageStill":true})"),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace jotwick::shell_test
