// The editor in Chromium against the real service: exact text from state file
// to saved file, autosave during long bursts, find and replace, undo kept per
// tab, start-up typing, and the editor's accessible names.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { describe, test } from "node:test";
import {
  callCount,
  callTimes,
  harnessMissing,
  insertOnPage,
  openSession,
  SAVES,
  startHarness,
  suiteBrowser,
  tab,
  waitFor,
  waitForAnswers,
  waitForEditorText,
  waitForShownTab,
  waitForTabs,
} from "./harness.mjs";

// Texts that a careless editor rewrites: line ends other than LF, characters
// that look like line breaks, control characters, surrogate pairs, one very
// long line, a leading line feed.
const AWKWARD = [
  ["CRLF line ends", "one\r\ntwo\r\nthree\r\n"],
  ["lone carriage returns", "a\rb\r\rc"],
  ["mixed line ends", "a\r\nb\nc\rd\n\r"],
  ["line and paragraph separators", "x\u2028y\u2029z"],
  ["NUL and other controls", "nul\u0000here\u0007\u001b[0m"],
  ["tab characters", "\tindented\t\ttabs\t"],
  ["astral characters", "😀 𝄞 𠀀\n🎉 end"],
  ["a 300 000-character line", "w".repeat(300000) + "\nlast"],
  ["a leading line feed", "\nstarts after a line feed"],
];

