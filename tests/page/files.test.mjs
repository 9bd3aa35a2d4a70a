// The Open File and Save As dialogs and the save shortcut, in Chromium
// against the real service and real files.
import assert from "node:assert/strict";
import { chmod, mkdir, readFile, rm, stat, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { describe, test } from "node:test";
import {
  activeTabIndex,
  editorText,
  harnessMissing,
  openSession,
  suiteBrowser,
  tab,
  tabTitles,
  waitFor,
  waitForEditorText,
  waitForTabs,
} from "./harness.mjs";

describe("open and save-as dialogs", { skip: harnessMissing }, () => {
  const browser = suiteBrowser();

  const session = (tabs, active = 0) => openSession(browser(), { tabs, active_index: active, version: 1 });

  async function openPath(page, path) {
    await page.keyboard.press("Control+o");
    await page.waitForSelector("#open-modal:not([hidden])");
    assert.equal(await page.evaluate(() => document.activeElement.id), "open-path-input");
    await page.fill("#open-path-input", path);
    await page.press("#open-path-input", "Enter");
  }

  async function savedStatus(page) {
    await page.waitForFunction(() => /^saved \d/.test(document.getElementById("status-save-text").textContent));
  }

  test("opening into an empty tab binds the file without touching it", async () => {
    const { h, page, context } = await session([tab("t1", "scratch", "  \n\t "), tab("t2", "other", "")]);
    try {
      // Not valid UTF-8, and private: opening must keep both as they are.
      const bytes = Buffer.concat([Buffer.from("caf"), Buffer.from([0xe9]), Buffer.from("\nsecond line\n")]);
      const file = join(h.home, "docs", "file.txt");
      await mkdir(join(h.home, "docs"));
      await writeFile(file, bytes);
      await chmod(file, 0o600);

      await openPath(page, "  ~/docs/file.txt ");
      await page.waitForSelector("#open-modal", { state: "hidden" });
      assert.equal(await editorText(page), "caf\ufffd\nsecond line\n");
      assert.equal(await page.evaluate(() => document.activeElement.id), "editor");
      // The editor shows U+FFFD where the file has a stray byte, but the
      // service holds the file's bytes: the tab matches its file.
      assert.deepEqual(await tabTitles(page), ["file.txt", "other"]);
      assert.equal(await page.textContent("#status-file"), "✓ file.txt");
      assert.equal(await page.$eval("#status-file", (e) => getComputedStyle(e).color), "rgb(16, 185, 129)");
      await savedStatus(page);

      const s = await waitFor(async () => {
        const st = await h.readState();
        return st.tabs[0].file_path === "~/docs/file.txt" && st;
      }, "the bound path on disk");
      assert.equal(s.tabs[0].title, "file.txt");
      // The state file holds UTF-8 text only: there the byte reads U+FFFD.
      assert.equal(s.tabs[0].body, "caf\ufffd\nsecond line\n");
      assert.equal(s.tabs[0].file_is_dirty, undefined);
      assert.deepEqual(await readFile(file), bytes);
      assert.equal((await stat(file)).mode & 0o777, 0o600);

      // A key typed and Ctrl+S: the byte the user never touched goes back
      // to the file as it was.
      await page.keyboard.press("Control+End");
      await page.keyboard.type("third");
      await page.waitForFunction(() => document.getElementById("status-file").textContent === "● file.txt");
      await page.keyboard.press("Control+s");
      await waitFor(async () => (await readFile(file)).length === bytes.length + 5, "the file saved");
      await page.waitForFunction(() => document.getElementById("status-file").textContent === "✓ file.txt");
      assert.deepEqual(await readFile(file), Buffer.concat([bytes, Buffer.from("third")]));
      assert.equal((await stat(file)).mode & 0o777, 0o600);

      // The file name stays the title after the page takes a fresh state.
      await page.keyboard.press("Control+2");
      await page.waitForFunction(() => document.querySelectorAll("#tabbar .tab")[1].classList.contains("tab--active"));
      await page.keyboard.press("Control+1");
      await page.waitForFunction(() => document.querySelector("#editor .cm-line")?.textContent.startsWith("caf"));
      assert.deepEqual(await tabTitles(page), ["file.txt", "other"]);
    } finally {
      await context.close();
      await h.cleanup();
    }
  });

  test("opening beside text, or beside a bound file, adds a new tab", async () => {
    const { h, page, context } = await session([
      tab("t1", "busy", "some text"),
      tab("t2", "bound", "", { file_path: "~/bound.txt" }),
    ]);
    try {
      await writeFile(join(h.home, "notes.txt"), "from disk");
      await writeFile(join(h.home, "more.txt"), "more");

      // Typed text of the last moment still goes to its own tab.
      await page.keyboard.press("Control+End");
      await page.keyboard.type(" and more");
      await openPath(page, "~notes.txt");
      await page.waitForSelector("#open-modal", { state: "hidden" });
      await waitForTabs(page, 3);
      assert.equal(await activeTabIndex(page), 2);
      assert.equal(await editorText(page), "from disk");
      // Without a "/" the whole path is the name; text that matches its file is saved.
      assert.equal((await tabTitles(page))[2], "~notes.txt");
      assert.equal(await page.textContent("#status-file"), "✓ ~notes.txt");
      assert.equal(await page.$eval("#status-file", (e) => getComputedStyle(e).color), "rgb(16, 185, 129)");

      await page.keyboard.press("Control+2");
      await waitForEditorText(page, "");
      await openPath(page, "~/more.txt");
      await waitForTabs(page, 4);
      assert.equal(await editorText(page), "more");

      const s = await waitFor(async () => {
        const st = await h.readState();
        return st.tabs.length === 4 && st.tabs[3].file_path && st;
      }, "both opened files on disk");
      assert.deepEqual(
        s.tabs.map((t) => [t.title, t.body, t.file_path ?? ""]),
        [
          ["busy", "some text and more", ""],
          ["bound", "", "~/bound.txt"],
          ["~notes.txt", "from disk", "~notes.txt"],
          ["more.txt", "more", "~/more.txt"],
        ],
      );
    } finally {
      await context.close();
      await h.cleanup();
    }
  });

  test("open failures stay in the dialog and change nothing", async () => {
    const { h, page, context } = await session([tab("t1", "scratch", "")]);
    try {
      await mkdir(join(h.home, "data"));
      await writeFile(join(h.home, "data", "image.png"), Buffer.from([0x89, 0x50, 0x4e, 0x47, 0, 0, 1, 2]));
      const cases = [
        { path: "~/data/image.png", want: /^open: "image\.png" looks like a binary file — only text files are supported$/ },
        { path: "~/missing.txt", want: /^open: .*missing\.txt/ },
        { path: "<b>~/x</b>", want: /^open: .*<b>/ },
      ];
      await page.keyboard.press("Control+o");
      for (const c of cases) {
        await page.fill("#open-path-input", c.path);
        await page.click("#open-modal-confirm");
        await page.waitForSelector("#open-modal-err:not([hidden])");
        const text = await page.textContent("#open-modal-err");
        assert.match(text, c.want, c.path);
        assert.equal(await page.locator("#open-modal-err b").count(), 0);
        assert.equal(await page.inputValue("#open-path-input"), c.path);
        assert.equal(await page.isVisible("#open-modal"), true);
      }
      // An empty path is ignored without a message.
      await page.fill("#open-path-input", "   ");
      await page.press("#open-path-input", "Enter");
      assert.equal(await page.isVisible("#open-modal"), true);
      // Escape closes; the next opening starts clean.
      await page.press("#open-path-input", "Escape");
      await page.waitForSelector("#open-modal", { state: "hidden" });
      await page.keyboard.press("Control+o");
      assert.equal(await page.$eval("#open-modal-err", (e) => e.hidden && e.textContent === ""), true);
      assert.equal(await page.inputValue("#open-path-input"), "");
      await page.click(".open-modal__backdrop >> nth=0", { position: { x: 5, y: 5 } });
      await page.waitForSelector("#open-modal", { state: "hidden" });
      assert.deepEqual(await tabTitles(page), ["scratch"]);
      assert.equal(await editorText(page), "");
    } finally {
      await context.close();
      await h.cleanup();
    }
  });

  test("save, save as and their failures", async () => {
    const { h, page, context } = await session([tab("t1", "draft", "hello")]);
    try {
      // Unbound: Ctrl+S asks for a path.
      await page.keyboard.press("Control+s");
      await page.waitForSelector("#saveas-modal:not([hidden])");
      assert.equal(await page.inputValue("#saveas-path-input"), "");

      // A directory that cannot be made: the dialog stays, the tab stays unbound.
      await writeFile(join(h.home, "blocker"), "a file, not a directory");
      await page.fill("#saveas-path-input", "~/blocker/out.txt");
      await page.press("#saveas-path-input", "Enter");
      await page.waitForSelector("#saveas-modal-err:not([hidden])");
      assert.match(await page.textContent("#saveas-modal-err"), /^save: create directory .*blocker: /);
      assert.equal(await page.$eval("#status-file", (e) => e.hidden), true);

      await page.fill("#saveas-path-input", "~/out/new.txt");
      await page.click("#saveas-modal-confirm");
      await page.waitForSelector("#saveas-modal", { state: "hidden" });
      const target = join(h.home, "out", "new.txt");
      assert.equal(await readFile(target, "utf8"), "hello");
      assert.deepEqual(await tabTitles(page), ["new.txt"]);
      assert.equal(await page.textContent("#status-file"), "✓ new.txt");
      await savedStatus(page);

      // Bound: Ctrl+S overwrites the file with the editor's text.
      await page.keyboard.press("Control+End");
      await page.keyboard.type(" world");
      await page.keyboard.press("Control+s");
      await waitFor(async () => (await readFile(target, "utf8")) === "hello world", "the overwritten file");
      await savedStatus(page);

      // Save As offers the bound path, selected.
      await page.keyboard.press("Control+Shift+S");
      await page.waitForSelector("#saveas-modal:not([hidden])");
      assert.equal(await page.inputValue("#saveas-path-input"), "~/out/new.txt");
      assert.equal(
        await page.$eval("#saveas-path-input", (e) => e.selectionEnd - e.selectionStart),
        "~/out/new.txt".length,
      );
      await page.keyboard.press("Escape");
      await page.waitForSelector("#saveas-modal", { state: "hidden" });

      // A failing Ctrl+S is shown: red indicator, Save As open with the reason.
      await rm(join(h.home, "out"), { recursive: true });
      await writeFile(join(h.home, "out"), "now a file");
      await page.keyboard.press("Control+s");
      await page.waitForSelector("#saveas-modal:not([hidden])");
      await page.waitForSelector("#saveas-modal-err:not([hidden])");
      assert.match(await page.textContent("#saveas-modal-err"), /^save: /);
      assert.equal(await page.textContent("#status-save-text"), "save error");
      assert.match(await page.getAttribute("#status-save", "class"), /status-indicator--error/);

      const s = await waitFor(async () => {
        const st = await h.readState();
        return st.tabs[0].title === "new.txt" && st;
      }, "the file name as the stored title");
      assert.equal(s.tabs[0].file_path, "~/out/new.txt");
    } finally {
      await context.close();
      await h.cleanup();
    }
  });
});
