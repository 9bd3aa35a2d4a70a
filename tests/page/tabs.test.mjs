// The tab bar, editor and status bar in Chromium against the real service.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import {
  activeTabIndex,
  callCount,
  callTimes,
  editorText,
  harnessMissing,
  openPage,
  openSession,
  SAVES,
  startHarness,
  suiteBrowser,
  tab,
  tabTitles,
  waitFor,
  waitForAnswers,
  waitForEditorText,
  waitForTabs,
} from "./harness.mjs";

const SEED = {
  tabs: [
    tab("a1", "notes", "first tab body", { file_path: "~/notes.txt" }),
    tab("b2", "plan", "line one\nline two\nline three\nline four", { cursor_line: 2 }),
    tab("c3", "report", "   \n  ", { file_path: "~/docs/report.md", file_is_dirty: true }),
  ],
  active_index: 1,
  version: 1,
};

describe("tab bar and editor", { skip: harnessMissing }, () => {
  const browser = suiteBrowser();

  // Each test gets its own service and state file.
  const session = (seed = SEED) => openSession(browser(), seed);

  test("draws a seeded workspace with its layout, fonts and status bar", async () => {
    const { h, page, context, consoleLines } = await session();
    const remote = [];
    page.on("request", (r) => {
      if (!r.url().startsWith(h.url) && !r.url().startsWith("ws://127.0.0.1")) remote.push(r.url());
    });
    try {
      assert.deepEqual(await tabTitles(page), ["notes", "● plan", "● report"]);
      assert.equal(await activeTabIndex(page), 1);
      const tabs = await page.$$eval("#tabbar .tab:not(.tab--new)", (els) =>
        els.map((e) => ({
          id: e.id,
          selected: e.getAttribute("aria-selected"),
          index: e.querySelector(".tab__index").textContent,
          tip: e.title,
          close: e.nextElementSibling.getAttribute("aria-label"),
          color: getComputedStyle(e.querySelector(".tab__title")).color,
        })),
      );
      assert.deepEqual(tabs[1], {
        id: "tab-b2",
        selected: "true",
        index: "2",
        tip: "plan",
        close: "Close plan",
        color: "rgb(245, 158, 11)",
      });
      assert.equal(tabs[0].selected, "false");
      assert.notEqual(tabs[0].color, "rgb(245, 158, 11)");
      // The new-tab button stays last.
      assert.equal(await page.$eval("#tabbar", (t) => t.lastElementChild.id), "btn-new-tab");

      // The active tab's text, the cursor at the start of its cursor line, focus.
      assert.equal(await editorText(page), SEED.tabs[1].body);
      assert.equal(await page.evaluate(() => document.activeElement.id), "editor");
      assert.equal(await page.textContent("#status-pos"), "Ln 3, Col 1");
      assert.equal(await page.textContent("#status-tabs"), "3 tabs");
      assert.equal(await page.textContent("#status-save-text"), "saved");
      assert.equal(await page.$eval("#status-file", (e) => e.hidden), true);

      // Moving the cursor updates the position.
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("End");
      assert.equal(await page.textContent("#status-pos"), "Ln 4, Col 10");

      // Layout: the four rows of the grid, the lower-case product name.
      const heights = await page.evaluate(() =>
        ["titlebar", "tabbar", "statusbar"].map((id) => document.getElementById(id).getBoundingClientRect().height),
      );
      assert.deepEqual(heights, [38, 42, 32]);
      assert.equal(await page.$eval(".titlebar__name", (e) => getComputedStyle(e).textTransform), "lowercase");

      // The embedded fonts load from the page's own files.
      await page.evaluate(() => document.fonts.ready);
      const loaded = await page.evaluate(async () => {
        await Promise.all([document.fonts.load("500 12px Inter"), document.fonts.load("12px 'JetBrains Mono'")]);
        return [...document.fonts].filter((f) => f.status === "loaded").map((f) => `${f.family} ${f.weight}`);
      });
      assert.ok(loaded.includes("Inter 500") && loaded.includes("JetBrains Mono 400"), loaded.join(", "));
      assert.deepEqual(remote, []);

      // The bound, dirty file shows in amber once its tab is active.
      await page.click("#tab-c3");
      await page.waitForFunction(() => !document.getElementById("status-file").hidden);
      assert.equal(await page.textContent("#status-file"), "● report.md");
      assert.equal(await page.$eval("#status-file", (e) => getComputedStyle(e).color), "rgb(245, 158, 11)");
      assert.equal(consoleLines.filter((l) => /Jotwick:|Content Security Policy|pageerror/.test(l)).length, 0,
        consoleLines.join("\n"));
    } finally {
      await context.close();
      await h.cleanup();
    }
  });

  test("typing saves 50 ms after the last input and reaches the state file", async () => {
    const { h, page, context } = await openSession(browser(), SEED, { clock: true });
    try {
      await page.evaluate(() => {
        window.saveStates = [];
        const el = document.getElementById("status-save");
        new MutationObserver(() => window.saveStates.push(el.className + "|" + el.textContent.trim())).observe(el, {
          subtree: true,
          childList: true,
          characterData: true,
          attributes: true,
        });
      });
      // The page's time moves only as the test says: 49 ms between keys is
      // not yet the quiet time a save waits for.
      await page.clock.pauseAt(Date.now() + 1000);
      await page.keyboard.press("Control+End");
      const added = " — added";
      for (const [i, c] of [...added].entries()) {
        if (i > 0) await page.clock.runFor(49);
        await page.keyboard.type(c);
      }
      const lastKey = await page.evaluate(() => performance.now());
      await page.clock.runFor(49);
      assert.equal(await callCount(page, SAVES), 0, "a save before 50 ms of quiet");
      assert.equal(await page.textContent("#status-save-text"), "saving…");
      await page.clock.runFor(1);
      await waitForAnswers(page, SAVES, 1);
      assert.deepEqual(await callTimes(page, SAVES), [lastKey + 50]);
      await page.waitForFunction(() => /^saved \d\d:\d\d:\d\d/.test(document.getElementById("status-save-text").textContent));
      const seen = await page.evaluate(() => window.saveStates);
      assert.ok(seen.includes("status-indicator status-indicator--saving|saving…"), seen.join("\n"));
      assert.match(seen[seen.length - 1], /^status-indicator status-indicator--saved\|saved \d\d:\d\d:\d\d/);
      const want = SEED.tabs[1].body + added;
      const onDisk = await waitFor(async () => {
        const s = await h.readState();
        return s.tabs[1].body === want && s;
      }, "the typed text in the state file");
      assert.equal(onDisk.tabs[1].cursor_line, 3);
    } finally {
      await context.close();
      await h.cleanup();
    }
  });

  test("switch, new, close and rename by mouse", async () => {
    const { h, page, context } = await session();
    try {
      // New tab: last, active, animated in, empty focused editor.
      await page.click("#btn-new-tab");
      await waitForTabs(page, 4);
      assert.equal(await activeTabIndex(page), 3);
      assert.deepEqual((await tabTitles(page))[3], "tab 4");
      assert.equal(await page.$eval("#tabbar .tab--active", (e) => e.parentElement.classList.contains("tab--entering")), true);
      assert.equal(await editorText(page), "");
      assert.equal(await page.textContent("#status-tabs"), "4 tabs");

      // Text typed just before a switch lands in the tab it was typed in.
      await page.keyboard.type("quick");
      await page.click("#tabbar .tab-slot:nth-child(1) > .tab");
      await waitForEditorText(page, "first tab body");
      assert.equal(await activeTabIndex(page), 0);
      // The save and the switch are two calls that may reach the store in
      // either order; the state file ends holding both.
      await waitFor(async () => {
        const s = await h.readState();
        return s.tabs[3].body === "quick" && s.active_index === 0;
      }, "text of tab 4 saved and tab 1 active");

      // Close a tab that is not active, by its close button.
      await page.hover("#tabbar .tab-slot:nth-child(2) > .tab");
      await page.click("#tabbar .tab-slot:nth-child(2) > .tab__close");
      await waitForTabs(page, 3);
      assert.deepEqual(await tabTitles(page), ["notes", "● report", "● tab 4"]);
      assert.equal(await activeTabIndex(page), 0);

      // Rename: Enter commits (trimmed), Escape abandons, blank keeps the old title,
      // and a longer paste is cut to 32 characters.
      const rename = async (index, text, key) => {
        await page.dblclick(`#tabbar .tab-slot:nth-child(${index + 1}) > .tab .tab__title`);
        const field = page.locator(".tab-rename-input");
        await field.waitFor();
        assert.equal(await page.evaluate(() => document.activeElement.className), "tab-rename-input");
        await field.fill(text);
        await field.press(key);
        await page.waitForFunction(() => !document.querySelector(".tab-rename-input"));
      };
      await rename(0, "  groceries  ", "Enter");
      await page.waitForFunction(() => document.querySelector("#tabbar .tab__title").textContent === "groceries");
      await rename(0, "ignored", "Escape");
      await rename(0, "   ", "Enter");
      await page.dblclick("#tabbar .tab-slot:nth-child(1) > .tab .tab__title");
      await page.locator(".tab-rename-input").fill("x".repeat(40));
      assert.equal(await page.inputValue(".tab-rename-input"), "x".repeat(32));
      // Losing focus commits too.
      await page.click("#editor");
      await waitFor(async () => (await h.readState()).tabs[0].title === "x".repeat(32), "renamed title on disk");
      await waitFor(async () => (await tabTitles(page))[0] === "x".repeat(32), "renamed title shown");

      // A double-click on an inactive tab whose switch redraws the bar between
      // the second press and its release (a busy machine) still renames.
      const box = await page.locator("#tabbar .tab-slot:nth-child(2) > .tab .tab__title").boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      await page.mouse.up();
      await page.mouse.down({ clickCount: 2 });
      await page.waitForFunction(() => document.querySelectorAll("#tabbar .tab")[1].classList.contains("tab--active"));
      await page.mouse.up({ clickCount: 2 });
      await page.locator(".tab-rename-input").waitFor({ timeout: 2000 });
      await page.keyboard.press("Escape");
    } finally {
      await context.close();
      await h.cleanup();
    }
  });

  test("every tab shortcut, and none while renaming or in a dialog", async () => {
    const { h, page, context } = await session();
    try {
      await page.evaluate(() => {
        window.lastPrevented = null;
        window.addEventListener("keydown", (e) => (window.lastPrevented = e.defaultPrevented));
      });
      const press = async (keys, index) => {
        await page.keyboard.press(keys);
        await page.waitForFunction((i) => {
          const tabs = [...document.querySelectorAll("#tabbar .tab:not(.tab--new)")];
          return tabs.findIndex((t) => t.classList.contains("tab--active")) === i;
        }, index);
      };
      await press("Control+Tab", 2);
      await press("Control+Tab", 0); // wraps from the last to the first
      await press("Control+Shift+Tab", 2); // and back
      await press("Control+1", 0);
      await press("Meta+2", 1);

      // Ctrl+arrows switch only while the editor does not have focus.
      await page.keyboard.press("Control+ArrowRight");
      assert.equal(await activeTabIndex(page), 1);
      await page.focus("#btn-new-tab");
      await press("Control+ArrowRight", 2);
      await page.focus("#btn-new-tab"); // the switch gave the editor focus
      await press("Control+ArrowLeft", 1);

      // A digit with no tab behind it does nothing and keeps its default.
      await page.keyboard.press("Control+5");
      assert.equal(await page.evaluate(() => window.lastPrevented), false);
      assert.equal(await activeTabIndex(page), 1);

      await page.keyboard.press("Control+n");
      await waitForTabs(page, 4);
      assert.equal(await activeTabIndex(page), 3);
      await page.keyboard.press("Control+w");
      await waitForTabs(page, 3);
      assert.equal(await activeTabIndex(page), 2);

      // A rename field or an open dialog keeps the shortcuts off.
      await page.dblclick("#tabbar .tab--active .tab__title");
      await page.locator(".tab-rename-input").waitFor();
      await page.keyboard.press("Control+n");
      await page.keyboard.press("Escape");
      await page.keyboard.press("Control+o");
      await page.waitForSelector("#open-modal:not([hidden])");
      await page.keyboard.press("Control+n");
      await page.keyboard.press("Control+Tab");
      // Commands run in order: a file that cannot be opened is reported only
      // after any command those keys had started has been carried out.
      await page.fill("#open-path-input", "~/no-such-file.txt");
      await page.keyboard.press("Enter");
      await page.waitForSelector("#open-modal-err:not([hidden])");
      assert.equal(await page.locator("#tabbar .tab:not(.tab--new)").count(), 3);
      assert.equal(await activeTabIndex(page), 2);
      await page.keyboard.press("Escape");
      await page.waitForSelector("#open-modal", { state: "hidden" });
      assert.equal(await page.evaluate(() => document.activeElement.id), "editor");

      // With one tab, next and previous stay on it; closing it empties its text.
      await page.keyboard.press("Control+w");
      await waitForTabs(page, 2);
      await page.keyboard.press("Control+w");
      await waitForTabs(page, 1);
      await page.keyboard.type("last words");
      await page.keyboard.press("Control+Tab");
      await page.keyboard.press("Control+w");
      await waitForEditorText(page, "");
      assert.equal(await page.textContent("#status-tabs"), "1 tab");
      const s = await waitFor(async () => {
        const st = await h.readState();
        return st.tabs.length === 1 && st.tabs[0].body === "" && st;
      }, "one empty tab on disk");
      assert.equal(s.tabs[0].id, "a1");
    } finally {
      await context.close();
      await h.cleanup();
    }
  });

  test("Ctrl+Shift+T reopens the closed tabs, newest first, each at its place", async () => {
    const { h, page, context, consoleLines } = await session();
    try {
      await page.evaluate(() => {
        window.lastPrevented = null;
        window.addEventListener("keydown", (e) => (window.lastPrevented = e.defaultPrevented));
      });
      // Typed just before the close: it goes with the tab and comes back with it.
      await page.keyboard.press("Control+Home");
      await page.keyboard.type("typed ");
      await page.keyboard.press("Control+w");
      await waitForTabs(page, 2);
      await page.click("#tabbar .tab:not(.tab--new) >> nth=0");
      await page.waitForSelector("#tabbar .tab--active#tab-a1");
      await page.keyboard.press("Control+w");
      await waitForTabs(page, 1);
      assert.deepEqual(await tabTitles(page), ["● report"]);

      await page.keyboard.press("Control+Shift+T");
      await waitForTabs(page, 2);
      assert.equal(await page.evaluate(() => window.lastPrevented), true);
      assert.deepEqual(await tabTitles(page), ["notes", "● report"]);
      assert.equal(await activeTabIndex(page), 0);
      assert.equal(await page.textContent("#status-file"), "✓ notes.txt");
      await waitForEditorText(page, "first tab body");

      await page.keyboard.press("Meta+Shift+T");
      await waitForTabs(page, 3);
      assert.deepEqual(await tabTitles(page), ["notes", "● plan", "● report"]);
      assert.equal(await activeTabIndex(page), 1);
      await waitForEditorText(page, "typed " + SEED.tabs[1].body);
      assert.equal(await page.evaluate(() => document.activeElement.id), "editor");

      // Nothing left to reopen: the page stays as it is, the cursor too.
      await page.keyboard.press("ArrowDown");
      const pos = await page.textContent("#status-pos");
      const reopens = await callCount(page, "ReopenTab");
      await page.keyboard.press("Control+Shift+T");
      await waitForAnswers(page, "ReopenTab", reopens + 1);
      assert.equal(await page.locator("#tabbar .tab:not(.tab--new)").count(), 3);
      assert.equal(await page.textContent("#status-pos"), pos);
      // Ctrl+T alone is not the shortcut.
      await page.keyboard.press("Control+t");
      assert.equal(await page.evaluate(() => window.lastPrevented), false);

      const s = await waitFor(async () => {
        const st = await h.readState();
        return st.tabs.length === 3 && st;
      }, "three tabs on disk");
      assert.deepEqual(s.tabs.map((t) => t.id), ["a1", "b2", "c3"]);
      assert.equal(s.tabs[1].body, "typed " + SEED.tabs[1].body);
      assert.equal(s.tabs[0].file_path, "~/notes.txt");
      assert.deepEqual(consoleLines.filter((l) => l.includes("Jotwick:")), []);
    } finally {
      await context.close();
      await h.cleanup();
    }
  });

  test("with more tabs than fit, the active tab stays in view and the wheel scrolls the bar", async () => {
    const many = {
      tabs: Array.from({ length: 60 }, (_, i) => tab(`t${i}`, `tab ${i + 1}`, `body ${i + 1}`)),
      active_index: 45,
      version: 1,
    };
    const { h, page, context } = await session(many);
    // Where the active tab and the new-tab button lie in the bar's visible row.
    const view = () =>
      page.evaluate(() => {
        const bar = document.getElementById("tabbar");
        const b = bar.getBoundingClientRect();
        const inside = (el) => {
          const r = el.getBoundingClientRect();
          return r.left >= b.left + 7 && r.right <= b.right - 7;
        };
        const active = bar.querySelector(".tab--active");
        return {
          active: active.querySelector(".tab__index").textContent,
          inside: inside(active),
          newTabShown: inside(document.getElementById("btn-new-tab")),
          scrollLeft: bar.scrollLeft,
        };
      });
    try {
      // No scroll bar, the new-tab button last, and tab 46 in view from the start.
      assert.deepEqual(
        await page.evaluate(() => {
          const bar = document.getElementById("tabbar");
          return [bar.clientHeight === bar.offsetHeight - 1, bar.lastElementChild.id];
        }),
        [true, "btn-new-tab"],
      );
      assert.deepEqual(await view(), { ...(await view()), active: "46", inside: true });

      const keyThenView = async (key, active) => {
        await page.keyboard.press(key);
        await page.waitForFunction((n) => document.querySelector("#tabbar .tab--active .tab__index").textContent === n, active);
        return view();
      };
      for (const [key, active] of [["Control+Tab", "47"], ["Control+Tab", "48"], ["Control+1", "1"]]) {
        assert.equal((await keyThenView(key, active)).inside, true, `${key} to tab ${active}`);
      }
      assert.equal((await view()).scrollLeft, 0);
      // The last tab shows the new-tab button beside it.
      const last = await keyThenView("Control+Shift+Tab", "60");
      assert.deepEqual([last.inside, last.newTabShown], [true, true]);

      // A vertical wheel over the bar scrolls it sideways, the page not at all.
      const box = await page.locator("#tabbar").boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.wheel(0, -400);
      await waitFor(async () => (await view()).scrollLeft < last.scrollLeft - 200, "bar scrolled back by the wheel");
      assert.equal((await view()).inside, false);
      assert.deepEqual(await page.evaluate(() => [scrollX, scrollY, document.body.scrollTop]), [0, 0, 0]);

      // A switch, a new tab and a close bring the active tab back; a rename keeps it.
      assert.equal((await keyThenView("Control+Shift+Tab", "59")).inside, true);
      await page.mouse.wheel(0, -2000);
      await page.keyboard.press("Control+n");
      await waitForTabs(page, 61);
      assert.deepEqual(await view(), { ...(await view()), active: "61", inside: true, newTabShown: true });
      await page.mouse.wheel(0, -2000);
      await page.keyboard.press("Control+w");
      await waitForTabs(page, 60);
      assert.equal((await view()).inside, true);
      await page.dblclick("#tabbar .tab--active .tab__title");
      await page.locator(".tab-rename-input").fill("renamed");
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => !document.querySelector(".tab-rename-input"));
      assert.equal((await view()).inside, true);
    } finally {
      await context.close();
      await h.cleanup();
    }
  });

  test("the unsaved mark: text that is not only white space, in a tab bound to no file", async () => {
    const { h, page, context } = await session({
      tabs: [tab("w1", "blank", " \n\t\u00a0\u2003\ufeff "), tab("w2", "dot", " . "), tab("w3", "empty", "")],
      active_index: 2,
      version: 1,
    });
    try {
      assert.deepEqual(await tabTitles(page), ["blank", "● dot", "empty"]);
    } finally {
      await context.close();
      await h.cleanup();
    }
  });

  test("titles and bodies are shown as text, never as markup", async () => {
    const evil = "<img src=x onerror=alert(1)>";
    const { h, page, context } = await session({
      tabs: [tab("e1", evil, "<script>alert(2)</script><b>bold</b>"), tab("e2", "ok", "")],
      active_index: 0,
      version: 1,
    });
    let dialogs = 0;
    page.on("dialog", async (d) => {
      dialogs++;
      await d.dismiss();
    });
    try {
      assert.equal((await tabTitles(page))[0], "● " + evil);
      assert.equal(await page.locator("#tabbar img, #tabbar script, #tabbar b").count(), 0);
      assert.equal(await page.getAttribute("#tabbar .tab__close", "aria-label"), "Close " + evil);
      assert.equal(await editorText(page), "<script>alert(2)</script><b>bold</b>");
      // A renamed title with markup, and the share preview, stay text too.
      // A double-click on an inactive tab switches to it and renames it.
      await page.dblclick("#tabbar .tab-slot:nth-child(2) > .tab .tab__title");
      await page.locator(".tab-rename-input").fill("<i>x</i>");
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => document.querySelectorAll("#tabbar .tab__title")[1]?.textContent === "<i>x</i>");
      await page.click("#tabbar .tab-slot:nth-child(1) > .tab");
      await page.waitForFunction(() => document.querySelector("#tabbar .tab").classList.contains("tab--active"));
      await page.click("#btn-share");
      assert.equal(await page.textContent("#share-preview-title"), evil);
      assert.equal(await page.locator("#share-modal img").count(), 0);
      assert.equal(dialogs, 0);
    } finally {
      await context.close();
      await h.cleanup();
    }
  });

  test("window buttons reach the runtime, close writes the state", async () => {
    const { h, page, context } = await session();
    try {
      await page.click("#btn-minimize");
      await page.click("#btn-maximize");
      await waitFor(() => h.lines.includes("runtime toggle-maximize"), "maximize command");
      assert.ok(h.lines.includes("runtime minimize"));
      // Pressing the Share button or a window control never starts a drag.
      assert.ok(!h.lines.includes("runtime drag"));

      await page.click("#editor");
      await page.keyboard.press("Control+End");
      await page.keyboard.type("!");
      // Within the quiet time: the click must send the text before quitting.
      await page.evaluate(() => document.getElementById("btn-close").click());
      assert.equal(await h.exited, 0);
      assert.ok(h.lines.includes("runtime quit") && h.lines.includes("stopped"));
      assert.equal((await h.readState()).tabs[1].body, SEED.tabs[1].body + "!");
    } finally {
      await context.close();
      await h.cleanup();
    }
  });

  // The window's own page runtime: a press on the title bar moves the window
  // only once the pointer has travelled 4 px, so a click stays a click; a
  // double-click toggles maximise.
  test("the title bar drags once the pointer moves, and a double-click maximises", async () => {
    const rows = [
      ["a click without movement", 0, false, null],
      ["3 px", 3, false, null],
      ["5 px", 5, true, "runtime drag"],
      ["a double-click", 0, true, "runtime toggle-maximize"],
    ];
    const { h, page, context } = await session();
    try {
      for (const [name, px, acts, line] of rows) {
        const before = h.lines.length;
        if (line === "runtime toggle-maximize") {
          await page.mouse.dblclick(300, 19);
        } else {
          await page.mouse.move(300, 19);
          await page.mouse.down();
          await page.mouse.move(300 + px, 19, { steps: 2 });
          await page.mouse.up();
        }
        // One more command after the gesture: the harness prints the
        // commands in the order the page sent them, so any the gesture sent
        // comes before it.
        await page.evaluate(() => window.jotwick.runtime.minimize());
        await waitFor(() => h.lines.slice(before).includes("runtime minimize"), name);
        const sent = h.lines.slice(before);
        const commands = sent.slice(0, sent.indexOf("runtime minimize")).filter((l) => l.startsWith("runtime "));
        assert.deepEqual(commands, acts ? [line] : [], name);
      }
    } finally {
      await context.close();
      await h.cleanup();
    }
  });

  test("share dialog: modes, the empty code, reset on reopening, keys", async () => {
    const { h, page, context } = await session();
    try {
      await page.click("#btn-share");
      await page.waitForSelector("#share-modal:not([hidden])");
      assert.match(await page.getAttribute("#btn-share", "class"), /share-btn--active/);
      assert.equal(await page.textContent("#share-preview-title"), "plan");
      assert.equal(await page.evaluate(() => document.activeElement.id), "share-sender-name");
      // No page shortcut while the dialog is shown.
      await page.keyboard.press("Control+n");
      await page.click("#share-tab-guest");
      assert.equal(await page.isVisible("#share-panel-host"), false);
      assert.equal(await page.getAttribute("#share-tab-guest", "aria-selected"), "true");
      await page.fill("#share-code-input", "   ");
      await page.press("#share-code-input", "Enter");
      assert.equal(await page.textContent("#share-error"), "⚠ Please enter a share code.");
      assert.equal(await page.isVisible("#share-guest-idle"), true);
      await page.fill("#share-code-input", "7-some-code");
      await page.click("#share-modal .share-modal__backdrop", { position: { x: 5, y: 5 } });
      await page.waitForSelector("#share-modal", { state: "hidden" });
      assert.doesNotMatch(await page.getAttribute("#btn-share", "class"), /share-btn--active/);
      assert.equal(await page.evaluate(() => document.activeElement.id), "editor");
      // Reopening starts clean, on the panel shown last.
      await page.click("#btn-share");
      assert.equal(await page.isVisible("#share-panel-guest"), true);
      assert.equal(await page.inputValue("#share-code-input"), "");
      assert.equal(await page.isVisible("#share-error"), false);
      await page.keyboard.press("Escape");
      await page.waitForSelector("#share-modal", { state: "hidden" });
      assert.equal(await page.locator("#tabbar .tab:not(.tab--new)").count(), 3);
    } finally {
      await context.close();
      await h.cleanup();
    }
  });

  test("animations run unless reduced motion is asked for", async () => {
    const h = await startHarness(SEED);
    try {
      for (const reducedMotion of ["no-preference", "reduce"]) {
        const { page, context } = await openPage(browser(), h.url, { reducedMotion });
        await waitForTabs(page, reducedMotion === "reduce" ? 4 : 3); // the first round added one
        await page.keyboard.press("Control+n");
        await page.waitForSelector(".tab--entering");
        await page.keyboard.press("Control+o");
        await page.waitForSelector("#open-modal:not([hidden])");
        const seen = await page.evaluate(() => {
          const css = (sel) => getComputedStyle(document.querySelector(sel));
          return {
            logo: css(".titlebar__logo").animationName,
            entering: css(".tab--entering").animationName,
            panel: css("#open-modal .open-modal__panel").animationName,
            tab: [...new Set(css(".tab").transitionDuration.split(", "))].join(),
          };
        });
        const want =
          reducedMotion === "reduce"
            ? { logo: "none", entering: "none", panel: "none", tab: "1e-05s" }
            : { logo: "pulse-glow", entering: "tab-appear", panel: "modal-in", tab: "0.15s" };
        assert.deepEqual(seen, want, reducedMotion);
        if (reducedMotion === "no-preference") {
          // The glow rests while the window is in the background.
          const playState = () => page.$eval(".titlebar__logo", (e) => getComputedStyle(e).animationPlayState);
          await page.evaluate(() => window.dispatchEvent(new Event("blur")));
          assert.equal(await playState(), "paused");
          await page.evaluate(() => window.dispatchEvent(new Event("focus")));
          assert.equal(await playState(), "running");
        }
        await context.close();
      }
    } finally {
      await h.cleanup();
    }
  });

  test("without the bridge the page runs offline", async () => {
    const h = await startHarness(SEED);
    const context = await browser().newContext();
    // The page's clock stands still from its first script on, so the wait
    // for the bridge lasts exactly as long as the test moves the clock.
    await context.clock.install();
    await context.clock.pauseAt(Date.now() + 1000);
    const page = await context.newPage();
    const consoleLines = [];
    page.on("console", (m) => consoleLines.push(m.text()));
    try {
      await page.route("**/_shell/**", (r) => r.abort());
      await page.goto(h.url);
      // 51 polls, 50 ms apart, find no bridge and the page still waits for
      // it; the 52nd gives up.
      await page.clock.runFor(52 * 50 - 1);
      assert.equal(await page.locator("#tabbar .tab:not(.tab--new)").count(), 0);
      assert.doesNotMatch(await page.getAttribute("#editor", "aria-placeholder"), /offline/);
      assert.deepEqual(consoleLines.filter((l) => l.startsWith("Jotwick:")), []);
      await page.clock.runFor(1);
      await waitForTabs(page, 1);
      // From here on the page's time flows again, for the autosave.
      await page.clock.resume();
      assert.deepEqual(await tabTitles(page), ["scratch"]);
      assert.match(await page.getAttribute("#editor", "aria-placeholder"), /offline/);
      assert.match(await page.textContent("#editor .cm-placeholder"), /offline/);
      assert.ok(consoleLines.some((l) => l.startsWith("Jotwick: failed to load state")), consoleLines.join("\n"));
      await page.click("#editor");
      await page.keyboard.type("x");
      await page.waitForFunction(() => document.getElementById("status-save-text").textContent === "save error");
      assert.match(await page.getAttribute("#status-save", "class"), /status-indicator--error/);
      await page.keyboard.press("Control+n");
      await waitFor(() => consoleLines.some((l) => l.startsWith("Jotwick: new tab failed")), "new tab failure");
      assert.equal(await page.locator("#tabbar .tab:not(.tab--new)").count(), 1);
      // The share dialog still opens and closes.
      await page.click("#btn-share");
      await page.waitForSelector("#share-modal:not([hidden])");
      await page.keyboard.press("Escape");
      await page.waitForSelector("#share-modal", { state: "hidden" });
    } finally {
      await context.close();
      await h.cleanup();
    }
  });
});
