// The real program in a real window (Xvfb), each test with its own HOME and
// its own session bus: start and quit, single instance, the state-directory
// lock, the bridge as the page sees it, and the lock-down of the web view.
// The GUI processes run with ASAN_OPTIONS=detect_leaks=0: GTK, fontconfig and
// WebKit keep process-lifetime caches that the leak checker would report.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/model.h"
#include "core/state_json.h"
#include "tests/shell/desktop_fixture.h"
#include "tests/util/temp_dir.h"
#include "tests/util/wait.h"

namespace jotwick::shell_test {
namespace {

using std::chrono::seconds;

constexpr auto kStartTimeout = seconds(60);
constexpr auto kQuitTimeout = seconds(30);

class ShellWindowTest : public DesktopTest {
 protected:
  ShellWindowTest() : DesktopTest("jotwick-shell") {}
  void TearDown() override {
    children_.clear();  // kills what still runs
    DesktopTest::TearDown();
  }

  ChildProcess& Start(std::vector<std::string> argv, const EnvChanges& env,
                      const std::string& cwd = "") {
    std::string tag = "child" + std::to_string(children_.size());
    children_.push_back(std::make_unique<ChildProcess>(argv, env, dir_, tag, cwd));
    EXPECT_TRUE(children_.back()->started()) << argv[0];
    return *children_.back();
  }
  ChildProcess& StartProgram(const SessionBus& bus) { return Start({JOTWICK_BINARY}, ProgramEnv(home_, bus)); }
  // The test host with the product's shell and service, running `script`.
  ChildProcess& StartProbe(const std::string& script) {
    return Start({SHELL_PROBE_HOST, WriteProbe(script)}, Env());
  }
  // Writes a probe script; its path.
  std::string WriteProbe(const std::string& script) {
    std::string path = dir_ + "/probe" + std::to_string(children_.size()) + ".js";
    WriteFile(path, script);
    return path;
  }

  core::State Seed() {
    core::State s;
    for (auto [title, body, ns] : {std::tuple{"groceries", "milk\neggs\n", 1734262800123456789},
                                  std::tuple{"todo", "call Ann ✓", 1734349200000000001}}) {
      core::Tab t;
      t.id = core::FormatId(ns);
      t.title = title;
      t.body = body;
      t.cursor_line = 1;
      t.created_at = Time::FromUnixNano(ns, 3600);
      t.updated_at = Time::FromUnixNano(ns + 999, -5 * 3600);
      s.tabs.push_back(std::move(t));
    }
    s.active_index = 1;
    s.version = 1;
    std::filesystem::create_directories(StateDir());
    WriteFile(StatePath(), core::EncodeState(s, core::Layout::kIndented));
    return s;
  }
  // A workspace of one tab holding `body`.
  void SeedBody(const std::string& body) {
    core::State s;
    core::Tab t = core::NewTab("notes");
    t.body = body;
    s.tabs.push_back(std::move(t));
    s.version = 1;
    std::filesystem::create_directories(StateDir());
    WriteFile(StatePath(), core::EncodeState(s, core::Layout::kIndented));
  }
  core::State ReadState() const {
    core::State s;
    Status st = core::DecodeState(ReadFile(StatePath()), &s);
    EXPECT_TRUE(st.ok()) << st.message();
    return s;
  }

  // Waits for the window, then quits with `sig` and expects a clean end.
  void QuitWith(ChildProcess& p, int sig) {
    ASSERT_NE(FindWindow(p.pid(), kStartTimeout), 0u) << "no window; stderr: " << p.Stderr();
    p.Signal(sig);
    EXPECT_EQ(p.Wait(kQuitTimeout), 0) << "stderr: " << p.Stderr();
  }

