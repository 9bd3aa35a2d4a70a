// Arranging and reading, in Chromium against the real service: tab order by
// keys and by dragging, the text size, go to line, the keys overlay against
// the keyboard router, and the light and dark looks' contrast.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { describe, test } from "node:test";
import {
  contrastRatios,
  harnessMissing,
  openPage,
  openSession,
  startHarness,
  suiteBrowser,
  tab,
  waitFor,
  waitForShownTab,
  waitForTabs,
} from "./harness.mjs";

const FOUR = {
  tabs: [tab("a", "A", "alpha"), tab("b", "B", "beta"), tab("c", "C", "gamma"), tab("d", "D", "delta")],
  active_index: 1,
  version: 1,
};

// The bar as drawn: "<number><title>" per tab, and the active tab's title.
async function bar(page) {
  return page.$$eval("#tabbar .tab:not(.tab--new)", (els) => ({
    tabs: els.map((e) => e.querySelector(".tab__index").textContent + e.querySelector(".tab__title").textContent.replace("● ", "")),
    active: els.find((e) => e.classList.contains("tab--active"))?.querySelector(".tab__title").textContent.replace("● ", ""),
  }));
}

async function stateOrder(h) {
  const s = await h.readState();
  return s.tabs.map((t) => t.title).join("") + "/" + s.tabs[s.active_index].title;
}

async function waitForOrder(page, h, want) {
  const drawn = async () => {
    const b = await bar(page);
    return b.tabs.map((t) => t.slice(1)).join("") + "/" + b.active;
  };
  await waitFor(async () => (await drawn()) === want, "bar " + want);
  await waitFor(async () => (await stateOrder(h)) === want, "state file order " + want);
}

