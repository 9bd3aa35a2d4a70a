// The editor's keys as a plain text field's, and each tab's own line ending,
// in Chromium against the real service: what a key stores is read back from
// the state file, and what Ctrl+S writes from the saved file, byte for byte.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { describe, test } from "node:test";
import { harnessMissing, openSession, suiteBrowser, tab, waitFor, waitForShownTab } from "./harness.mjs";

// Shows tab `i` of the seed and puts the cursor at the start of its text.
async function showTab(page, i) {
  await page.click(`#tabbar .tab:not(.tab--new) >> nth=${i}`);
  await page.waitForFunction(
    (n) => document.querySelectorAll("#tabbar .tab:not(.tab--new)")[n].classList.contains("tab--active"),
    i,
  );
  await waitForShownTab(page);
  await page.focus("#editor");
  await page.keyboard.press("Control+Home");
}

async function press(page, keys) {
  for (const k of keys) await page.keyboard.press(k);
}

describe("editing keys and line endings", { skip: harnessMissing }, () => {
  const browser = suiteBrowser();

  // The keys first place the cursor from the start of the text, then act.
  // No key may change a byte the user did not select or type.
  test("each key edits exactly what it names", async () => {
    const right = (n) => Array(n).fill("ArrowRight");
    const rows = [
      ["Enter before a CR of the tab's CRLF", "alpha\r\nbeta", [...right(5), "Enter"], "alpha\r\n\r\nbeta"],
      ["Enter after indentation, before blanks", "    gamma  delta", [...right(9), "Enter"], "    gamma\n  delta"],
      ["Shift+Enter is Enter", "ab", ["ArrowRight", "Shift+Enter"], "a\nb"],
      ["Enter over a selection", "abcd", ["ArrowRight", "Shift+ArrowRight", "Shift+ArrowRight", "Enter"], "a\nd"],
      ["Backspace in leading blanks", "    x", [...right(4), "Backspace"], "   x"],
      ["Backspace after an emoji", "a\u{1F600}", ["End", "Backspace"], "a"],
      ["Delete before an emoji", "\u{1F600}b", ["Delete"], "b"],
      ["Backspace after a CRLF of a CRLF tab", "a\r\nb", ["ArrowDown", "Home", "Backspace"], "ab"],
      ["Delete before a CRLF of a CRLF tab", "a\r\nb", ["End", "Delete"], "ab"],
      ["Backspace after a lone CR in an LF tab", "a\rb\nc\n", [...right(2), "Backspace"], "ab\nc\n"],
      ["Ctrl+Backspace takes the word before", "hello world", ["End", "Control+Backspace"], "hello "],
      ["Ctrl+X with nothing selected", "keep me\nline two", [...right(3), "Control+x"], "keep me\nline two"],
      ["Ctrl+X with a selection", "keep me", ["Shift+End", "Control+x"], ""],
      ["Alt+ArrowDown moves no line", "one\ntwo", ["Alt+ArrowDown"], "one\ntwo"],
      ["Ctrl+Shift+K deletes no line", "one\ntwo", ["Control+Shift+k"], "one\ntwo"],
      ["Ctrl+] indents nothing", "one", ["Control+]"], "one"],
      ["Tab moves the focus, inserts nothing", "one", ["Tab"], "one"],
    ];
    const seed = { tabs: rows.map(([name, body], i) => tab("k" + i, name.slice(0, 24), body)), active_index: 0, version: 1 };
    const { h, page, context, consoleLines } = await openSession(browser(), seed);
    try {
      await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: h.url });
      for (let i = 0; i < rows.length; i++) {
        await showTab(page, i);
        await press(page, rows[i][2]);
      }
      const want = rows.map((r) => r[3]);
      const state = await waitFor(async () => {
        const s = await h.readState();
        return s.tabs.every((t, i) => t.body === want[i]) && s;
      }, "every row's text in the state file", 10000).catch(async () => h.readState());
      for (let i = 0; i < rows.length; i++) {
        assert.equal(JSON.stringify(state.tabs[i].body), JSON.stringify(want[i]), rows[i][0]);
      }
      assert.deepEqual(consoleLines.filter((l) => /Jotwick:|pageerror/.test(l)), []);
    } finally {
      await context.close();
      await h.cleanup();
    }
  });

  // Enter inserts the tab's own line ending: the most frequent of LF, CRLF
  // and a lone CR in the text it was loaded with. A Windows file stays CRLF
  // throughout; the other line breaks stay as they are.
  test("Enter inserts the tab's line ending, and Ctrl+S writes it", async () => {
    const rows = [
      ["LF", "a\nb", "a\n\nb", "LF"],
      ["CRLF", "a\r\nb\r\n", "a\r\n\r\nb\r\n", "CRLF"],
      ["CR", "a\rb", "a\r\rb", "CR"],
      ["mixed, mostly CRLF", "a\r\nb\r\nc\nd", "a\r\n\r\nb\r\nc\nd", "CRLF"],
      ["mixed, mostly LF", "a\nb\nc\r\nd", "a\n\nb\nc\r\nd", "LF"],
      ["no line break at all", "a", "a\n", "LF"],
    ];
    const seed = {
      tabs: rows.map(([name, body], i) => tab("e" + i, name, body, { file_path: `~/eol${i}.txt` })),
      active_index: 0,
      version: 1,
    };
    const { h, page, context } = await openSession(browser(), seed);
    try {
      for (let i = 0; i < rows.length; i++) {
        const [name, , want, eol] = rows[i];
        await showTab(page, i);
        assert.equal(await page.textContent("#status-eol"), eol, name);
        await page.keyboard.press("End");
        await page.keyboard.press("Enter");
        await page.keyboard.press("Control+s");
        const file = join(h.home, `eol${i}.txt`);
        const bytes = await waitFor(() => readFile(file).catch(() => null), `${name}: the saved file`);
        assert.equal(JSON.stringify(bytes.toString("utf8")), JSON.stringify(want), name);
      }
    } finally {
      await context.close();
      await h.cleanup();
    }
  });
});
