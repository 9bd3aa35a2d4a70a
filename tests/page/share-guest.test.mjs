// The share dialog's guest side in Chromium against the real service, with
// Debian's wormhole CLI as the sending peer, through the local mailbox
// server of scripts/with-test-env.sh.
import assert from "node:assert/strict";
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, test } from "node:test";
import {
  activeTabIndex,
  editorText,
  suiteBrowser,
  tabTitles,
  waitFor,
  waitForTabs,
} from "./harness.mjs";
import { SEED, cli, cliSend, shareSession, shown, skip, text, waitForCode } from "./share_peer.mjs";

describe("share dialog: receiving", { skip }, () => {
  const browser = suiteBrowser();

  const session = (seed) => shareSession(browser(), seed);
  test("receives a peer's texts as new tabs, shown as text only", async () => {
    const { page, consoleLines, cleanup } = await session();
    const peers = [];
    try {
      await page.click("#btn-share");
      await page.click("#share-tab-guest");
      assert.equal(await shown(page, "share-panel-guest"), true);
      assert.equal(await shown(page, "share-panel-host"), false);
      assert.equal(await page.getAttribute("#share-tab-guest", "aria-selected"), "true");

      const rows = [
        { sent: "hello", title: "shared note", body: "hello" },
        {
          sent: '{"TAB_TITLE":"<b>bold</b>","body":"<img src=x onerror=alert(1)>","sender_label":"Zoë"}',
          title: "From Zoë · <b>bold</b>",
          body: "<img src=x onerror=alert(1)>",
        },
      ];
      // The senders start together: each CLI takes seconds to come up.
      const senders = rows.map((r) => cliSend(["--text", r.sent]));
      for (const sp of senders) sp.then((sender) => peers.push(sender), () => {});
      let count = SEED.tabs.length;
      for (const [i, r] of rows.entries()) {
        const sender = await senders[i];
        // Opening again resets the guest panel to its idle section.
        if (!(await shown(page, "share-modal"))) await page.click("#btn-share");
        assert.equal(await shown(page, "share-panel-guest"), true, "reopens on the guest panel");
        await page.fill("#share-code-input", "  " + sender.code + " ");
        await page.press("#share-code-input", "Enter");
        assert.equal(await shown(page, "share-guest-idle"), false);
        await waitFor(() => shown(page, "share-guest-done"), "received", 20000);
        assert.equal(await text(page, "share-guest-done-msg"), `✅ Tab "${r.title}" added to your notebook!`);
        count += 1;
        await waitForTabs(page, count);
        assert.equal((await tabTitles(page)).at(-1), "● " + r.title); // unsaved: no file yet
        assert.equal(await activeTabIndex(page), count - 1);
        assert.equal(await editorText(page), r.body);
        assert.equal(await sender.wait(), 0, sender.out.stderr);
        await waitFor(async () => !(await shown(page, "share-modal")), "automatic close", 6000);
      }
      assert.equal(await page.$$eval("#share-modal b, #share-modal img, #tabbar b, #tabbar img", (els) => els.length), 0);
      assert.deepEqual(consoleLines.filter((l) => /Jotwick:|Content Security Policy|pageerror/.test(l)), []);
    } finally {
      for (const p of peers) p.kill();
      await cleanup();
    }
  });

  test("shows errors: an empty code, a file offered, a wrong word", async () => {
    const { page, cleanup } = await session();
    const peers = [];
    const dir = await mkdtemp(join(tmpdir(), "jotwick-share-"));
    try {
      await page.click("#btn-share");
      await page.click("#share-tab-guest");
      await page.fill("#share-code-input", "   ");
      await page.click("#btn-receive-code");
      assert.equal(await shown(page, "share-error"), true);
      assert.equal(await text(page, "share-error"), "⚠ Please enter a share code.");
      assert.equal(await shown(page, "share-guest-idle"), true);

      await writeFile(join(dir, "note.txt"), "a file");
      const [file, secret] = await Promise.all([cliSend([join(dir, "note.txt")]), cliSend(["--text", "secret"])]);
      peers.push(file, secret);
      const wrong = secret.code.replace(/-[a-z]+$/, (w) => (w === "-aardvark" ? "-absurd" : "-aardvark"));
      const rows = [
        { code: file.code, error: "⚠ share: peer sent a file, not text — wrong tool?" },
        { code: wrong, error: "⚠ share: receive handshake: decrypt message failed" },
      ];
      for (const r of rows) {
        await page.fill("#share-code-input", r.code);
        // Read in the same turn as the click: a quick failure may already be
        // on screen by the time a separate look arrives.
        const onClick = await page.evaluate(() => {
          document.getElementById("btn-receive-code").click();
          const visible = (id) => !document.getElementById(id).hidden;
          return { error: visible("share-error"), waiting: visible("share-guest-waiting") };
        });
        assert.deepEqual(onClick, { error: false, waiting: true }, "the old error hides while connecting");
        await waitFor(() => shown(page, "share-error"), r.code + " error", 20000);
        assert.equal(await text(page, "share-error"), r.error);
        assert.equal(await shown(page, "share-guest-idle"), true);
        assert.equal(await shown(page, "share-guest-waiting"), false);
        assert.equal(await page.inputValue("#share-code-input"), "");
      }
      assert.notEqual(await file.wait(), 0);
      assert.notEqual(await secret.wait(), 0);
      await waitForTabs(page, SEED.tabs.length);
    } finally {
      for (const p of peers) p.kill();
      await cleanup();
      await rm(dir, { recursive: true, force: true });
    }
  });

  // A received tab that arrives while the user types: the keys typed into
  // the active tab just before must stay in it, none may be lost, and the
  // save indicator must come to rest at "saved" (an autosave still pending
  // for the old tab used to leave it at "saving…").
  test("keys typed as a received tab arrives are kept", async () => {
    const { h, page, cleanup } = await session();
    let sender;
    try {
      sender = await cliSend(["--text", "from the peer"]);
      await page.focus("#editor");
      // The receive starts without the dialog, so the editor keeps the keys.
      await page.evaluate((code) => window.jotwick.App.ShareReceive(code), sender.code);
      // Keys every few ms, so the tab arrives less than the autosave's 50 ms
      // after one of them.
      let typed = "";
      const alphabet = "abcdefghijklmnopqrstuvwxyz";
      const deadline = Date.now() + 20000;
      while (Date.now() < deadline && (await tabTitles(page)).length === SEED.tabs.length) {
        const c = alphabet[typed.length % alphabet.length];
        await page.keyboard.type(c);
        typed += c;
      }
      await waitForTabs(page, SEED.tabs.length + 1);
      assert.equal(await sender.wait(), 0, sender.out.stderr);
      await waitFor(() => page.$eval("#status-save-text", (e) => e.textContent.startsWith("saved")), "saved");
      await h.stop();

      // The active tab's cursor was at its start: the keys went in front of
      // its text until the received tab took the editor, then in front of
      // that one's.
      const state = await h.readState();
      assert.equal(state.tabs.length, SEED.tabs.length + 1);
      assert.equal(state.active_index, SEED.tabs.length);
      const before = state.tabs[1].body;
      const after = state.tabs[2].body;
      assert.ok(before.endsWith("milk") && after.endsWith("from the peer"), JSON.stringify(state.tabs));
      const inOld = before.slice(0, -"milk".length);
      const inNew = after.slice(0, -"from the peer".length);
      assert.ok(inOld.length > 0, "no key reached the old tab");
      assert.equal(inOld + inNew, typed);
    } finally {
      sender?.kill();
      await cleanup();
    }
  });
});
