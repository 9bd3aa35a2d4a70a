// Sharing in the real window (GTK and WebKit under Xvfb) with Debian's
// wormhole CLI as the peer, through the local mailbox server: a tab received
// through the page's Connect, the shell's bridge and the service, and into
// the state file at quit; and a share whose QR code, read off a screenshot of
// the screen, gives the link a phone would open.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "core/state_json.h"
#include "tests/share/share_env.h"
#include "tests/shell/desktop_fixture.h"
#include "tests/util/temp_dir.h"
#include "tests/util/wait.h"
#include "wormhole/transfer_uri.h"

namespace jotwick::testing {
namespace {

// Each test has its own home, session bus and display: the QR code is read
// off a screenshot of the whole screen, where nothing else may stand.
class ShareWindowTest : public shell_test::DesktopTest {
 protected:
  ShareWindowTest() : DesktopTest("jotwick-share-window") {}
  void SetUp() override {
    if (!HaveLocalMailbox()) GTEST_SKIP() << "JOTWICK_TEST_MAILBOX_URL not set";
    if (!HaveCli()) GTEST_SKIP() << "Debian magic-wormhole CLI not installed";
    DesktopTest::SetUp();
  }
  void TearDown() override {
    host_.reset();
    DesktopTest::TearDown();
  }

  // The test host with the product's window, running `script` in the page.
  shell_test::ChildProcess& StartHost(const std::string& script) {
    const std::string path = dir_ + "/probe.js";
    shell_test::WriteFile(path, script);
    host_ = std::make_unique<shell_test::ChildProcess>(
        std::vector<std::string>{SHELL_PROBE_HOST, path},
        Env(), dir_, "host");
    EXPECT_TRUE(host_->started());
    return *host_;
  }
  // What the probe script returned, once the host has quit.
  std::string ProbeResult() {
    EXPECT_EQ(host_->Wait(std::chrono::seconds(90)), 0) << host_->Stderr();
    const std::string out = host_->Stdout();
    return shell_test::ProbeResultIn(out).value_or("(no probe result) " + out + host_->Stderr());
  }

  std::unique_ptr<shell_test::ChildProcess> host_;
};

// Waits until the page shows its workspace and listens for events.
constexpr char kWaitForPage[] = R"js(
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const deadline = Date.now() + 60000;
  const $ = (id) => document.getElementById(id);
  while (Date.now() < deadline &&
         !(window.jotwick && window.jotwick.runtime &&
           document.querySelectorAll("#tabbar .tab:not(.tab--new)").length > 0)) {
    await sleep(20);
  }
  await sleep(300);  // the dialog subscribes to its events on a 100 ms poll
)js";

constexpr char kReceiveScript[] = R"js(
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

TEST_F(ShareWindowTest, TheWindowReceivesATabFromTheCli) {
  auto [sender, code] = CliSend({"--text", R"({"tab_title":"todo","body":"milk <b>","sender_label":"laptop"})"});
  ASSERT_FALSE(code.empty()) << sender->Stderr();
  std::string script = std::string(kWaitForPage) + kReceiveScript;
  script.replace(script.find("CODE"), 4, code);
  StartHost(script);
  EXPECT_EQ(ProbeResult(),
            R"({"message":"✅ Tab \"From laptop · todo\" added to your notebook!","error":"",)"
            R"("titles":["scratch","● From laptop · todo"],"editor":"milk <b>"})");
  EXPECT_EQ(sender->Wait(30s), 0) << sender->Stderr();

  core::State saved;
  Status st = core::DecodeState(wormhole_test::ReadFile(home_ + "/.config/jotwick/state.json"), &saved);
  ASSERT_TRUE(st.ok()) << st.message();
  ASSERT_EQ(saved.tabs.size(), 2u);
  EXPECT_EQ(saved.tabs[1].title, "From laptop \xC2\xB7 todo");
  EXPECT_EQ(saved.tabs[1].body, "milk <b>");
  EXPECT_EQ(saved.active_index, 1);
}

// Shares the first tab and waits until the peer has it.
constexpr char kShareScript[] = R"js(
  $("btn-share").click();
  $("btn-generate-code").click();
  while (Date.now() < deadline && $("share-host-done").hidden && $("share-error").hidden) {
    await sleep(50);
  }
  // Whether the dialog's emoji draw in colour with the page's fonts: a font
  // without them draws an empty box in one colour, like a letter or a drawn
  // box (the last two, which must not count).
  const inColour = (e) => {
    const c = document.createElement("canvas");
    c.width = c.height = 40;
    const ctx = c.getContext("2d");
    ctx.font = "32px " + getComputedStyle($("share-tab-host")).fontFamily;
    ctx.fillText(e, 2, 34);
    const px = ctx.getImageData(0, 0, 40, 40).data;
    for (let i = 0; i < px.length; i += 4) {
      const [r, g, b, a] = px.slice(i, i + 4);
      if (a > 0 && Math.max(r, g, b) - Math.min(r, g, b) > 60) return true;
    }
    return false;
  };
  return JSON.stringify({
    emoji: ["📤", "📥", "⏳", "✅", "A", "\u25A1"].filter(inColour).join(""),
    qr: $("share-qr-code").getAttribute("aria-label"),
    done: !$("share-host-done").hidden,
    error: $("share-error").textContent,
  });
)js";

// The QR code as the screen shows it: a screenshot decoded by zbarimg gives
// the link for the shown code on our relay, and a peer that receives with
// the code from that link gets the tab. The dialog's emoji draw in colour.
TEST_F(ShareWindowTest, TheQrCodeOnScreenGivesTheLinkOfTheShare) {
  shell_test::ChildProcess& host = StartHost(std::string(kWaitForPage) + kShareScript);
  ASSERT_NE(shell_test::FindWindow(host.pid(), std::chrono::seconds(60)), 0u) << host.Stderr();

  const std::string shot = dir_ + "/screen.png";
  std::string uri;
  WaitUntil(
      [&] {
        uri = shell_test::Capture("import -window root " + shot + " 2>/dev/null && zbarimg --raw -q " +
                                  shot + " 2>/dev/null");
        while (!uri.empty() && (uri.back() == '\n' || uri.back() == '\r')) uri.pop_back();
        return !uri.empty();
      },
      60s, 300ms);
  ASSERT_FALSE(uri.empty()) << "no QR code on screen; host: " << host.Stderr();
  wormhole::Result<wormhole::TransferLink> link = wormhole::ParseTransferUri(uri);
  ASSERT_TRUE(link.ok()) << uri << ": " << link.error().text();
  EXPECT_EQ(uri, wormhole::FormatTransferUri(link->code, wormhole_test::MailboxUrl()));
  EXPECT_EQ(link->relay_url, wormhole_test::MailboxUrl());

  auto receiver = Cli({"receive", link->code});
  EXPECT_EQ(receiver->Wait(30s), 0) << receiver->Stderr();
  EXPECT_EQ(receiver->Stdout(), "{\"tab_title\":\"scratch\",\"body\":\"\",\"version\":1}\n");
  EXPECT_EQ(ProbeResult(),
            R"({"emoji":"📤📥⏳✅","qr":"QR code of the share code )" + link->code +
                R"(","done":true,"error":""})");
}

}  // namespace
}  // namespace jotwick::testing
