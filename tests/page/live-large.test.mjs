// Editing one tab together, two services of their own (own homes) with the
// page open on each in Chromium, through the local mailbox server and
// transit relay of scripts/with-test-env.sh: a large tab and a large paste.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { suiteBrowser, tab, waitFor } from "./harness.mjs";
import { GUEST_SEED, HOST_SEED, bodyOf, converged, joinLive, skipLive } from "./live_peer.mjs";
import { shareSession, shown } from "./share_peer.mjs";

describe("editing a tab together", { skip: skipLive }, () => {
  const browser = suiteBrowser();

  test("a 10 MB tab, and a 2 MB paste into it, reach the other side byte for byte", async () => {
    const line = "a line of a large tab, \u00e9\u{1F600}\r\n";
    const big = line.repeat(Math.ceil((10 * 1024 * 1024) / line.length));
    const host = await shareSession(browser(), { tabs: [tab("p1", "plan", big)], active_index: 0, version: 1 });
    const guest = await shareSession(browser(), GUEST_SEED);
    try {
      host.page.setDefaultTimeout(60000);
      guest.page.setDefaultTimeout(60000);
      await joinLive(host, guest, { timeout: 60000 });
      await waitFor(async () => (await bodyOf(guest.h, "From Maya · plan")) === big, "the guest's copy of 10 MB", 60000);
      const paste = "pasted \u2028 text\r\n".repeat(100000);
      await host.page.click("#editor");
      await host.page.keyboard.press("Control+Home");
      // As the clipboard hands it over (the input method's path is not made
      // for megabytes).
      await host.page.evaluate((text) => {
        const data = new DataTransfer();
        data.setData("text/plain", text);
        document.getElementById("editor").dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true }));
      }, paste);
      await waitFor(async () => (await bodyOf(guest.h, "From Maya · plan")) === paste + big, "the paste at the guest", 60000);
      assert.equal(await shown(guest.page, "status-live"), true, "still editing together");
    } finally {
      await host.cleanup();
      await guest.cleanup();
    }
  });

  test("a key typed while a large batch of the other side's edits is applied is answered, and the texts end equal", async () => {
    const host = await shareSession(browser(), HOST_SEED);
    const guest = await shareSession(browser(), GUEST_SEED);
    try {
      await joinLive(host, guest);
      await converged(host.page, guest.page);
      await guest.page.click("#editor");
      await guest.page.keyboard.press("Control+End");
      // The guest's editor, and how many of the host's edits it holds when
      // the key reaches it. (The view's own tile field: a test's way in.)
      await guest.page.evaluate(() => {
        const view = document.querySelector(".cm-content").cmTile.root.view;
        window.marksNow = () => view.state.doc.toString().split("#").length - 1;
        window.marksAtKey = null;
        document.addEventListener("keydown", () => (window.marksAtKey ??= window.marksNow()), true);
      });
      // One record's worth of edits, each its own transaction, made at once.
      const edits = 1000;
      await host.page.evaluate((n) => {
        const view = document.querySelector(".cm-content").cmTile.root.view;
        for (let i = 0; i < n; i++) view.dispatch({ changes: { from: 0, insert: "#" } });
      }, edits);
      await guest.page.waitForFunction(() => window.marksNow() > 0, null, { polling: 1, timeout: 30000 });
      await guest.page.keyboard.type("K");
      const { text: agreed } = await converged(host.page, guest.page, 60000);
      const atKey = await guest.page.evaluate(() => window.marksAtKey);
      console.log(`the key came when ${atKey} of ${edits} edits were in`);
      assert.ok(atKey < edits, `the key waited for the whole batch (${atKey} of ${edits})`);
      assert.ok(agreed.startsWith("#".repeat(edits)), agreed.slice(0, 20));
      assert.ok(agreed.endsWith("K"), agreed.slice(-20));
      assert.equal(agreed.split("#").length - 1, edits);
      await waitFor(
        async () => (await bodyOf(host.h, "plan")) === (await bodyOf(guest.h, "From Maya · plan")),
        "the same bytes in both state files",
        20000,
      );
    } finally {
      await host.cleanup();
      await guest.cleanup();
    }
  });
});