  std::vector<std::unique_ptr<ChildProcess>> children_;
};

TEST_F(ShellWindowTest, FirstStartWritesOneScratchTabAtQuit) {
  ChildProcess& p = StartProgram(*bus_);
  QuitWith(p, SIGTERM);
  core::State s = ReadState();
  ASSERT_EQ(s.tabs.size(), 1u);
  EXPECT_EQ(s.tabs[0].title, "scratch");
  EXPECT_EQ(s.active_index, 0);
  EXPECT_EQ(testing::FilesStartingWith(std::filesystem::path(StatePath()).parent_path(),
                                      "state.json.jotwick-").size(),
            0u);
}

TEST_F(ShellWindowTest, SeededStateSurvivesStartAndQuitUnchanged) {
  core::State seeded = Seed();
  ChildProcess& p = StartProgram(*bus_);
  QuitWith(p, SIGHUP);
  EXPECT_EQ(ReadState(), seeded);
}

TEST_F(ShellWindowTest, WithoutHomeReportsTheStoreAndEndsWithStatus1) {
  EnvChanges env = Env();
  env["HOME"] = "";
  ChildProcess& p = Start({JOTWICK_BINARY}, env);
  EXPECT_EQ(p.Wait(kStartTimeout), 1);
  EXPECT_EQ(p.Stderr(),
            "Jotwick gui: storage init: jotwick: cannot determine config dir: $HOME is not "
            "defined\n");
}

// A share setting that cannot be used (here the relay, shared with the
// reference tools) is a reason on standard error, not a reason to keep the
// notes shut: the window opens and the program ends cleanly.
TEST_F(ShellWindowTest, ABadShareSettingIsReportedAndTheWindowOpensAllTheSame) {
  EnvChanges env = Env();
  env["WORMHOLE_RELAY_URL"] = "relay.example:4000";
  ChildProcess& p = Start({JOTWICK_BINARY}, env);
  QuitWith(p, SIGTERM);
  const std::string line =
      "Jotwick gui: WORMHOLE_RELAY_URL: relay url must start with ws:// or wss://; shares fail until "
      "it is set right\n";
  const std::string err = p.Stderr();
  EXPECT_EQ(err.rfind(line, 0), 0u) << err;
  EXPECT_EQ(err.find(line, 1), std::string::npos) << "said more than once: " << err;
  EXPECT_EQ(ReadState().tabs.size(), 1u);
}

// The first instance is the test host, which prints what a later launch
// hands it; the later launch is the product itself.
TEST_F(ShellWindowTest, SecondLaunchHandsOverAndEndsWithStatus0) {
  core::State seeded = Seed();
  ChildProcess& first = StartProbe("await new Promise((r) => setTimeout(r, 120000));");
  ASSERT_NE(FindWindow(first.pid(), kStartTimeout), 0u) << first.Stderr();

  ChildProcess& second = Start({JOTWICK_BINARY, "--some", "note.txt"}, Env(), dir_);
  EXPECT_EQ(second.Wait(kStartTimeout), 0) << second.Stderr();
  EXPECT_EQ(second.Stderr(), "");
  EXPECT_FALSE(first.Wait(std::chrono::milliseconds(0)).has_value()) << "first instance ended";
  EXPECT_NE(first.Stdout().find(std::string("second-instance: ") + JOTWICK_BINARY +
                                " --some note.txt | " + dir_ + "\n"),
            std::string::npos)
      << first.Stdout();

  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(kQuitTimeout), 0) << first.Stderr();
  EXPECT_EQ(ReadState(), seeded);
}

// Another session (another bus) cannot see the first instance on D-Bus; the
// lock on the state directory must stop it before it writes anything.
TEST_F(ShellWindowTest, LaunchFromAnotherSessionIsRefusedAndWritesNothing) {
  core::State seeded = Seed();
  const std::string before = ReadFile(StatePath());
  struct stat st_before {};
  ASSERT_EQ(stat(StatePath().c_str(), &st_before), 0);

  ChildProcess& first = StartProgram(*bus_);
  ASSERT_NE(FindWindow(first.pid(), kStartTimeout), 0u) << first.Stderr();
  SessionBus other;
  ASSERT_FALSE(other.address().empty());
  ChildProcess& second = StartProgram(other);
  EXPECT_EQ(second.Wait(kStartTimeout), 1);
  EXPECT_EQ(second.Stderr(), "Jotwick gui: jotwick: another instance is using " + StateDir() + "\n");

  struct stat st_after {};
  ASSERT_EQ(stat(StatePath().c_str(), &st_after), 0);
  EXPECT_EQ(st_after.st_ino, st_before.st_ino) << "the state file was replaced";
  EXPECT_EQ(st_after.st_mtim.tv_nsec, st_before.st_mtim.tv_nsec);
  EXPECT_EQ(ReadFile(StatePath()), before);

  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(kQuitTimeout), 0) << first.Stderr();
  EXPECT_EQ(ReadState(), seeded);
}

constexpr char kWaitForBridge[] = R"(
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const deadline = Date.now() + 30000;
  while (!(window.jotwick && window.jotwick.App && window.jotwick.runtime)) {
    if (Date.now() > deadline) throw new Error("no bridge");
    await sleep(20);
  }
)";

std::string ProbeResult(ChildProcess& p) {
  EXPECT_EQ(p.Wait(kStartTimeout + kQuitTimeout), 0) << p.Stderr();
  const std::string out = p.Stdout();
  return ProbeResultIn(out).value_or("(no probe result) " + out);
}

// A listening TCP socket on 127.0.0.1 that nobody is expected to connect to:
// the relay of the links below, so a connection would show.
class Listener {
 public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd_, 4) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return;
    }
    port_ = ntohs(a.sin_port);
  }
  ~Listener() {
    if (fd_ >= 0) close(fd_);
  }
  int port() const { return port_; }
  bool Connected() {
    int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return false;
    close(c);
    return true;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Waits until the page's share dialog shows a link, then tells how it shows.
constexpr char kLinkProbe[] = R"(
  const $ = (id) => document.getElementById(id);
  while ($("share-modal").hidden || $("share-code-input").value === "") {
    if (Date.now() > deadline) return "no link shown";
    await sleep(50);
  }
  await sleep(1000);  // a second look, after anything that would follow
  return [
    $("share-panel-guest").hidden ? "host" : "guest",
    $("share-guest-idle").hidden ? "busy" : "idle",
    $("share-code-input").value,
    document.activeElement.id,
  ].join(" ");
)";

// A wormhole-transfer: link, on a first launch and handed over by a later
// one (which ends with 0 and opens no window), opens the receive panel with
// the code filled in and the focus on it; nothing connects by itself.
TEST_F(ShellWindowTest, LinkOpensTheReceivePanelOnFirstAndSecondLaunch) {
  Listener relay;
  ASSERT_NE(relay.port(), 0);
  const std::string link = "wormhole-transfer:7-crossover-clockwork?rendezvous=ws%3A%2F%2F127.0.0.1%3A" +
                           std::to_string(relay.port()) + "%2Fv1";
  const std::string probe = std::string(kWaitForBridge) + kLinkProbe;
  const std::string shown = "guest idle 7-crossover-clockwork share-code-input";
  {  // first launch
    ChildProcess& p = Start({SHELL_PROBE_HOST, WriteProbe(probe), link}, Env());
    EXPECT_EQ(ProbeResult(p), shown);
  }
  {  // a later launch hands its link over
    ChildProcess& first = Start({SHELL_PROBE_HOST, WriteProbe(probe)}, Env());
    ASSERT_NE(FindWindow(first.pid(), kStartTimeout), 0u) << first.Stderr();
    ChildProcess& second = Start({JOTWICK_BINARY, link}, Env());
    EXPECT_EQ(second.Wait(kStartTimeout), 0) << second.Stderr();
    EXPECT_EQ(second.Stderr(), "");
    EXPECT_EQ(Capture("xdotool search --onlyvisible --name '^Jotwick$' | wc -l"), "1\n");
    EXPECT_EQ(ProbeResult(first), shown);
  }
  EXPECT_FALSE(relay.Connected()) << "something connected to the link's relay";
}

