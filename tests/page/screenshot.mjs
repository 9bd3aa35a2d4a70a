// Saves a screenshot of the page, drawn by Chromium from the real service with
// a small seeded workspace: node screenshot.mjs OUT.png (JOTWICK_PAGE_HARNESS set).
import { launchBrowser, openPage, startHarness, tab, waitForTabs } from "./harness.mjs";

const out = process.argv[2] || "page.png";
const h = await startHarness({
  tabs: [
    tab("a1", "groceries", "oat milk\nlemons\nbasil", { file_path: "~/lists/groceries.txt" }),
    tab("b2", "meeting notes", "Agenda\n\n1. Release dates\n2. The new logo\n3. Questions\n\nAction items:\n- send the draft to Ana\n- book the room for Thursday", { cursor_line: 8 }),
    tab("c3", "scratch", ""),
  ],
  active_index: 1,
  version: 1,
});
const browser = await launchBrowser();
try {
  const { page } = await openPage(browser, h.url, { width: 960, height: 600 });
  await waitForTabs(page, 3);
  await page.evaluate(() => document.fonts.ready);
  await page.hover("#tabbar .tab-slot:nth-child(1) > .tab");
  await page.screenshot({ path: out });
} finally {
  await browser.close();
  await h.cleanup();
}
