// A share received in the real window (GTK and WebKit under Xvfb) from
// Debian's wormhole CLI: the page's Connect goes through the shell's bridge
// to the service, the transfer through the local mailbox server, and the
// new tab back to the page as an event and into the state file at quit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/state_json.h"
#include "tests/share/share_env.h"
#include "tests/shell/desktop.h"
#include "tests/util/temp_dir.h"

namespace jotwick::testing {
namespace {

constexpr char kReceiveScript[] = R"js(
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const deadline = Date.now() + 40000;
  const $ = (id) => document.getElementById(id);
  while (Date.now() < deadline &&
         !(window.jotwick && window.jotwick.runtime &&
           document.querySelectorAll("#tabbar .tab:not(.tab--new)").length > 0)) {
    await sleep(20);
  }
  await sleep(300);  // the dialog subscribes to its events on a 100 ms poll
  $("btn-share").click();
  $("share-tab-guest").click();
  $("share-code-input").value = "CODE";
  $("btn-receive-code").click();
  while (Date.now() < deadline && $("share-guest-done").hidden && $("share-error").hidden) {
    await sleep(50);
  }
  return JSON.stringify({
    message: $("share-guest-done-msg").textContent,
    error: $("share-error").textContent,
    titles: [...document.querySelectorAll("#tabbar .tab:not(.tab--new) .tab__title")].map((e) => e.textContent),
    // The editor draws its lines in view; the received text is one short line.
    editor: [...$("editor").querySelectorAll(".cm-line")].map((l) => l.textContent).join("\n"),
  });
)js";

TEST(ShareWindowTest, TheWindowReceivesATabFromTheCli) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display: run under scripts/with-test-env.sh";
  if (wormhole_test::MailboxUrl().empty()) GTEST_SKIP() << "JOTWICK_TEST_MAILBOX_URL not set";
  if (!HaveCli()) GTEST_SKIP() << "Debian magic-wormhole CLI not installed";

  TempDir tmp("jotwick-share-window");
  ASSERT_TRUE(tmp.ok());
  const std::string dir = tmp.path(), home = dir + "/home";
  std::filesystem::create_directories(home);

  auto [sender, code] = CliSend({"--text", R"({"tab_title":"todo","body":"milk <b>","sender_label":"laptop"})"});
  ASSERT_FALSE(code.empty()) << sender->Stderr();
  std::string script = kReceiveScript;
  script.replace(script.find("CODE"), 4, code);
  const std::string script_path = dir + "/probe.js";
  std::ofstream(script_path) << script;

  std::string result, err;
  {
    shell_test::SessionBus bus;
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    shell_test::ChildProcess host({SHELL_PROBE_HOST, script_path},
                                  {{"HOME", home},
                                   {"XDG_CONFIG_HOME", std::nullopt},
                                   {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                   {"GDK_BACKEND", "x11"},
                                   {"ASAN_OPTIONS", "detect_leaks=0"}},
                                  dir, "host");
    ASSERT_TRUE(host.started());
    EXPECT_EQ(host.Wait(std::chrono::seconds(90)), 0) << host.Stderr();
    const std::string out = host.Stdout();
    const size_t at = out.find("probe: ");
    result = at == std::string::npos ? "(no probe result) " + out
                                     : out.substr(at + 7, out.find('\n', at) - at - 7);
    err = host.Stderr();
  }
  EXPECT_EQ(result,
            R"({"message":"✅ Tab \"From laptop · todo\" added to your notebook!","error":"",)"
            R"("titles":["scratch","● From laptop · todo"],"editor":"milk <b>"})")
      << err;
  EXPECT_EQ(sender->Wait(30s), 0) << sender->Stderr();

  core::State saved;
  Status st = core::DecodeState(wormhole_test::ReadFile(home + "/.config/jotwick/state.json"), &saved);
  ASSERT_TRUE(st.ok()) << st.message();
  ASSERT_EQ(saved.tabs.size(), 2u);
  EXPECT_EQ(saved.tabs[1].title, "From laptop \xC2\xB7 todo");
  EXPECT_EQ(saved.tabs[1].body, "milk <b>");
  EXPECT_EQ(saved.active_index, 1);
}

}  // namespace
}  // namespace jotwick::testing