// What the page gets: the seeded state through a call, a refused call's
// reason, and an event as data (markup stays text, a stray byte is U+FFFD).
// A save by changes carries its array of changes, counted in the page's own
// string units, and is refused with a "save: " reason when it does not fit.
TEST_F(ShellWindowTest, PageReachesTheServiceThroughTheBridge) {
  Seed();
  ChildProcess& p = StartProbe(std::string(kWaitForBridge) + R"(
    const state = await window.jotwick.App.GetState();
    let shown = "";
    while (Date.now() < deadline && !shown.includes("groceries")) {
      shown = document.body.innerText;
      await sleep(50);
    }
    let rejected = "";
    try { await window.jotwick.App.SetActiveTab("x"); } catch (e) { rejected = e.message; }
    const todo = state.tabs[1].body;
    const id = state.tabs[1].id;
    const at = todo.length - 1;
    await window.jotwick.App.SaveTabEdits(id, todo.length, [[at, at, "\u{1F600}"]],
                                          todo.length + 2, 0);
    const edited = await window.jotwick.App.TabText(id);
    // Refusals carry the code the page decides on.
    const refusals = [];
    for (const [tab, changes] of [[id, [[0, 1, "x"]]], [id, [{ from: 0 }]], ["gone", []]]) {
      try {
        await window.jotwick.App.SaveTabEdits(tab, todo.length, changes, todo.length, 0);
      } catch (e) { refusals.push(e.code + " " + e.message.replace(/:.*/, "")); }
    }
    // Large answers take a way of their own to the page; answers at once
    // each reach their own call, whole.
    const big = [("\u00fc line \u{1F600} </script> #1\n").repeat(30000), "#2 \u2028 \"x\"\n".repeat(40000)];
    const ids = [id, state.tabs[0].id];
    for (const i of [0, 1]) await window.jotwick.App.SaveTabText(ids[i], big[i], 0);
    const texts = await Promise.all([0, 1, 0].map((i) => window.jotwick.App.TabText(ids[i])));
    const large = texts.map((t, k) => t === big[[0, 1, 0][k]]);
    const event = new Promise((resolve) => {
      const off = window.jotwick.runtime.on("test:ping", (v) => { off(); resolve(v); });
    });
    await window.webkit.messageHandlers.jotwickCall.postMessage({
      method: "EmitForTesting",
      args: JSON.stringify(["test:ping", JSON.stringify({ text: "</script><b>~", n: 7 })]),
    });
    return JSON.stringify({
      titles: state.tabs.map((t) => t.title),
      active: state.active_index,
      shown: shown.includes("groceries") && shown.includes("todo"),
      rejected: rejected !== "",
      edited, refusals, large,
      event: await event,
    });
  )");
  EXPECT_EQ(ProbeResult(p),
            R"({"titles":["groceries","todo"],"active":1,"shown":true,"rejected":true,)"
            R"("edited":"call Ann )" "\U0001F600" R"(✓",)"
            R"("refusals":["stale save","bridge SaveTabEdits","no_tab no tab with id \"gone\""],)"
            R"("large":[true,true,true],)"
            R"("event":{"text":"</script><b>)" "\xEF\xBF\xBD" R"(","n":7}})");
}

// Only the app's own files load: no other site, no new window, no inline
// script or eval; files carry their types and the policy header.
TEST_F(ShellWindowTest, WebViewLoadsOnlyTheAppsOwnContent) {
  ChildProcess& p = StartProbe(std::string(kWaitForBridge) + R"(
    const start = location.href;
    window.inlineRan = false;
    const s = document.createElement("script");
    s.textContent = "window.inlineRan = true;";
    document.body.appendChild(s);
    let evalRan = false;
    try { evalRan = eval("true"); } catch (e) { evalRan = false; }
    const opened = window.open("https://example.com/");
    const missing = await fetch("/no-such-file.txt").then((r) => r.status, () => "refused");
    const bridge = await fetch("/_shell/bridge.js");
    const page = await fetch("/");
    location.href = "https://example.com/";
    await sleep(700);
    return JSON.stringify({
      start, stayed: location.href, inlineRan: window.inlineRan, evalRan,
      opened: opened === null, missing,
      bridgeType: bridge.headers.get("content-type"),
      pageType: page.headers.get("content-type"),
      policy: (page.headers.get("content-security-policy") || "").startsWith("default-src 'self'"),
    });
  )");
  EXPECT_EQ(ProbeResult(p),
            R"({"start":"jotwick://app/index.html","stayed":"jotwick://app/index.html",)"
            R"("inlineRan":false,"evalRan":false,"opened":true,"missing":"refused",)"
            R"("bridgeType":"text/javascript","pageType":"text/html","policy":true})");
}

// Reads a binary PPM (P6, maxval 255) as written by ImageMagick.
bool ReadPpm(const std::string& data, int* w, int* h, std::string* pixels) {
  int maxval = 0, consumed = 0;
  if (std::sscanf(data.c_str(), "P6 %d %d %d%n", w, h, &maxval, &consumed) != 3 || maxval != 255) {
    return false;
  }
  *pixels = data.substr(consumed + 1);
  return pixels->size() == static_cast<size_t>(*w) * *h * 3;
}

struct Shot {
  int width = 0, height = 0;
  long background = 0, white = 0;  // pixels of rgb(15,15,15) and of pure white
  long total() const { return static_cast<long>(width) * height; }
};

