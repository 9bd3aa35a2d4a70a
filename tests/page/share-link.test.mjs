// wormhole-transfer: links in the page, in Chromium against the real service:
// a link given at start-up or to the running service opens the receive panel
// ready for one Enter, never connects by itself, shows a bad link's reason,
// and waits while a share is running. Debian's wormhole CLI is the sending
// peer, through the local mailbox server of scripts/with-test-env.sh.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { activeTabIndex, editorText, suiteBrowser, tabTitles, waitFor, waitForTabs } from "./harness.mjs";
import { MAILBOX, SEED, cliSend, shareSession, shown, skip, text, waitForCode } from "./share_peer.mjs";

// A link for `code` on the local mailbox server.
const linkFor = (code) => "wormhole-transfer:" + code + "?rendezvous=" + encodeURIComponent(MAILBOX);

// Hands a link to the running service, as a later launch of the program does.
async function openLink(page, uri) {
  await page.evaluate(
    (uri) =>
      new Promise((resolve, reject) => {
        const ws = new WebSocket("ws://" + location.host + "/ws");
        ws.onopen = () => ws.send("call\n1\nOpenShareLinkForTesting\n" + JSON.stringify([uri]));
        ws.onmessage = (ev) => {
          const m = JSON.parse(ev.data);
          if (m.id !== 1) return;
          ws.close();
          if (m.ok) resolve();
          else reject(new Error(m.error));
        };
        ws.onerror = () => reject(new Error("no connection to the harness"));
      }),
    uri,
  );
}

// The receive panel as a link leaves it.
async function receivePanel(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      dialog: !$("share-modal").hidden,
      guest: !$("share-panel-guest").hidden && $("share-tab-guest").getAttribute("aria-selected") === "true",
      idle: !$("share-guest-idle").hidden,
      code: $("share-code-input").value,
      focus: document.activeElement.id,
      error: $("share-error").hidden ? "" : $("share-error").textContent,
    };
  });
}

describe("share dialog: links", { skip }, () => {
  const browser = suiteBrowser();

  test("a link given at start-up fills the receive panel, and one Enter receives", async () => {
    const sender = await cliSend(["--text", "over the link"]);
    const { page, consoleLines, cleanup } = await shareSession(browser(), SEED, { args: [linkFor(sender.code)] });
    try {
      await waitFor(() => shown(page, "share-modal"), "the dialog");
      assert.deepEqual(await receivePanel(page), {
        dialog: true,
        guest: true,
        idle: true,
        code: sender.code,
        focus: "share-code-input",
        error: "",
      });
      // Nothing connected on its own: the sender still waits for its peer.
      await new Promise((r) => setTimeout(r, 500));
      assert.equal(await shown(page, "share-guest-waiting"), false);
      assert.doesNotMatch(sender.out.stderr, /message sent/);

      await page.keyboard.press("Enter");
      await waitFor(() => shown(page, "share-guest-done"), "received", 20000);
      assert.equal(await text(page, "share-guest-done-msg"), '✅ Tab "shared note" added to your notebook!');
      await waitForTabs(page, SEED.tabs.length + 1);
      assert.equal(await activeTabIndex(page), SEED.tabs.length);
      assert.equal(await editorText(page), "over the link");
      assert.equal(await sender.wait(), 0, sender.out.stderr);

      // The link was taken: a reload does not open it again.
      await page.reload();
      await waitForTabs(page, SEED.tabs.length + 1);
      await new Promise((r) => setTimeout(r, 500));
      assert.equal(await shown(page, "share-modal"), false);
      assert.deepEqual(consoleLines.filter((l) => /Jotwick:|Content Security Policy|pageerror/.test(l)), []);
    } finally {
      sender.kill();
      await cleanup();
    }
  });

  test("links to the running page: the receive panel, a bad link's reason, a link during a share", async () => {
    const { page, cleanup } = await shareSession(browser());
    try {
      // The dialog, open on its host panel, turns to the receive panel.
      await page.click("#btn-share");
      await openLink(page, linkFor("5-frozen-lantern"));
      await waitFor(async () => (await receivePanel(page)).code === "5-frozen-lantern", "the link's code");
      assert.deepEqual(await receivePanel(page), {
        dialog: true,
        guest: true,
        idle: true,
        code: "5-frozen-lantern",
        focus: "share-code-input",
        error: "",
      });

      // A bad link opens the receive panel too, with its reason.
      const bad = [
        ["wormhole-transfer:5-frozen-lantern?role=leader", "role=leader asks this side to send, which is not supported"],
        ["wormhole-transfer:5-frozen%zzlantern", "bad percent-encoding"],
        ["wormhole-transfer:5-frozen-lantern?colour=red", 'unknown field "colour"'],
      ];
      for (const [uri, reason] of bad) {
        await page.click("#share-modal-close");
        await openLink(page, uri);
        await waitFor(() => shown(page, "share-error"), uri);
        assert.deepEqual(await receivePanel(page), {
          dialog: true,
          guest: true,
          idle: true,
          code: "",
          focus: "share-code-input",
          error: "⚠ share: link: " + reason,
        }, uri);
      }

      // An open file dialog gives way to a link.
      await page.click("#share-modal-close");
      await page.keyboard.press("Control+o");
      await waitFor(() => shown(page, "open-modal"), "the open dialog");
      await openLink(page, linkFor("6-open-door"));
      await waitFor(async () => (await receivePanel(page)).code === "6-open-door", "the link over the open dialog");
      assert.equal(await shown(page, "open-modal"), false);
      assert.equal(await page.evaluate(() => document.activeElement.id), "share-code-input");

      // A link while a share runs leaves the share alone and opens once the
      // share has ended.
      await page.click("#share-tab-host");
      await page.click("#btn-generate-code");
      const code = await waitForCode(page);
      await openLink(page, linkFor("8-quiet-harbor"));
      await waitFor(() => shown(page, "share-error"), "the waiting link's note");
      assert.equal(await text(page, "share-error"), "⚠ The link for 8-quiet-harbor opens once this share has ended.");
      assert.equal(await shown(page, "share-host-active"), true);
      assert.equal(await text(page, "share-code-value"), code);
      await page.click("#btn-cancel-share");
      assert.deepEqual(await receivePanel(page), {
        dialog: true,
        guest: true,
        idle: true,
        code: "8-quiet-harbor",
        focus: "share-code-input",
        error: "",
      });
      assert.equal((await tabTitles(page)).length, SEED.tabs.length, "no tab was received");
    } finally {
      await cleanup();
    }
  });
});
