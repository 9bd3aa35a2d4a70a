// wormhole-transfer: links in the page, in Chromium against the real service:
// a link given at start-up or to the running service opens the receive panel
// ready for one Enter, never connects by itself, shows a bad link's reason;
// a link that comes while the user is busy (typing, a dialog) waits in a
// banner, and one that names another server shows it and takes a click. Debian's wormhole CLI is the sending
// peer, through the local mailbox server of scripts/with-test-env.sh.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import {
  activeTabIndex,
  callCount,
  editorText,
  harnessCall,
  suiteBrowser,
  tabTitles,
  waitFor,
  waitForAnswers,
  waitForTabs,
} from "./harness.mjs";
import { MAILBOX, RECEIVES, SEED, cliSend, shareSession, shown, skip, text, waitForCode } from "./share_peer.mjs";

// A link for `code` on the local mailbox server, the one the service is set
// to (a link names a server without the "/v1" endpoint).
const linkFor = (code) =>
  "wormhole-transfer:" + code + "?rendezvous=" + encodeURIComponent(MAILBOX.replace(/\/v1$/, ""));

// Hands a link to the running service, as a later launch of the program does.
function openLink(page, uri) {
  return harnessCall(page, "OpenShareLinkForTesting", [uri]);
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
      via: $("share-link-via").hidden ? "" : $("share-link-via").textContent,
    };
  });
}

// The banner a link waits in, and the code it names ("" when hidden).
async function banner(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return $("link-banner").hidden ? "" : $("link-banner-code").textContent;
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
        via: "",
      });
      // Nothing connected on its own: once the page has taken the link in,
      // no receive was asked for, and the sender still waits for its peer.
      await waitForAnswers(page, "TakeShareLink");
      assert.equal(await callCount(page, RECEIVES), 0);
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
      await waitForAnswers(page, "TakeShareLink");
      assert.equal(await shown(page, "share-modal"), false);
      assert.deepEqual(consoleLines.filter((l) => /Jotwick:|Content Security Policy|pageerror/.test(l)), []);
    } finally {
      sender.kill();
      await cleanup();
    }
  });

  test("links to the running page: at once when idle, a banner when busy, a bad link's reason, a link during a share", async () => {
    const { page, cleanup } = await shareSession(browser());
    try {
      // Idle: the receive panel opens at once.
      await openLink(page, linkFor("5-frozen-lantern"));
      await waitFor(async () => (await receivePanel(page)).code === "5-frozen-lantern", "the link's code");
      assert.deepEqual(await receivePanel(page), {
        dialog: true,
        guest: true,
        idle: true,
        code: "5-frozen-lantern",
        focus: "share-code-input",
        error: "",
        via: "",
      });

      // A bad link opens the receive panel too, with its reason.
      const bad = [
        ["wormhole-transfer:5-frozen-lantern?role=leader", "role=leader asks this side to send, which is not supported"],
        ["wormhole-transfer:5-frozen%zzlantern", "bad percent-encoding"],
        ["wormhole-transfer:5-frozen-lantern?colour=red", 'unknown field "colour"'],
        // What the link wrote is cleaned: no escape sequence, no bidi override.
        ["wormhole-transfer:5-frozen-lantern?%1B%5B2J%E2%80%AEevil=1", 'unknown field "[2Jevil"'],
      ];
      for (const [uri, reason] of bad) {
        await page.click("#share-modal-close");
        await openLink(page, uri);
        // The error of the link before stays in the closed dialog: wait for
        // the dialog to open again with this link's reason.
        await waitFor(async () => {
          const panel = await receivePanel(page);
          return panel.dialog && panel.error.endsWith(reason);
        }, uri);
        assert.deepEqual(await receivePanel(page), {
          dialog: true,
          guest: true,
          idle: true,
          code: "",
          focus: "share-code-input",
          error: "⚠ share: link: " + reason,
          via: "",
        }, uri);
      }
      await page.click("#share-modal-close");

      // Typing in the editor: the link waits in a banner; the editor keeps
      // the keyboard and every key. Enter on the banner opens it.
      await page.click(".cm-content");
      await page.keyboard.type("abc");
      await openLink(page, linkFor("6-open-door"));
      await waitFor(async () => (await banner(page)) === "6-open-door", "the banner");
      await page.keyboard.type("def");
      assert.equal(await shown(page, "share-modal"), false);
      assert.equal(await page.evaluate(() => document.activeElement.classList.contains("cm-content")), true);
      assert.match(await editorText(page), /abcdef/);
      await page.focus("#link-banner-open");
      await page.keyboard.press("Enter");
      await waitFor(async () => (await receivePanel(page)).code === "6-open-door", "the banner's link");
      assert.equal(await banner(page), "");
      assert.equal(await page.evaluate(() => document.activeElement.id), "share-code-input");
      await page.click("#share-modal-close");

      // A file dialog stays as it is; a click on the banner then opens the link.
      await page.keyboard.press("Control+o");
      await waitFor(() => shown(page, "open-modal"), "the open dialog");
      await page.fill("#open-path-input", "/tmp/half-typed");
      await openLink(page, linkFor("7-open-door"));
      await waitFor(async () => (await banner(page)) === "7-open-door", "the banner over the dialog");
      assert.equal(await shown(page, "open-modal"), true);
      assert.equal(await page.evaluate(() => document.activeElement.id), "open-path-input");
      assert.equal(await page.inputValue("#open-path-input"), "/tmp/half-typed");
      await page.click("#link-banner-open");
      await waitFor(async () => (await receivePanel(page)).code === "7-open-door", "the link over the dialog");
      assert.equal(await shown(page, "open-modal"), false);

      // A link while a share runs leaves the share alone: it waits in the
      // banner, and once asked for, opens when the share has ended.
      await page.click("#share-tab-host");
      await page.click("#btn-generate-code");
      const code = await waitForCode(page);
      await openLink(page, linkFor("8-quiet-harbor"));
      await waitFor(async () => (await banner(page)) === "8-quiet-harbor", "the banner during a share");
      await page.click("#link-banner-open");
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
        via: "",
      });
      assert.equal((await tabTitles(page)).length, SEED.tabs.length, "no tab was received");
    } finally {
      await cleanup();
    }
  });

  test("a link that names another server shows it, and only Connect goes there", async () => {
    const { page, cleanup } = await shareSession(browser());
    try {
      // Nothing listens on the discard port: a receive there fails at once,
      // which shows where it went.
      await openLink(page, "wormhole-transfer:9-quiet-harbor?rendezvous=ws%3A%2F%2F127.0.0.1%3A9");
      await waitFor(async () => (await receivePanel(page)).code === "9-quiet-harbor", "the link's code");
      assert.deepEqual(await receivePanel(page), {
        dialog: true,
        guest: true,
        idle: true,
        code: "9-quiet-harbor",
        focus: "share-code-input",
        error: "",
        via: "via 127.0.0.1:9, named by the link — ⚠ not encrypted (ws://)",
      });
      await page.keyboard.press("Enter");
      assert.equal(await shown(page, "share-guest-waiting"), false, "Enter connected");
      assert.equal(await shown(page, "share-error"), false);

      // Connect does go there; its receive is the only one asked for.
      await page.click("#btn-receive-code");
      await waitFor(() => shown(page, "share-error"), "the receive's error", 20000);
      assert.equal(await callCount(page, RECEIVES), 1, "Enter connected");
      assert.match(await text(page, "share-error"), /^⚠ share: receive handshake: cannot reach server: /);
      assert.equal((await tabTitles(page)).length, SEED.tabs.length, "no tab was received");
    } finally {
      await cleanup();
    }
  });
});