std::optional<Shot> Screenshot(unsigned long win, const std::string& path) {
  Capture("import -window " + std::to_string(win) + " -depth 8 ppm:" + path + " 2>/dev/null");
  Shot shot;
  std::string px;
  if (!ReadPpm(ReadFile(path), &shot.width, &shot.height, &px)) return std::nullopt;
  for (size_t i = 0; i + 2 < px.size(); i += 3) {
    auto r = static_cast<unsigned char>(px[i]), g = static_cast<unsigned char>(px[i + 1]),
         b = static_cast<unsigned char>(px[i + 2]);
    if (r == 15 && g == 15 && b == 15) ++shot.background;
    if (r == 255 && g == 255 && b == 255) ++shot.white;
  }
  return shot;
}

// Whether the window's area `crop` (ImageMagick geometry) shows any light
// pixel: text the page drew from the fetched state.
bool LitIn(unsigned long win, const std::string& crop) {
  const std::string lit = Capture("import -window " + std::to_string(win) +
                                  " png:- 2>/dev/null | convert - -crop " + crop +
                                  " +repage -threshold 60% -format '%[fx:mean]' info:");
  return !lit.empty() && std::atof(lit.c_str()) > 0;
}

// Until the page paints, the window is all background colour.
bool WaitForPaint(unsigned long win, const std::string& path) {
  return testing::WaitUntil(
      [&] {
        std::optional<Shot> shot = Screenshot(win, path);
        return shot && shot->total() > 0 &&
               (shot->total() - shot->background) * 50 > shot->total();
      },
      kStartTimeout, std::chrono::milliseconds(300));
}

TEST_F(ShellWindowTest, ScreenshotShowsTheWindowSizeAndBackground) {
  ChildProcess& p = StartProgram(*bus_);
  unsigned long win = FindWindow(p.pid(), kStartTimeout);
  ASSERT_NE(win, 0u) << p.Stderr();
  const std::string path = dir_ + "/window.ppm";
  ASSERT_TRUE(WaitForPaint(win, path)) << "the page never painted";
  std::optional<Shot> shot = Screenshot(win, path);
  ASSERT_TRUE(shot) << "no screenshot";
  EXPECT_EQ(shot->width, 1024);
  EXPECT_EQ(shot->height, 720);
  EXPECT_GT(shot->background * 4, shot->total()) << "less than a quarter is rgb(15,15,15)";
  EXPECT_LT(shot->white * 100, shot->total()) << "the window shows white";
  p.Signal(SIGINT);
  EXPECT_EQ(p.Wait(kQuitTimeout), 0) << p.Stderr();
  EXPECT_TRUE(std::filesystem::exists(StatePath()));
}

// Keys typed into the real window reach the state file by the page's
// auto-save and the write at quit.
TEST_F(ShellWindowTest, TypedTextIsInTheStateFileAfterQuit) {
  ChildProcess& p = StartProgram(*bus_);
  unsigned long win = FindWindow(p.pid(), kStartTimeout);
  ASSERT_NE(win, 0u) << p.Stderr();
  ASSERT_TRUE(WaitForPaint(win, dir_ + "/window.ppm")) << "the page never painted";
  // Keys that reach the page before its script has run are gone, and on a
  // busy machine that can be seconds after the first paint: wait for the
  // first tab's light title, which the script draws from the fetched state.
  const std::string w = std::to_string(win);
  ASSERT_TRUE(testing::WaitUntil([&] { return LitIn(win, "60x24+45+50"); }, kStartTimeout,
                                 std::chrono::milliseconds(200)))
      << "the page never showed its tabs";
  Capture("xdotool windowfocus --sync " + w + " mousemove --window " + w +
          " 500 400 click 1 type --delay 15 'typed in xvfb' 2>&1");
  // Each pause saves, and the store writes every save: wait for the last.
  testing::WaitUntil(
      [&] { return ReadFile(StatePath()).find("typed in xvfb") != std::string::npos; },
      seconds(30));
  p.Signal(SIGTERM);
  ASSERT_EQ(p.Wait(kQuitTimeout), 0) << p.Stderr();
  core::State s = ReadState();
  ASSERT_EQ(s.tabs.size(), 1u);
  EXPECT_EQ(s.tabs[0].body.str(), "typed in xvfb");
}

// The text of the first tab in the state file as it is now; nullopt while
// there is none that reads.
std::optional<std::string> FirstTabInFile(const std::string& path) {
  core::State s;
  if (!core::DecodeState(ReadFile(path), &s).ok() || s.tabs.empty()) return std::nullopt;
  return s.tabs[0].body.str();
}

// What was typed into `seed` in one place, when `got` is `seed` with one
// run of text inserted somewhere (keys that arrive before the page shows the
// workspace are kept, but not necessarily at the end); nullopt otherwise.
std::optional<std::string> InsertedInto(const std::string& seed, const std::string& got) {
  if (got.size() < seed.size()) return std::nullopt;
  const size_t n = got.size() - seed.size();
  size_t k = 0;
  while (k < seed.size() && got[k] == seed[k]) ++k;
  for (;; --k) {
    if (got.compare(k + n, std::string::npos, seed, k, std::string::npos) == 0) {
      return got.substr(k, n);
    }
    if (k == 0) return std::nullopt;
  }
}

// Waits for the program's window and until its editor shows the seeded text
// (light pixels on the first lines; the workspace arrives after the first
// paint), and puts the cursor at the end of the text by mouse and keyboard;
// the window's id, or 0.
unsigned long ShowTextEnd(ChildProcess& p, const std::string& shot_path) {
  const unsigned long win = FindWindow(p.pid(), kStartTimeout);
  if (win == 0 || !WaitForPaint(win, shot_path)) return 0;
  const std::string w = std::to_string(win);
  if (!testing::WaitUntil([&] { return LitIn(win, "600x40+0+95"); }, kStartTimeout,
                          std::chrono::milliseconds(200))) {
    return 0;
  }
  Capture("xdotool windowfocus --sync " + w + " mousemove --window " + w +
          " 500 400 click 1 key ctrl+End 2>&1");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return win;
}