describe("arranging and reading", { skip: harnessMissing }, () => {
  const browser = suiteBrowser();

  test("tabs move by keys and by dragging; the order is saved and the active tab stays", async () => {
    const { h, page, context, consoleLines } = await openSession(browser(), FOUR);
    try {
      await page.keyboard.press("Control+Shift+PageDown");
      await waitForOrder(page, h, "ACBD/B");
      assert.deepEqual((await bar(page)).tabs, ["1A", "2C", "3B", "4D"]);
      for (const k of ["Control+Shift+PageUp", "Control+Shift+PageUp", "Control+Shift+PageUp"]) await page.keyboard.press(k);
      await waitForOrder(page, h, "BACD/B");  // it stops at the start
      assert.equal(await page.evaluate(() => document.activeElement.id), "editor");

      // A drag shows where the tab will land; letting go puts it there.
      const box = async (title) => page.locator("#tabbar .tab", { hasText: title }).first().boundingBox();
      const d = await box("D");
      const a = await box("A");
      await page.mouse.move(d.x + d.width / 2, d.y + d.height / 2);
      await page.mouse.down();
      await page.mouse.move(a.x + a.width / 2 - 10, a.y + a.height / 2, { steps: 8 });
      assert.equal(await page.$eval("#tab-drop-mark", (m) => m.hidden), false);
      const mark = await page.locator("#tab-drop-mark").boundingBox();
      assert.ok(Math.abs(mark.x - a.x) < 6, `the mark (${mark.x}) stands at A's left edge (${a.x})`);
      await page.mouse.up();
      await waitForOrder(page, h, "BDAC/B");
      assert.equal(await page.$eval("#tab-drop-mark", (m) => m.hidden), true);

      // Escape ends a drag where it began.
      const c = await box("C");
      const b = await box("B");
      await page.mouse.move(c.x + c.width / 2, c.y + c.height / 2);
      await page.mouse.down();
      await page.mouse.move(b.x + 5, b.y + b.height / 2, { steps: 8 });
      await page.keyboard.press("Escape");
      assert.equal(await page.$eval("#tab-drop-mark", (m) => m.hidden), true);
      await page.mouse.up();
      // A click on a tab still switches to it, and a short wobble is a click.
      const dd = await box("D");
      await page.mouse.click(dd.x + dd.width / 2, dd.y + dd.height / 2);
      await waitForOrder(page, h, "BDAC/D");
      assert.deepEqual((await bar(page)).tabs, ["1B", "2D", "3A", "4C"]);
      assert.deepEqual(consoleLines.filter((l) => /Jotwick:|pageerror/.test(l)), []);
    } finally {
      await context.close();
      await h.cleanup();
    }
  });

  test("the text size steps by keys and the wheel, shows in the status bar, and survives a restart", async () => {
    const h = await startHarness({ tabs: [tab("z", "z", "some text")], active_index: 0, version: 1 });
    let again = null;
    try {
      let { page, context } = await openPage(browser(), h.url);
      await waitForTabs(page, 1);
      await waitForShownTab(page);
      const size = () => page.$eval("#editor-area .cm-scroller", (e) => parseFloat(getComputedStyle(e).fontSize));
      const shown = () => page.$eval("#status-zoom", (e) => (e.hidden ? "" : e.textContent));
      const base = await size();
      assert.equal(await shown(), "");
      const steps = [
        ["Control+Equal", "110%"],
        ["Control+Shift+Equal", "125%"],
        ["Control+Minus", "110%"],
        ["Control+0", ""],
        ["Control+Minus", "90%"],
      ];
      for (const [key, want] of steps) {
        await page.keyboard.press(key);
        await page.waitForFunction((w) => {
          const e = document.getElementById("status-zoom");
          return (e.hidden ? "" : e.textContent) === w;
        }, want);
      }
      assert.equal(await size(), base * 0.9);
      // Ctrl+wheel over the editor: one step a notch.
      const ed = await page.locator("#editor-area").boundingBox();
      await page.mouse.move(ed.x + 50, ed.y + 50);
      await page.keyboard.down("Control");
      await page.mouse.wheel(0, -100);
      await page.keyboard.up("Control");
      await page.waitForFunction(() => document.getElementById("status-zoom").hidden);
      // It stops at the ends.
      for (let i = 0; i < 15; i++) await page.keyboard.press("Control+Minus");
      await page.waitForFunction(() => document.getElementById("status-zoom").textContent === "50%");
      assert.equal(await size(), base * 0.5);
      const settings = join(h.dir, "config", "jotwick", "settings.json");
      await waitFor(async () => JSON.parse(await readFile(settings, "utf8")).editor_zoom === 50, "50% kept");
      await context.close();
      assert.equal(await h.stop(), 0);

      again = await startHarness(null, { dir: h.dir });
      ({ page, context } = await openPage(browser(), again.url));
      await waitForTabs(page, 1);
      await page.waitForFunction(() => document.getElementById("status-zoom").textContent === "50%");
      assert.equal(await shown(), "50%");
      assert.equal(await size(), base * 0.5);
      // A click on the size sets it back.
      await page.click("#status-zoom");
      await page.waitForFunction(() => document.getElementById("status-zoom").hidden);
      for (let i = 0; i < 15; i++) await page.keyboard.press("Control+Equal");
      await page.waitForFunction(() => document.getElementById("status-zoom").textContent === "300%");
      await context.close();
    } finally {
      await again?.stop();
      await h.cleanup();
    }
  });

  test("go to line: in range, beyond the end, and what it cannot take", async () => {
    const body = Array.from({ length: 40 }, (_, i) => "line " + (i + 1)).join("\n");
    const { h, page, context, consoleLines } = await openSession(browser(), {
      tabs: [tab("g", "g", body)],
      active_index: 0,
      version: 1,
    });
    try {
      const go = async (typed) => {
        await page.keyboard.press("Control+i");
        await page.waitForSelector("#goto-line-input:focus");
        await page.fill("#goto-line-input", typed);
        await page.keyboard.press("Enter");
      };
      for (const [typed, want] of [
        ["30", "Ln 30, Col 1"],
        [" 7 ", "Ln 7, Col 1"],
        ["999", "Ln 40, Col 1"],
      ]) {
        await go(typed);
        await page.waitForSelector("#goto-line", { state: "hidden" });
        assert.equal(await page.textContent("#status-pos"), want, typed);
        assert.equal(await page.evaluate(() => document.activeElement.id), "editor");
      }
      // The line is scrolled into view.
      assert.ok(await page.locator(".cm-line", { hasText: /^line 40$/ }).isVisible());
      for (const [typed, why] of [
        ["abc", "“abc” is not a line number."],
        ["0", "Lines start at 1."],
        ["", "Type a line number."],
        ["-3", "“-3” is not a line number."],
      ]) {
        await go(typed);
        assert.equal(await page.textContent("#goto-line-why"), why, typed);
        assert.equal(await page.getAttribute("#goto-line-input", "aria-invalid"), "true");
        assert.equal(await page.$eval("#goto-line", (e) => e.hidden), false);
        await page.keyboard.press("Escape");
        await page.waitForSelector("#goto-line", { state: "hidden" });
        assert.equal(await page.textContent("#status-pos"), "Ln 40, Col 1", "nothing moved");
        assert.equal(await page.evaluate(() => document.activeElement.id), "editor");
      }
      assert.deepEqual(consoleLines.filter((l) => /Jotwick:|pageerror/.test(l)), []);
    } finally {
      await context.close();
      await h.cleanup();
    }
  });

  // The overlay is read as a person reads it; each key it lists is then
  // pressed, and the router must act on it, and on nothing else.
  test("the keys overlay lists exactly the keys the router acts on", async () => {
    const tabs = Array.from({ length: 12 }, (_, i) => tab("k" + i, "k" + i, "text " + i));
    const { h, page, context, consoleLines } = await openSession(browser(), { tabs, active_index: 0, version: 1 });
    try {
      await page.keyboard.press("F1");
      await page.waitForSelector("#keys-overlay:not([hidden])");
      assert.equal(await page.evaluate(() => document.activeElement.id), "keys-overlay-close");
      const rows = await page.$$eval("#keys-overlay dt", (dts) =>
        dts.map((dt) => ({ label: dt.textContent, what: dt.nextElementSibling.textContent })),
      );
      const groups = await page.$$eval("#keys-overlay h2", (hs) => hs.map((x) => x.textContent));
      assert.deepEqual(groups, ["Tabs", "Tab bar", "Find", "Files", "View", "Help"]);
      await page.keyboard.press("Escape");
      await page.waitForSelector("#keys-overlay", { state: "hidden" });
      assert.equal(await page.evaluate(() => document.activeElement.id), "editor");

      // Whether the router took a key: it is the one that prevents the
      // default of a key it acts on. Seen after the document's listeners.
      await page.evaluate(() => {
        window.__taken = [];
        window.addEventListener("keydown", (e) => window.__taken.push(e.defaultPrevented));
      });
      const taken = async (press) => {
        await page.evaluate(() => (window.__taken = []));
        await page.keyboard.press(press);
        return page.evaluate(() => window.__taken.at(-1));
      };
      // From the label to the key: "Ctrl+Shift+T" → "Control+Shift+T".
      const SPECIAL = { "Ctrl++": "Control+Shift+Equal", "Ctrl+?": "Control+Shift+Slash", "Ctrl+1…9": "Control+3" };
      const toPress = (label) =>
        SPECIAL[label] ?? label.replace("Ctrl+", "Control+").replace("→", "ArrowRight").replace("←", "ArrowLeft");
      const closeAll = async () => {
        for (let i = 0; i < 2; i++) await page.keyboard.press("Escape");
        await page.waitForFunction(() =>
          [...document.querySelectorAll("[role=dialog]")].every((d) => d.hidden || d.closest("[hidden]")),
        );
      };
      const missed = [];
      for (const { label, what } of rows) {
        // Every key is pressed with the focus on a tab, outside the editor
        // (where the editor's own find key comes first).
        await page.focus("#tabbar .tab--active");
        if (!(await taken(toPress(label)))) missed.push(label + " " + what);
        await closeAll();
      }
      assert.deepEqual(missed, []);
      assert.ok(rows.length >= 20);
      for (const other of ["Control+b", "Control+Alt+n", "Alt+1", "Control+Shift+p", "F3", "Shift+F2", "Control+Home"]) {
        await page.focus("#tabbar .tab--active");
        assert.equal(await taken(other), false, other + " is no key of the app");
      }
      // Ctrl+? opens it as well.
      await page.keyboard.press("Control+Shift+Slash");
      await page.waitForSelector("#keys-overlay:not([hidden])");
      await page.keyboard.press("Escape");
      assert.deepEqual(consoleLines.filter((l) => /Jotwick:|pageerror/.test(l)), []);
    } finally {
      await context.close();
      await h.cleanup();
    }
  });

  // Text and controls as drawn: each one's colour against the background it
  // is drawn on (the layers behind it mixed in), by the WCAG formula.
  test("light follows the desktop, dark stays as it was, and both keep text readable", async () => {
    const { h, page, context, consoleLines } = await openSession(browser(), FOUR);
    const contrasts = async () =>
      (
        await contrastRatios(page, {
          texts: {
            "editor text": [".cm-line"],
            "tab title": [".tab:not(.tab--active) .tab__title"],
            "active tab title": [".tab--active .tab__title"],
            "share button": ["#btn-share span"],
            "save status": ["#status-save-text"],
            "cursor position": ["#status-pos"],
            "tab count": ["#status-tabs"],
            "shortcut hint": [".shortcut-label"],
            "title bar name": [".titlebar__name"],
          },
        })
      ).texts;
    const look = () => page.evaluate(() => ({ bg: getComputedStyle(document.body).backgroundColor, theme: document.documentElement.dataset.theme ?? "" }));
    const tell = (scheme) => page.evaluate((s) => window.__jotwickDeliver("desktop:color-scheme", JSON.stringify(s)), scheme);
    try {
      const dark = await look();
      const darkRatios = await contrasts();
      await tell("light");
      await page.waitForFunction(() => document.documentElement.dataset.theme === "light");
      const light = await contrasts();
      assert.notEqual((await look()).bg, dark.bg);
      const low = (r) => Object.entries(r).filter(([, v]) => v < 4.5);
      assert.deepEqual(low(light), [], "light: " + JSON.stringify(light));
      // Back to no preference: exactly the dark look again.
      await tell("default");
      await page.waitForFunction(() => !document.documentElement.dataset.theme);
      assert.deepEqual(await look(), dark);
      assert.deepEqual(await contrasts(), darkRatios);
      await tell("dark");
      assert.deepEqual(await look(), dark);
      console.log("contrast, dark: " + JSON.stringify(darkRatios) + "\ncontrast, light: " + JSON.stringify(light));
      // Body text and controls meet AA in the dark look too; its muted
      // status-bar text stays as the dark look has always drawn it.
      const SECONDARY = ["cursor position", "tab count", "shortcut hint"];
      assert.deepEqual(
        low(darkRatios).filter(([name]) => !SECONDARY.includes(name)),
        [],
        "dark: " + JSON.stringify(darkRatios),
      );
      assert.deepEqual(consoleLines.filter((l) => /Jotwick:|pageerror/.test(l)), []);
    } finally {
      await context.close();
      await h.cleanup();
    }
  });
});
