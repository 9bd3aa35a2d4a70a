// Quitting while the disk refuses the service's writes, in Chromium against
// the real service: the status bar says why, a quit keeps the window with
// the reason and Retry / Quit Anyway, and the service's retries bring the
// status back once the disk takes writes again. The fault is the kernel's:
// the harness sets its own file-size limit to 0, so every write that would
// grow a file fails with EFBIG.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { harnessCall, harnessMissing, openSession, suiteBrowser, tab, waitFor, waitForShownTab } from "./harness.mjs";

const SEED = {
  tabs: [tab("1734262800123456789", "notes", "first line\n")],
  active_index: 0,
  version: 1,
};

// Makes the harness's writes fail, or work again.
function setWriteFault(page, on) {
  return harnessCall(page, "SetWriteFaultForTesting", [on]);
}

const saveText = (page) => page.textContent("#status-save-text");
const dialogShown = (page) => page.evaluate(() => !document.getElementById("quit-modal").hidden);

// Types into the editor while writes fail, and waits for the status bar to
// say so; then quits by the close button and waits for the dialog.
async function typeAndQuitWhileWritesFail(page) {
  await setWriteFault(page, true);
  await page.click("#editor");
  await page.keyboard.press("Control+End");
  await page.keyboard.type("typed on a full disk");
  await waitFor(async () => (await saveText(page)).startsWith("Not saved: "), "the status bar's notice");
  assert.match(await saveText(page), /file too large/);
  assert.match(await page.getAttribute("#status-save", "class"), /status-indicator--error/);
  await page.click("#btn-close");
  await page.waitForSelector("#quit-modal:not([hidden])");
}

describe("a quit while writes fail", { skip: harnessMissing }, () => {
  const browser = suiteBrowser();

  test("keeps the window with the reason; the status recovers; Retry then writes and quits", async () => {
    const { h, page, context } = await openSession(browser(), SEED);
    try {
      await typeAndQuitWhileWritesFail(page);
      // The reason, the focus on Retry, the rest of the page out of reach.
      assert.match(await page.textContent("#quit-modal-reason"), /^write .*state\.json.*: file too large$/);
      assert.equal(await page.evaluate(() => document.activeElement.id), "quit-modal-retry");
      assert.ok(await page.evaluate(() => document.getElementById("editor").closest("[inert]") !== null));
      assert.deepEqual(
        await page.$$eval("#quit-modal button", (bs) => bs.map((b) => b.textContent)),
        ["Quit Anyway", "Retry"],
      );
      assert.equal(await page.getAttribute("#quit-modal", "aria-modal"), "true");
      assert.ok(!h.lines.includes("stopped"));
      assert.equal((await h.readState()).tabs[0].body, "first line\n");

      // The service goes on trying by itself: once the disk takes writes,
      // the status bar says "saved" again, and the dialog still waits.
      await setWriteFault(page, false);
      await waitFor(async () => (await saveText(page)).startsWith("saved"), "the status bar's recovery", 15000);
      assert.equal((await h.readState()).tabs[0].body, "first line\ntyped on a full disk");
      assert.ok(await dialogShown(page));

      // Retry, from the keyboard: the quit goes through.
      await page.keyboard.press("Enter");
      assert.equal(await h.exited, 0);
      assert.ok(h.lines.includes("stopped"));
      assert.equal((await h.readState()).tabs[0].body, "first line\ntyped on a full disk");
    } finally {
      await context.close();
      await h.cleanup();
    }
  });

  test("Retry while writes still fail shows the dialog again; Quit Anyway quits and the disk keeps the last good write", async () => {
    const { h, page, context } = await openSession(browser(), SEED);
    try {
      await typeAndQuitWhileWritesFail(page);
      await page.click("#quit-modal-retry");
      await waitFor(() => h.lines.filter((l) => l === "runtime quit").length === 2, "the second quit");
      await page.waitForSelector("#quit-modal:not([hidden])");
      assert.ok(!h.lines.includes("stopped"));
      // Escape stays, with the notice in the status bar.
      await page.keyboard.press("Escape");
      assert.equal(await dialogShown(page), false);
      assert.ok(await page.evaluate(() => document.getElementById("editor").contains(document.activeElement)));
      assert.match(await saveText(page), /^Not saved: /);
      // A page loaded again while writes still fail was not there to hear
      // it: it asks, and says so too.
      await page.reload();
      await waitForShownTab(page);
      await waitFor(async () => (await saveText(page)).startsWith("Not saved: "), "the reloaded page's notice");
      assert.match(await saveText(page), /file too large/);

      await page.click("#btn-close");
      await page.waitForSelector("#quit-modal:not([hidden])");
      await page.keyboard.press("Tab");  // round the dialog's two buttons
      assert.equal(await page.evaluate(() => document.activeElement.id), "quit-modal-anyway");
      await page.keyboard.press("Enter");
      assert.equal(await h.exited, 0);
      assert.ok(h.lines.includes("runtime quit-anyway") && h.lines.includes("stopped"));
      assert.equal((await h.readState()).tabs[0].body, "first line\n");
    } finally {
      await context.close();
      await h.cleanup();
    }
  });
});