// Keys typed into the real window reach the state file while the window is
// still open, in a small tab and in a big one, where the page saves by the
// keystroke's changes rather than the whole text.
TEST_F(ShellWindowTest, TypedKeysReachTheStateFileInSmallAndBigTabs) {
  std::string prose;
  while (prose.size() < (5u << 20)) prose += "The quick brown fox jumps over the lazy dog.\n";
  const struct {
    const char* name;
    std::string body;
  } rows[] = {{"small", "a small note\n"}, {"5 MB", prose}};
  for (const auto& r : rows) {
    SeedBody(r.body);
    ChildProcess& p = StartProgram(*bus_);
    const unsigned long win = ShowTextEnd(p, dir_ + "/window.ppm");
    ASSERT_NE(win, 0u) << r.name << ": " << p.Stderr();
    Capture("xdotool type --delay 15 'typed in xvfb' 2>&1");
    std::optional<std::string> typed;
    testing::WaitUntil(
        [&] {
          if (std::optional<std::string> got = FirstTabInFile(StatePath())) {
            typed = InsertedInto(r.body, *got);
          }
          return typed == "typed in xvfb";
        },
        seconds(30), std::chrono::milliseconds(100));
    EXPECT_EQ(typed.value_or("(not the seeded text with one insert)"), "typed in xvfb") << r.name;
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(kQuitTimeout), 0) << r.name << ": " << p.Stderr();
    children_.clear();
  }
}

