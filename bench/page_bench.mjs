// Page benchmarks in Chromium against the real service (jotwick-page-harness):
//   typing: a key press until its autosave has been answered by the service
//           (the 50 ms quiet time included), and the key's own handling time
//           on the page's thread, with a small tab and with a 10 MB tab
//           (the ratio is the figure of merit: goal at most 2x);
//   bare:   the peer: the same key in a bare <textarea> holding the same
//           text, on a page with no script of ours;
//   load:   page load until the editor shows the active tab, for workspaces
//           of 1, 10 and 100 MB (tabs of 100 KB).
// Usage: JOTWICK_PAGE_HARNESS=... node bench/page_bench.mjs [rounds]
import { stats, text } from "./measure.mjs";
import { launchBrowser, openPage, startHarness, tab, waitForTabs } from "../tests/page/harness.mjs";

const ROUNDS = Number(process.argv[2] || 15);
const MB = 1024 * 1024;


// Runs in the page: puts the caret at the end of text field `id` and records,
// for each key, the time from its keydown until the page's thread is free
// after the input handlers (window.benchHandled).
function instrumentKeys(id) {
  const ed = document.getElementById(id);
  ed.focus();
  // The bare textarea puts its cursor at the end here; the page's editor
  // gets Ctrl+End from the caller.
  if (ed.setSelectionRange) ed.setSelectionRange(ed.value.length, ed.value.length);
  window.benchKeyAt = 0;
  window.benchHandled = [];
  ed.addEventListener("keydown", () => (window.benchKeyAt = performance.now()), { capture: true });
  ed.addEventListener("input", () => {
    const t = window.benchKeyAt;
    setTimeout(() => window.benchHandled.push(performance.now() - t), 0);
  });
}

async function typing(browser, bodyBytes) {
  const h = await startHarness({ tabs: [tab("t1", "bench", text(bodyBytes))], active_index: 0, version: 1 });
  const { page, context } = await openPage(browser, h.url);
  try {
    await waitForTabs(page, 1, 60000);
    await page.waitForFunction(() => document.querySelector("#editor .cm-line")?.textContent.length > 0, null, {
      timeout: 60000,
    });
    await page.evaluate(instrumentKeys, "editor");
    await page.keyboard.press("Control+End");
    const saves = [];
    for (let i = 0; i < ROUNDS + 2; i++) {
      const wait = page.evaluate(
        () =>
          new Promise((resolve) => {
            const el = document.getElementById("status-save-text");
            const mo = new MutationObserver(() => {
              if (el.textContent.startsWith("saved ")) {
                mo.disconnect();
                resolve(performance.now() - window.benchKeyAt);
              }
            });
            mo.observe(el, { childList: true, characterData: true, subtree: true });
          }),
      );
      await page.keyboard.press("x");
      const ms = await Promise.race([
        wait,
        new Promise((_, reject) => setTimeout(() => reject(new Error("no autosave within 30 s")), 30000)),
      ]);
      if (i >= 2) saves.push(ms); // the first keys warm up the JIT and the sockets
      await page.waitForTimeout(100);
    }
    const handled = (await page.evaluate(() => window.benchHandled)).slice(2);
    return { save: stats(saves), handled: stats(handled) };
  } finally {
    await context.close();
    await h.cleanup();
  }
}

// The key's handling time in a bare textarea of the same size as ours.
async function bareTyping(browser, bodyBytes) {
  const { page, context } = await openPage(browser, "about:blank");
  try {
    await page.setContent(
      '<textarea id="e" style="position:fixed;inset:0;width:100%;height:100%;box-sizing:border-box"></textarea>',
    );
    await page.evaluate((body) => (document.getElementById("e").value = body), text(bodyBytes));
    await page.evaluate(instrumentKeys, "e");
    for (let i = 0; i < ROUNDS + 2; i++) {
      await page.keyboard.press("x");
      await page.waitForFunction((n) => window.benchHandled.length > n, i, { timeout: 60000, polling: 5 });
      await page.waitForTimeout(100);
    }
    return stats((await page.evaluate(() => window.benchHandled)).slice(2));
  } finally {
    await context.close();
  }
}

async function load(browser, tabs, bytesPerTab) {
  const seed = { tabs: [], active_index: 0, version: 1 };
  for (let i = 0; i < tabs; i++) seed.tabs.push(tab("t" + i, "tab " + (i + 1), text(bytesPerTab)));
  const h = await startHarness(seed);
  const times = [];
  try {
    for (let i = 0; i < Math.max(3, Math.floor(ROUNDS / 3)); i++) {
      const { page, context } = await openPage(browser, "about:blank");
      const t0 = Date.now();
      await page.goto(h.url);
      await page.waitForFunction(
        (n) =>
          document.querySelectorAll("#tabbar .tab:not(.tab--new)").length === n &&
          document.querySelector("#editor .cm-line")?.textContent.length > 0,
        tabs,
        { timeout: 300000, polling: 5 },
      );
      times.push(Date.now() - t0);
      await context.close();
    }
  } finally {
    await h.cleanup();
  }
  return stats(times);
}

const browser = await launchBrowser();
try {
  const small = await typing(browser, 1024);
  const big = await typing(browser, 10 * MB);
  const f = (x) => x.toFixed(1);
  console.log("BM_PageTyping (key press -> autosave answered, includes the 50 ms quiet time)");
  console.log(`  1 KB tab : p50 ${f(small.save.p50)} ms  p95 ${f(small.save.p95)} ms`);
  console.log(`  10 MB tab: p50 ${f(big.save.p50)} ms  p95 ${f(big.save.p95)} ms`);
  console.log(`  ratio p50: ${(big.save.p50 / small.save.p50).toFixed(2)}x`);
  console.log("BM_PageKeyHandling (key press -> page thread free again)");
  console.log(`  1 KB tab : p50 ${f(small.handled.p50)} ms  p95 ${f(small.handled.p95)} ms`);
  console.log(`  10 MB tab: p50 ${f(big.handled.p50)} ms  p95 ${f(big.handled.p95)} ms`);
  const bareSmall = await bareTyping(browser, 1024);
  const bareBig = await bareTyping(browser, 10 * MB);
  console.log("BM_Peer_BareTextareaKey (key press -> page thread free again, no script of ours)");
  console.log(`  1 KB : p50 ${f(bareSmall.p50)} ms  p95 ${f(bareSmall.p95)} ms`);
  console.log(`  10 MB: p50 ${f(bareBig.p50)} ms  p95 ${f(bareBig.p95)} ms`);
  console.log(`  ours / bare at 10 MB, p50: ${(big.handled.p50 / bareBig.p50).toFixed(2)}x`);
  console.log("BM_PageLoadToInteractive (navigation -> tabs drawn and active text in the editor; tabs of 100 KB)");
  for (const mb of [1, 10, 100]) {
    const l = await load(browser, mb * 10, 100 * 1024);
    console.log(`  ${mb} MB workspace: p50 ${l.p50} ms  p95 ${l.p95} ms  (n=${l.n})`);
  }
} finally {
  await browser.close();
}
