// The notice that the previous workspace could not be read, in Chromium
// against the real service over a real state folder.
import assert from "node:assert/strict";
import { readdir, readFile } from "node:fs/promises";
import { dirname, join } from "node:path";
import { describe, test } from "node:test";
import {
  harnessMissing,
  openPage,
  startHarness,
  suiteBrowser,
  tabTitles,
  waitForAnswers,
  waitForTabs,
} from "./harness.mjs";

describe("recovered-workspace notice", { skip: harnessMissing }, () => {
  const browser = suiteBrowser();

  const noticeShown = (page) => page.evaluate(() => !document.getElementById("startup-notice").hidden);
  // The page shows the notice, if any, as the service's answer comes.
  const noticeAnswered = (page) => waitForAnswers(page, "TakeStartupNotice");

  test("an unreadable state file is announced once, with where it was kept", async () => {
    const broken = '{"tabs": [{"id": "a", "title": "my notes", "body": "half a fi';
    const first = await startHarness(broken);
    try {
      let { page, context } = await openPage(browser(), first.url, { watch: true });
      await waitForTabs(page, 1);
      await page.waitForSelector("#startup-notice:not([hidden])");
      assert.equal(await page.getAttribute("#startup-notice", "role"), "alert");
      const msg = await page.textContent("#startup-notice-msg");
      assert.match(msg, /previous workspace could not be read/);
      const kept = await page.textContent("#startup-notice-path");
      const folder = dirname(first.stateFile);
      const names = (await readdir(folder)).filter((n) => n.startsWith("state.json.corrupt-"));
      assert.deepEqual([kept], names.map((n) => join(folder, n)));
      assert.equal(await readFile(kept, "utf8"), broken);
      // The keyboard dismisses it, and the editor has the focus again.
      await page.keyboard.press("Escape");
      assert.equal(await noticeShown(page), false);
      assert.ok(await page.evaluate(() => document.getElementById("editor").contains(document.activeElement)));
      // A reload in the same run does not bring it back.
      await page.reload();
      await waitForTabs(page, 1);
      await noticeAnswered(page);
      assert.equal(await noticeShown(page), false);
      await context.close();

      assert.equal(await first.stop(), 0);
      const again = await startHarness(null, { dir: first.dir });
      try {
        ({ page, context } = await openPage(browser(), again.url, { watch: true }));
        await waitForTabs(page, 1);
        assert.deepEqual(await tabTitles(page), ["scratch"]);
        await noticeAnswered(page);
        assert.equal(await noticeShown(page), false);
        await context.close();
      } finally {
        await again.stop();
      }
      // The kept copy is still there, untouched.
      assert.equal(await readFile(kept, "utf8"), broken);
    } finally {
      await first.cleanup();
    }
  });

  test("the close button dismisses it; a good state file shows none", async () => {
    const h = await startHarness("not json at all");
    try {
      const { page, context } = await openPage(browser(), h.url);
      await page.waitForSelector("#startup-notice:not([hidden])");
      await page.click("#startup-notice-close");
      assert.equal(await noticeShown(page), false);
      await context.close();
    } finally {
      await h.cleanup();
    }
    const good = await startHarness({ tabs: [{ id: "a", title: "a", body: "x", cursor_line: 0 }], active_index: 0, version: 1 });
    try {
      const { page, context } = await openPage(browser(), good.url, { watch: true });
      await waitForTabs(page, 1);
      await noticeAnswered(page);
      assert.equal(await noticeShown(page), false);
      await context.close();
    } finally {
      await good.cleanup();
    }
  });
});