// Every way out takes the keys typed just before it: a burst typed and, at
// once, a quit. Keys the window or the page still holds at that moment (in
// the page's autosave pause, or not yet handed from the window to the page)
// are in the state file after the program ends.
TEST_F(ShellWindowTest, EveryWayOutKeepsTheKeysTypedJustBefore) {
  const std::string seed = "start\n";
  const std::string burst = "every key counts 0123456789";
  const std::string type = "xdotool type --delay 15 '" + burst + "'";
  using Quit = std::function<void(ChildProcess& program, ChildProcess& session, unsigned long win)>;
  const auto signal = [&](int sig) -> Quit {
    return [&, sig](ChildProcess& p, ChildProcess&, unsigned long) {
      Capture(type + " 2>&1");
      p.Signal(sig);
    };
  };
  const auto session_says = [&](int sig) -> Quit {
    return [&, sig](ChildProcess&, ChildProcess& session, unsigned long) {
      Capture(type + " 2>&1");
      session.Signal(sig);
    };
  };
  const struct {
    const char* name;
    Quit quit;
    const char* session_saw;  // what the session manager must have heard, or ""
  } rows[] = {
      {"Ctrl+Q",
       [&](ChildProcess&, ChildProcess&, unsigned long) {
         Capture(type + " && xdotool key ctrl+q 2>&1");
       },
       ""},
      // The page's own title bar: the close button at the window's top right.
      {"close button",
       [&](ChildProcess&, ChildProcess&, unsigned long win) {
         Capture(type + " && xdotool mousemove --window " + std::to_string(win) + " 1005 19 click 1 2>&1");
       },
       ""},
      {"window manager close",
       [&](ChildProcess&, ChildProcess&, unsigned long win) {
         Capture(type + " 2>&1");
         EXPECT_TRUE(CloseAsWindowManager(win));
       },
       ""},
      {"SIGTERM", signal(SIGTERM), ""},
      {"SIGINT", signal(SIGINT), ""},
      // The session manager asks whether the session may end: the logout
      // is held while the quit runs.
      {"session end, asked", session_says(SIGUSR1), "inhibit 1"},
      // It ends the session without asking, which ends the loop from outside.
      {"session end, told", session_says(SIGUSR2), "response 1"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    SeedBody(seed);
    ChildProcess& session = Start({FAKE_SESSION}, Env());
    ASSERT_TRUE(session.WaitForStderrLine("ready", seconds(20))) << session.Stderr();
    ChildProcess& p = StartProgram(*bus_);
    ASSERT_TRUE(session.WaitForStderrLine("registered", kStartTimeout)) << session.Stderr();
    const unsigned long win = ShowTextEnd(p, dir_ + "/window.ppm");
    ASSERT_NE(win, 0u) << p.Stderr();
    r.quit(p, session, win);
    EXPECT_EQ(p.Wait(kQuitTimeout), 0) << p.Stderr();
    const std::optional<std::string> got = FirstTabInFile(StatePath());
    const std::optional<std::string> typed = got ? InsertedInto(seed, *got) : std::nullopt;
    EXPECT_EQ(typed.value_or("(not the seeded text with one insert)"), burst);
    if (*r.session_saw) {
      EXPECT_NE(session.Stderr().find(r.session_saw), std::string::npos) << session.Stderr();
    }
    children_.clear();
  }
}

// A quit whose write fails leaves the window open with the reason (the
// state folder is a file meanwhile, a real fault of the file system): a
// second SIGTERM then ends it with the disk as the last good write left it,
// and Retry once the folder is back writes everything and ends it.
TEST_F(ShellWindowTest, AQuitWhoseWriteFailsKeepsTheWindowUntilRetryOrASecondSignal) {
  const std::string seed = "start\n";
  // Reports the dialog's reason once it shows, and leaves the quitting to
  // the test.
  const std::string probe = WriteProbe(R"js(
      for (;;) {
        const d = document.getElementById("quit-modal");
        if (d && !d.hidden) break;
        await new Promise((r) => setTimeout(r, 50));
      }
      return document.getElementById("quit-modal-reason").textContent +
          " | focus: " + document.activeElement.id;)js");
  const struct {
    const char* name;
    bool retry;  // else a second SIGTERM
    std::string want_typed;
  } rows[] = {
      {"second SIGTERM", false, "before"},
      {"Retry after the fault clears", true, "before and after"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    SeedBody(seed);
    EnvChanges env = Env();
    env["PROBE_STAY"] = "1";
    ChildProcess& p = Start({SHELL_PROBE_HOST, probe}, env);
    const unsigned long win = ShowTextEnd(p, dir_ + "/window.ppm");
    ASSERT_NE(win, 0u) << p.Stderr();
    Capture("xdotool type --delay 15 'before' 2>&1");
    ASSERT_TRUE(testing::WaitUntil(
        [&] { return FirstTabInFile(StatePath()) == seed + "before"; }, seconds(30),
        std::chrono::milliseconds(50)));
    const std::string away = StateDir() + ".away";
    std::filesystem::rename(StateDir(), away);
    WriteFile(StateDir(), "a file where the folder was");
    Capture("xdotool type --delay 15 ' and after' 2>&1");
    p.Signal(SIGTERM);
    ASSERT_TRUE(testing::WaitUntil([&] { return ProbeResultIn(p.Stdout()).has_value(); }, seconds(30),
                                   std::chrono::milliseconds(50)))
        << p.Stderr();
    const std::string shown_reason = *ProbeResultIn(p.Stdout());
    EXPECT_TRUE(std::regex_match(
        shown_reason,
        std::regex("open .*/state\\.json\\.jotwick-.*\\.tmp: not a directory \\| focus: quit-modal-retry")))
        << shown_reason;
    EXPECT_FALSE(p.Wait(std::chrono::milliseconds(0)).has_value()) << "ended without its write";
    if (r.retry) {
      std::filesystem::remove(StateDir());
      std::filesystem::rename(away, StateDir());
      const unsigned long shown = FindWindow(p.pid(), kStartTimeout);
      ASSERT_NE(shown, 0u) << "the window is not shown again";
      Capture("xdotool windowfocus --sync " + std::to_string(shown) + " key Return 2>&1");
      EXPECT_EQ(p.Wait(kQuitTimeout), 0) << p.Stderr();
    } else {
      p.Signal(SIGTERM);
      EXPECT_EQ(p.Wait(kQuitTimeout), 0) << p.Stderr();
      std::filesystem::remove(StateDir());
      std::filesystem::rename(away, StateDir());
    }
    const std::optional<std::string> got = FirstTabInFile(StatePath());
    const std::optional<std::string> typed = got ? InsertedInto(seed, *got) : std::nullopt;
    EXPECT_EQ(typed.value_or("(not the seeded text with one insert)"), r.want_typed);
    children_.clear();
  }
}

// A Windows file stays a Windows file: in a tab loaded with CRLF line
// endings, Enter inserts CRLF, and Ctrl+S writes it so, through the real
// window's keys.
TEST_F(ShellWindowTest, EnterInACrlfTabAndCtrlSWriteCrlf) {
  const std::string file = home_ + "/win.txt";
  WriteFile(file, "one\r\ntwo\r\n");
  core::State s;
  core::Tab t = core::NewTab("win.txt");
  t.body = "one\r\ntwo\r\n";
  t.file_path = file;
  s.tabs.push_back(std::move(t));
  s.version = 1;
  std::filesystem::create_directories(StateDir());
  WriteFile(StatePath(), core::EncodeState(s, core::Layout::kIndented));
  ChildProcess& p = StartProgram(*bus_);
  const unsigned long win = ShowTextEnd(p, dir_ + "/window.ppm");
  ASSERT_NE(win, 0u) << p.Stderr();
  Capture("xdotool type --delay 15 'three' 2>&1");
  Capture("xdotool key Return 2>&1");
  Capture("xdotool type --delay 15 'four' 2>&1");
  Capture("xdotool key ctrl+s 2>&1");
  EXPECT_TRUE(testing::WaitUntil([&] { return ReadFile(file) == "one\r\ntwo\r\nthree\r\nfour"; },
                                 seconds(30), std::chrono::milliseconds(100)))
      << "the file holds: " << ::testing::PrintToString(ReadFile(file));
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(kQuitTimeout), 0) << p.Stderr();
}

// Keys typed without a pause as long as the autosave's (a fast typist, a
// held key) still reach the state file while they go on: the page sends at
// least once a second during input. Every key of the burst ends up in the
// file, in order.
TEST_F(ShellWindowTest, ALongBurstOfTypingIsSavedWhileItGoesOn) {
  const std::string seed = "start\n";
  SeedBody(seed);
  ChildProcess& p = StartProgram(*bus_);
  ASSERT_NE(ShowTextEnd(p, dir_ + "/window.ppm"), 0u) << p.Stderr();
  std::string burst;
  while (burst.size() < 130) burst += "the quick brown fox jumps over the lazy dog ";
  // 30 ms between keys, well under the autosave's 50 ms pause: about 4 s.
  ChildProcess& typist = Start({"/usr/bin/xdotool", "type", "--delay", "30", burst}, {});
  ASSERT_TRUE(typist.started());
  size_t seen_during = 0;  // typed characters in the file while keys still came
  testing::WaitUntil(
      [&] {
        if (typist.Wait(std::chrono::milliseconds(0))) return true;
        std::optional<std::string> got = FirstTabInFile(StatePath());
        std::optional<std::string> typed = got ? InsertedInto(seed, *got) : std::nullopt;
        if (typed && burst.rfind(*typed, 0) == 0) seen_during = std::max(seen_during, typed->size());
        return false;
      },
      seconds(120), std::chrono::milliseconds(50));
  EXPECT_GT(seen_during, 0u) << "nothing typed reached the state file before the burst ended";
  EXPECT_LT(seen_during, burst.size()) << "the burst was over before it was seen";
  // Keys the window has queued still arrive after the typist is done, one a
  // frame, which takes long on a busy machine: wait as long as the text grows.
  std::optional<std::string> typed;
  auto grew_or_done = [&] {
    std::optional<std::string> got = FirstTabInFile(StatePath());
    if (!got) return false;
    std::optional<std::string> now = InsertedInto(seed, *got);
    const bool grew = now && (!typed || now->size() > typed->size());
    typed = now;
    return grew || typed == burst;
  };
  while (typed != burst &&
         testing::WaitUntil(grew_or_done, seconds(30), std::chrono::milliseconds(100))) {
  }
  EXPECT_EQ(typed.value_or("(not the seeded text with one insert)"), burst);
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(kQuitTimeout), 0) << p.Stderr();
}