describe("editor", { skip: harnessMissing }, () => {
  const browser = suiteBrowser();

  const session = (seed, timeout) => openSession(browser(), seed, { timeout });

  test("awkward texts survive load, an edit elsewhere, the state file and Ctrl+S byte for byte", async () => {
    const seed = {
      tabs: AWKWARD.map(([name, body], i) => tab("t" + i, name.slice(0, 20), body, { file_path: `~/case${i}.txt` })),
      active_index: 0,
      version: 1,
    };
    const { h, page, context, consoleLines } = await session(seed);
    try {
      for (let i = 0; i < AWKWARD.length; i++) {
        const [name, body] = AWKWARD[i];
        if (i > 0) {
          await page.click(`#tab-t${i}`);
          await page.waitForFunction((n) => document.querySelectorAll(".tab")[n].classList.contains("tab--active"), i);
          await waitForShownTab(page);
        }
        await page.focus("#editor");
        await page.keyboard.press("Control+Home");
        await page.keyboard.type("X");
        const want = "X" + body;
        await waitFor(async () => (await h.readState()).tabs[i].body === want, `${name}: the edit in the state file`);
        await page.keyboard.press("Control+s");
        const file = join(h.home, `case${i}.txt`);
        const bytes = await waitFor(async () => {
          const b = await readFile(file).catch(() => null);
          return b && b.length > 0 && b;
        }, `${name}: the saved file`);
        assert.ok(bytes.equals(Buffer.from(want, "utf8")), `${name}: the file's bytes differ`);
        // The save clears the tab's unsaved-file flag in the state file too.
        await waitFor(async () => {
          const t = (await h.readState()).tabs[i];
          return t.body === want && t.file_is_dirty === undefined;
        }, `${name}: the clean state`);
      }
      assert.deepEqual(consoleLines.filter((l) => /Jotwick:|pageerror/.test(l)), []);
    } finally {
      await context.close();
      await h.cleanup();
    }
  });

  test("special characters are drawn visibly; the cursor line counts line feeds only", async () => {
    const body = "a\r\nb\rc\u2028d\ne";
    const { h, page, context } = await session({
      tabs: [tab("s1", "marks", body, { cursor_line: 1 })],
      active_index: 0,
      version: 1,
    });
    try {
      // One line element per line feed; the others are marks inside lines.
      assert.equal(await page.locator("#editor .cm-line").count(), 3);
      assert.equal(await page.locator("#editor .cm-specialChar").count(), 3);
      assert.equal(await page.textContent("#status-pos"), "Ln 2, Col 1");
      await page.keyboard.press("Control+End");
      await page.keyboard.type("!");
      await waitFor(async () => (await h.readState()).tabs[0].cursor_line === 2, "cursor line 2 in the state file");
      assert.equal(await page.textContent("#status-pos"), "Ln 3, Col 3");
      // Tab moves the focus on; no tab character goes in. A key typed once
      // the editor has the focus again is saved after anything Tab put in.
      await page.keyboard.press("Tab");
      assert.notEqual(await page.evaluate(() => document.activeElement.id), "editor");
      await page.focus("#editor");
      await page.keyboard.type("?");
      const saved = await waitFor(async () => {
        const b = (await h.readState()).tabs[0].body;
        return b.endsWith("?") && b;
      }, "the key after Tab on disk");
      assert.equal(saved, body + "!?");
    } finally {
      await context.close();
      await h.cleanup();
    }
  });

  test("a long burst of typing is saved at least once a second, and completely at its end", async () => {
    const { h, page, context } = await openSession(
      browser(),
      { tabs: [tab("b1", "burst", "start")], active_index: 0, version: 1 },
      { clock: true },
    );
    try {
      // The page's time moves only with the keys: one every 25 ms, less than
      // the pause after which a save goes out, so while they come only the
      // once-a-second bound sends anything.
      await page.clock.pauseAt(Date.now() + 1000);
      await page.keyboard.press("Control+End");
      const began = await page.evaluate(() => performance.now());
      const step = 25;
      const typed = "abcdefghij".repeat(14);
      const held = [];
      for (let i = 0; i < typed.length; i++) {
        await page.keyboard.type(typed[i]);
        await page.clock.runFor(step);
        // A save is answered before the clock moves on, so the next one goes
        // out when it is due, not when this answer happens to come.
        const saves = await callCount(page, SAVES);
        if (saves > held.length) {
          await waitForAnswers(page, SAVES, saves);
          held.push([i + 1, await page.evaluate(() => window.jotwick.App.TabText("b1"))]);
        }
      }
      // The last key came at `last`: 49 ms of quiet after it send nothing,
      // the 50th sends the rest.
      const last = (typed.length - 1) * step;
      await page.clock.runFor(50 - step - 1);
      assert.equal(await callCount(page, SAVES), 3, "a save before 50 ms of quiet");
      await page.clock.runFor(1);
      await waitForAnswers(page, SAVES, 4);
      const times = (await callTimes(page, SAVES)).map((t) => t - began);
      // A second after the first key not yet sent, and 50 ms after the last.
      assert.deepEqual(times, [1000, 2000, 3000, last + 50]);
      // Each save during the burst held every key typed before it.
      assert.deepEqual(held, [40, 80, 120].map((n) => [n, "start" + typed.slice(0, n)]));
      await waitFor(async () => (await h.readState()).tabs[0].body === "start" + typed, "the whole burst on disk");
    } finally {
      await context.close();
      await h.cleanup();
    }
  });

  test("edits go out as changes; when the service's text moved on, the whole text follows", async () => {
    const { h, page, context, consoleLines } = await session({
      tabs: [tab("i1", "inc", "0123456789\n".repeat(50)), tab("i2", "other", "x")],
      active_index: 0,
      version: 1,
    });
    const frames = [];
    page.on("websocket", (ws) =>
      ws.on("framesent", (f) => {
        const m = /^call\n\d+\n(SaveTab(?:Text|Edits))\n/.exec(String(f.payload));
        if (m) frames.push(m[1]);
      }),
    );
    try {
      await page.reload();
      await waitForTabs(page, 2);
      await waitForShownTab(page);
      const body = "0123456789\n".repeat(50);
      await page.keyboard.press("ArrowDown");
      await page.keyboard.type("ab");
      await page.keyboard.press("Control+End");
      await page.keyboard.press("Backspace");
      let want = "0123456789\nab" + body.slice(11, -1);
      await waitFor(async () => (await h.readState()).tabs[0].body === want, "the edits in the state file");
      // The browser reports sent frames on its own channel, which may lag
      // behind the harness writing the state file.
      await waitFor(async () => frames.length > 0, "the edits' frames");
      assert.deepEqual([...new Set(frames)], ["SaveTabEdits"]);

      // Another writer changes the tab in the service: the page's next
      // changes no longer fit, and its whole text replaces the other's.
      await page.evaluate(() => window.jotwick.App.SaveTab(0, "written elsewhere", 0));
      frames.length = 0;
      await page.keyboard.type("!");
      want += "!";
      await waitFor(async () => (await h.readState()).tabs[0].body === want, "the whole text after a refusal");
      await waitFor(async () => frames.includes("SaveTabText"), "the whole text's frame");
      assert.equal(frames[frames.length - 1], "SaveTabText");
      assert.equal(frames[0], "SaveTabEdits");
      await page.waitForFunction(() => /^saved /.test(document.getElementById("status-save-text").textContent));
      assert.deepEqual(consoleLines.filter((l) => /Jotwick:|pageerror/.test(l)), []);
    } finally {
      await context.close();
      await h.cleanup();
    }
  });

  test("text the editor reads back from the page in halves of a character is sent as whole characters", async () => {
    // The browser's own input (an input method, a burst under load) reaches
    // the editor as changed text on the page, which it compares unit by unit:
    // an emoji typed in front of one that begins with the same unit reads as
    // a change that cuts both in half.
    const { h, page, context, consoleLines } = await session({
      tabs: [tab("u1", "emoji", "\u{1F600} and \u{1F44D}\u{1F3FD}")],
      active_index: 0,
      version: 1,
    });
    try {
      // The cursor at the end, as after typing there: the editor reads a
      // change away from it unit by unit.
      await page.click("#editor");
      await page.keyboard.press("Control+End");
      await insertOnPage(page, "\u{1F600}", "\u{1F44D}");
      let want = "\u{1F44D}\u{1F600} and \u{1F44D}\u{1F3FD}";
      await waitFor(async () => (await h.readState()).tabs[0].body === want, "the emoji in front on disk");
      await insertOnPage(page, "\u{1F44D}\u{1F3FD}", "\u{1F600}");
      want = "\u{1F44D}\u{1F600} and \u{1F600}\u{1F44D}\u{1F3FD}";
      await waitFor(async () => (await h.readState()).tabs[0].body === want, "the emoji in the middle on disk");
      assert.equal(await callCount(page, ["SaveTabText"]), 0);
      assert.deepEqual(consoleLines.filter((l) => /Jotwick:|pageerror/.test(l)), []);
      // Undo takes each back whole.
      await page.keyboard.press("Control+z");
      await waitForEditorText(page, "\u{1F44D}\u{1F600} and \u{1F44D}\u{1F3FD}");
    } finally {
      await context.close();
      await h.cleanup();
    }
  });

  test("find and replace: next, previous, match case, replace one and all, by keyboard", async () => {
    const body = "apple Apple APPLE\nan apple a day";
    const { h, page, context, consoleLines } = await session({
      tabs: [tab("f1", "fruit", body)],
      active_index: 0,
      version: 1,
    });
    try {
      // Ctrl+F from outside the editor opens the panel too.
      await page.focus("#btn-new-tab");
      await page.keyboard.press("Control+f");
      const find = page.getByRole("textbox", { name: "Find" });
      await find.waitFor();
      assert.equal(await find.evaluate((e) => e === document.activeElement), true);
      await page.keyboard.type("apple");
      await page.keyboard.press("Enter");
      assert.equal(await page.textContent("#status-pos"), "Ln 1, Col 1");
      await page.keyboard.press("Enter");
      assert.equal(await page.textContent("#status-pos"), "Ln 1, Col 7");
      await page.keyboard.press("Shift+Enter");
      assert.equal(await page.textContent("#status-pos"), "Ln 1, Col 1");
      await page.getByRole("button", { name: "previous" }).click();
      assert.equal(await page.textContent("#status-pos"), "Ln 2, Col 4");

      // Match case narrows the matches to the lower-case ones.
      await page.getByRole("checkbox", { name: "match case" }).check();
      await page.getByRole("textbox", { name: "Replace" }).fill("pear");
      await page.getByRole("button", { name: "replace", exact: true }).click();
      await page.getByRole("button", { name: "replace all" }).click();
      await waitFor(async () => (await h.readState()).tabs[0].body === "pear Apple APPLE\nan pear a day", "case-sensitive replace");

      await page.getByRole("checkbox", { name: "match case" }).uncheck();
      await page.getByRole("textbox", { name: "Find" }).fill("APPLE");
      await page.getByRole("button", { name: "replace all" }).click();
      await waitFor(async () => (await h.readState()).tabs[0].body === "pear pear pear\nan pear a day", "replace all");

      // Escape closes the panel and gives the text the focus back; undo
      // takes a replacement back.
      await page.getByRole("textbox", { name: "Find" }).focus();
      await page.keyboard.press("Escape");
      await page.waitForSelector(".cm-search", { state: "detached" });
      assert.equal(await page.evaluate(() => document.activeElement.id), "editor");
      await page.keyboard.press("Control+z");
      await waitFor(async () => (await h.readState()).tabs[0].body === "pear Apple APPLE\nan pear a day", "undo");

      // The panel is in the page's theme, not the editor library's default.
      await page.keyboard.press("Control+f");
      await find.waitFor();
      const look = await page.$eval(".cm-panels", (e) => getComputedStyle(e).backgroundColor);
      assert.equal(look, "rgb(26, 26, 46)");
      assert.deepEqual(consoleLines.filter((l) => /Jotwick:|pageerror/.test(l)), []);
    } finally {
      await context.close();
      await h.cleanup();
    }
  });

  test("undo history, selection and scroll stay with each tab across switches, also for tabs loaded with one id", async () => {
    const long = Array.from({ length: 400 }, (_, i) => "line " + i).join("\n");
    const { h, page, context } = await session({
      tabs: [tab("u1", "alpha", "alpha"), tab("u2", "beta", long), tab("dup", "one", "one"), tab("dup", "two", "two")],
      active_index: 0,
      version: 1,
    });
    const stateBody = async (i) => (await h.readState()).tabs[i].body;
    try {
      // Two tabs loaded with one id: the service gives the second an id of
      // its own, so each has its button, its text and its history.
      assert.equal(await page.locator("#tabbar .tab:not(.tab--new)").count(), 4);
      const ids = await page.$$eval("#tabbar .tab:not(.tab--new)", (els) => els.map((e) => e.dataset.id));
      assert.equal(new Set(ids).size, 4);
      await page.keyboard.press("Control+End");
      await page.keyboard.type(" first");
      await page.keyboard.press("Control+Tab");
      await waitForShownTab(page);
      await page.waitForFunction(() => document.getElementById("status-pos").textContent === "Ln 1, Col 1");
      // Scroll the long tab and put its cursor on line 300.
      await page.keyboard.press("Control+End");
      await page.keyboard.type(" end");
      const scrolled = await page.$eval(".cm-scroller", (e) => e.scrollTop);
      assert.ok(scrolled > 1000, `scrolled to ${scrolled}`);
      const pos = await page.textContent("#status-pos");

      await page.keyboard.press("Control+Shift+Tab");
      await waitForEditorText(page, "alpha first");
      await page.keyboard.press("Control+z");
      await waitForEditorText(page, "alpha");
      await waitFor(async () => (await stateBody(0)) === "alpha", "undo in the first tab saved");
      await page.keyboard.press("Control+Shift+z");
      await waitForEditorText(page, "alpha first");

      await page.keyboard.press("Control+Tab");
      await page.waitForFunction((p) => document.getElementById("status-pos").textContent === p, pos);
      assert.ok(Math.abs((await page.$eval(".cm-scroller", (e) => e.scrollTop)) - scrolled) < 40);
      await page.keyboard.press("Control+z");
      await waitFor(async () => (await stateBody(1)) === long, "undo in the second tab saved");

      // The two "dup" tabs: an edit in the first is undone there and never
      // shows in the second.
      await page.keyboard.press("Control+3");
      await waitForShownTab(page);
      await waitForEditorText(page, "one");
      await page.keyboard.press("Control+End");
      await page.keyboard.type("!");
      await page.keyboard.press("Control+4");
      await waitForShownTab(page);
      await waitForEditorText(page, "two");
      await page.keyboard.press("Control+z");
      await page.keyboard.press("Control+3");
      await waitForEditorText(page, "one!");
      await page.keyboard.press("Control+z");
      await waitForEditorText(page, "one");
      await waitFor(async () => (await stateBody(2)) === "one" && (await stateBody(3)) === "two", "dup tabs on disk");
    } finally {
      await context.close();
      await h.cleanup();
    }
  });

  test("keys typed before the workspace arrives are kept", async () => {
    const h = await startHarness({ tabs: [tab("k1", "kept", "body\nsecond", { cursor_line: 1 })], active_index: 0, version: 1 });
    const context = await browser().newContext();
    const page = await context.newPage();
    try {
      // The bridge script runs, but its binding appears only when the test
      // says so: until then the editor takes keys with no workspace shown.
      await page.route("**/_shell/bridge.js", async (route) => {
        const real = await (await route.fetch()).text();
        await route.fulfill({
          contentType: "text/javascript",
          body: "window.releaseBridge = () => {\n" + real + "\n};",
        });
      });
      await page.goto(h.url);
      await page.click("#editor");
      await page.keyboard.type("early ");
      assert.equal(await page.locator("#tabbar .tab:not(.tab--new)").count(), 0);
      await page.evaluate(() => window.releaseBridge());
      await waitForTabs(page, 1);
      await waitForShownTab(page);
      await waitFor(async () => (await h.readState()).tabs[0].body === "body\nearly second", "early keys in the state file");
    } finally {
      await context.close();
      await h.cleanup();
    }
  });

  test("accessible names and the editor's text-field settings", async () => {
    const { h, page, context } = await session({ tabs: [tab("a1", "names", "")], active_index: 0, version: 1 });
    try {
      const box = page.getByRole("textbox", { name: "Scratchpad editor" });
      assert.equal(await box.getAttribute("id"), "editor");
      const attrs = await box.evaluate((e) =>
        ["aria-multiline", "spellcheck", "autocorrect", "autocapitalize", "autocomplete", "aria-placeholder"].map((a) =>
          e.getAttribute(a),
        ),
      );
      assert.deepEqual(attrs, ["true", "false", "off", "off", "off", "Start typing…"]);
      const ph = await page.$eval("#editor .cm-placeholder", (e) => [e.textContent, getComputedStyle(e).fontStyle]);
      assert.deepEqual(ph, ["Start typing…", "italic"]);
      const look = await page.$eval("#editor", (e) => {
        const s = getComputedStyle(e);
        const sc = getComputedStyle(e.closest(".cm-scroller"));
        return [s.caretColor, s.paddingTop, s.paddingBottom, sc.fontSize, sc.overflowX, sc.lineHeight];
      });
      assert.deepEqual(look, ["rgb(167, 139, 250)", "24px", "16px", "13.125px", "hidden", "22.3125px"]);
      await page.keyboard.press("Control+f");
      for (const [role, name] of [
        ["textbox", "Find"],
        ["textbox", "Replace"],
        ["checkbox", "match case"],
        ["button", "next"],
        ["button", "previous"],
        ["button", "replace all"],
      ]) {
        assert.equal(await page.getByRole(role, { name, exact: true }).count(), 1, `${role} "${name}"`);
      }
      // A long line wraps: nothing scrolls sideways.
      await page.keyboard.press("Escape");
      await page.keyboard.insertText("word ".repeat(400));
      const wide = await page.$eval(".cm-scroller", (e) => e.scrollWidth - e.clientWidth);
      assert.ok(wide <= 0, `scrolls sideways by ${wide}px`);
    } finally {
      await context.close();
      await h.cleanup();
    }
  });

  test("offline mode starts at the 52nd start-up poll, and the wait for share events ends", async () => {
    const h = await startHarness(null);
    const context = await browser().newContext();
    const page = await context.newPage();
    try {
      // The start-up poll runs every 50 ms; the waits for the runtime, to
      // subscribe to the service's events, every 100 ms.
      await page.addInitScript(() => {
        window.startupPolls = 0;
        // The waits for the runtime (to subscribe to the service's events):
        // how often each ran once the start-up poll had ended, and whether
        // it was stopped.
        window.runtimeWaits = [];
        let startup = null;
        let startupOver = false;
        const [set, clear] = [window.setInterval, window.clearInterval];
        window.setInterval = (fn, ms, ...rest) => {
          const wait = { timer: null, afterStartup: 0, cleared: false };
          wait.timer = set((...a) => {
            if (ms === 50) window.startupPolls++;
            if (ms === 100 && startupOver) wait.afterStartup++;
            fn(...a);
          }, ms, ...rest);
          if (ms === 50) startup = wait.timer;
          if (ms === 100) window.runtimeWaits.push(wait);
          return wait.timer;
        };
        window.clearInterval = (timer) => {
          if (timer === startup) startupOver = true;
          for (const w of window.runtimeWaits) if (w.timer === timer) w.cleared = true;
          clear(timer);
        };
      });
      await page.route("**/_shell/**", (r) => r.abort());
      await page.goto(h.url);
      await waitForTabs(page, 1, 8000);
      assert.equal(await page.evaluate(() => window.startupPolls), 52);
      // Each wait for share (and other) events ends the first time it runs
      // once the page is offline.
      await page.waitForFunction(() => window.runtimeWaits.length > 0 && window.runtimeWaits.every((w) => w.cleared));
      const waits = await page.evaluate(() => window.runtimeWaits);
      assert.ok(waits.every((w) => w.afterStartup <= 1), "the share-event wait goes on offline: " + JSON.stringify(waits));
    } finally {
      await context.close();
      await h.cleanup();
    }
  });

  test("a text that begins with a line feed shows Col 1 at its start", async () => {
    const { h, page, context } = await session({ tabs: [tab("c1", "lf", "\nsecond")], active_index: 0, version: 1 });
    try {
      assert.equal(await page.textContent("#status-pos"), "Ln 1, Col 1");
      await page.keyboard.press("ArrowDown");
      assert.equal(await page.textContent("#status-pos"), "Ln 2, Col 1");
      await page.keyboard.press("End");
      assert.equal(await page.textContent("#status-pos"), "Ln 2, Col 7");
    } finally {
      await context.close();
      await h.cleanup();
    }
  });

  test("typing into a 10 MB tab lands at its cursor line and is saved exactly", async () => {
    const big = ("0123456789abcdef".repeat(4) + "\n").repeat(160000);
    const { h, page, context } = await session(
      { tabs: [tab("m1", "big", big, { cursor_line: 80000 })], active_index: 0, version: 1 },
      30000,
    );
    try {
      assert.equal(await page.textContent("#status-pos"), "Ln 80001, Col 1");
      await page.keyboard.type("typed");
      await waitFor(async () => (await h.readState()).tabs[0].body.length === big.length + 5, "the edit on disk", 20000);
      const state = await h.readState();
      const at = 80000 * 65;
      assert.equal(state.tabs[0].body.slice(at - 3, at + 9), "ef\ntyped0123");
      assert.equal(state.tabs[0].cursor_line, 80000);
    } finally {
      await context.close();
      await h.cleanup();
    }
  });
});