// The page comes back when its web process dies, and still reaches the
// service: the tab bar shows the seeded tabs again.
TEST_F(ShellWindowTest, PageIsReloadedAfterItsWebProcessEnds) {
  Seed();
  ChildProcess& p = StartProgram(*bus_);
  unsigned long win = FindWindow(p.pid(), kStartTimeout);
  ASSERT_NE(win, 0u) << p.Stderr();
  const std::string path = dir_ + "/window.ppm";
  ASSERT_TRUE(WaitForPaint(win, path)) << "the page never painted";
  // The web process is a descendant of the window's process (through the
  // sandbox), and a new one is only started to load a page.
  const std::string find_web =
      "pgrep -x WebKitWebProces | while read q; do a=$q; while [ \"$a\" -gt 1 ]; do "
      "[ \"$a\" = " + std::to_string(p.pid()) + " ] && echo $q && break; "
      "a=$(ps -o ppid= -p $a | tr -d ' '); done; done";
  const std::string web = Capture(find_web);
  ASSERT_FALSE(web.empty()) << "no web process under the window";
  Capture("kill -KILL " + web);
  std::string again;
  testing::WaitUntil(
      [&] {
        again = Capture(find_web);
        return !again.empty() && again != web;
      },
      kStartTimeout, std::chrono::milliseconds(100));
  EXPECT_FALSE(again.empty() || again == web) << "no new web process";
  EXPECT_TRUE(WaitForPaint(win, path)) << "the page did not come back";
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(kQuitTimeout), 0) << p.Stderr();
}

// The file chooser that process `pid` shows, a window of its own titled
// `title` (as the dialog that opened it): its id once it is shown, or ""
// once none is when `shown` is false; waits up to 30 s either way.
std::string ChooserWindow(pid_t pid, const std::string& title, bool shown) {
  std::string found;
  testing::WaitUntil(
      [&] {
        found = Capture("xdotool search --all --onlyvisible --pid " + std::to_string(pid) +
                        " --name '^" + title + "$' 2>/dev/null");
        return found.empty() != shown;
      },
      seconds(30), std::chrono::milliseconds(100));
  return found.substr(0, found.find('\n'));
}

// "Browse…" in the Open dialog opens the desktop's file chooser (GTK's own
// dialog here, with no portal running): cancelled, the typed path stays;
// accepted, its path fills the field and opens like a typed one.
TEST_F(ShellWindowTest, BrowseFillsTheOpenDialogFromTheFileChooser) {
  const std::string file = dir_ + "/chosen notes.txt";
  WriteFile(file, "from the chooser\n");
  ChildProcess& p = StartProbe(std::string(kWaitForBridge) + R"js(
    while (!document.querySelector("#tabbar .tab:not(.tab--new)")) await sleep(20);
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "o", ctrlKey: true, bubbles: true }));
    const input = document.getElementById("open-path-input");
    const browse = document.getElementById("open-modal-browse");
    input.value = "typed by hand.txt";
    // Each round ends when the chooser has answered and the field has the focus back.
    const round = async () => {
      browse.focus();
      browse.click();
      while (document.activeElement !== input && Date.now() < deadline) await sleep(20);
      return input.value;
    };
    const cancelled = await round();
    // The second round waits for the test's word that the first chooser is
    // gone: a key pressed in the window (a chooser asked for while the last
    // one is still being taken down is not shown).
    await new Promise((go) => input.addEventListener("keydown", (e) => e.key === "F12" && go()));
    const chosen = await round();
    document.getElementById("open-modal-confirm").click();
    while (!document.body.innerText.includes("from the chooser") && Date.now() < deadline) {
      await sleep(20);
    }
    return JSON.stringify({ browse: !browse.hidden, cancelled, chosen,
                            opened: document.querySelector(".tab--active .tab__title").textContent });
  )js");
  ASSERT_NE(FindWindow(p.pid(), kStartTimeout), 0u) << p.Stderr();
  // The chooser is a window of its own, titled as the dialog that opened it.
  std::string w = ChooserWindow(p.pid(), "Open File", true);
  ASSERT_FALSE(w.empty()) << "no file chooser; stderr: " << p.Stderr();
  Capture("xdotool windowfocus --sync " + w + " key Escape 2>&1");
  ASSERT_TRUE(ChooserWindow(p.pid(), "Open File", false).empty()) << "Escape left the chooser open";
  const unsigned long main_window = FindWindow(p.pid(), kStartTimeout);
  Capture("xdotool windowfocus --sync " + std::to_string(main_window) + " key F12 2>&1");
  w = ChooserWindow(p.pid(), "Open File", true);
  ASSERT_FALSE(w.empty()) << "no file chooser the second time";
  Capture("xdotool windowfocus --sync " + w + " key ctrl+l sleep 0.3 type --delay 10 '" + file +
          "' 2>&1");
  Capture("xdotool windowfocus --sync " + w + " sleep 0.3 key Return 2>&1");
  EXPECT_EQ(ProbeResult(p), R"({"browse":true,"cancelled":"typed by hand.txt","chosen":")" + file +
                                R"(","opened":"chosen notes.txt"})");
}

// "Browse…" in the Save As dialog starts the chooser in the folder of the
// typed path with its name filled in; the name changed there comes back as
// a path in that folder, and Save writes the tab to it.
TEST_F(ShellWindowTest, BrowseFillsTheSaveAsDialogFromTheFileChooser) {
  SeedBody("kept by the chooser\n");
  const std::string folder = dir_ + "/notes";
  std::filesystem::create_directories(folder);
  ChildProcess& p = StartProbe(std::string(kWaitForBridge) + R"js(
    while (!document.querySelector("#tabbar .tab:not(.tab--new)")) await sleep(20);
    document.dispatchEvent(
        new KeyboardEvent("keydown", { key: "S", ctrlKey: true, shiftKey: true, bubbles: true }));
    const input = document.getElementById("saveas-path-input");
    const browse = document.getElementById("saveas-modal-browse");
    input.value = ")js" + folder + R"js(/draft.txt";
    browse.focus();
    browse.click();
    while (document.activeElement !== input && Date.now() < deadline) await sleep(20);
    const chosen = input.value;
    document.getElementById("saveas-modal-confirm").click();
    let state;
    do {
      await sleep(20);
      state = await window.jotwick.App.GetState();
    } while (!state.tabs[0].file_path && Date.now() < deadline);
    return JSON.stringify({ chosen, bound: state.tabs[0].file_path });
  )js");
  ASSERT_NE(FindWindow(p.pid(), kStartTimeout), 0u) << p.Stderr();
  const std::string w = ChooserWindow(p.pid(), "Save As", true);
  ASSERT_FALSE(w.empty()) << "no file chooser; stderr: " << p.Stderr();
  // The name field has the focus and holds "draft.txt".
  Capture("xdotool windowfocus --sync " + w +
          " key ctrl+a sleep 0.3 type --delay 10 'final notes.txt' 2>&1");
  Capture("xdotool windowfocus --sync " + w + " sleep 0.3 key Return 2>&1");
  const std::string chosen = folder + "/final notes.txt";
  EXPECT_EQ(ProbeResult(p), R"({"chosen":")" + chosen + R"(","bound":")" + chosen + R"("})");
  EXPECT_EQ(ReadFile(chosen), "kept by the chooser\n");
}

// A file dropped on the window opens as Open does. A real drag and drop
// cannot be made under a bare X server, so the probe hands the file list to
// the window's drop handler itself.
TEST_F(ShellWindowTest, ADroppedFileOpensLikeOpen) {
  SeedBody("already here");
  const std::string file = dir_ + "/dropped.txt";
  WriteFile(file, "dropped text\n");
  const std::string probe = WriteProbe(std::string(kWaitForBridge) + R"(
    while (!document.body.innerText.includes("dropped text") && Date.now() < deadline) {
      await sleep(20);
    }
    const state = await window.jotwick.App.GetState();
    return JSON.stringify({
      url: location.pathname,
      titles: state.tabs.map((t) => t.title),
      active: state.active_index,
      bound: state.tabs[state.active_index].file_path,
    });
  )");
  EnvChanges env = Env();
  env["PROBE_DROP_FILE"] = file;
  ChildProcess& p = Start({SHELL_PROBE_HOST, probe}, env);
  EXPECT_EQ(ProbeResult(p), R"({"url":"/index.html","titles":["notes","dropped.txt"],"active":1,"bound":")" +
                                file + R"("})");
  EXPECT_EQ(ReadFile(file), "dropped text\n");
}

// On Linux the About text and Quit are application actions, reachable over
// the session bus like from any desktop shell.
TEST_F(ShellWindowTest, AboutForgetClosedTabsAndQuitAreApplicationActions) {
  // A closed tab kept from an earlier run.
  std::filesystem::create_directories(StateDir());
  const std::string closed = StateDir() + "/closed-tabs.json";
  WriteFile(closed, R"({"closed": [{"index": 0, "tab": {"id": "1", "title": "old", "body": "a secret"}}]})");
  ChildProcess& p = StartProgram(*bus_);
  ASSERT_NE(FindWindow(p.pid(), kStartTimeout), 0u) << p.Stderr();
  const std::string activate =
      "DBUS_SESSION_BUS_ADDRESS='" + bus_->address() +
      "' gdbus call --session --dest io.jotwick.Jotwick.singleinstance"
      " --object-path /io/jotwick/Jotwick/singleinstance --method org.gtk.Actions.Activate ";
  Capture(activate + "about '[]' '{}' 2>&1");
  std::string about;
  testing::WaitUntil(
      [&] {
        about = Capture("xdotool search --all --onlyvisible --pid " + std::to_string(p.pid()) +
                        " --name '^About Jotwick$' 2>/dev/null");
        return !about.empty();
      },
      seconds(20), std::chrono::milliseconds(100));
  EXPECT_FALSE(about.empty()) << "no About window";
  ASSERT_TRUE(std::filesystem::exists(closed));
  Capture(activate + "forget-closed-tabs '[]' '{}' 2>&1");
  EXPECT_TRUE(testing::WaitUntil([&] { return !std::filesystem::exists(closed); }, seconds(20),
                                 std::chrono::milliseconds(50)))
      << "the closed tabs are still on disk";
  Capture(activate + "quit '[]' '{}' 2>&1");
  EXPECT_EQ(p.Wait(kQuitTimeout), 0) << p.Stderr();
  EXPECT_EQ(ReadState().tabs.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(closed));
}

}  // namespace
}  // namespace jotwick::shell_test
