// The page as a keyboard and screen-reader user meets it, in Chromium
// against the real service: dialogs that hold the focus and make the rest
// inert, errors tied to their fields, a status bar that speaks once a burst
// of typing is saved, window controls that show themselves on focus.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { writeFile, readFile } from "node:fs/promises";
import { join } from "node:path";
import { describe, test } from "node:test";
import {
  callCount,
  contrastRatios,
  harnessMissing,
  openSession,
  SAVES,
  suiteBrowser,
  tab,
  waitFor,
  waitForAnswers,
  waitForShownTab,
} from "./harness.mjs";
import { MAILBOX, cli, cliSend, waitForCode } from "./share_peer.mjs";

// axe-core, as the lock file pins it, run in the page by the test driver
// (which the page's own script rules do not restrict).
const AXE = readFileSync(new URL("./node_modules/axe-core/axe.min.js", import.meta.url), "utf8");
const AXE_TAGS = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "best-practice"];

// The violations axe finds in the page as it is, one line each. Colour
// contrast is left to the looks that promise it: the default dark look keeps
// its own tokens.
async function axeViolations(page, { contrast }) {
  if (!(await page.evaluate(() => typeof window.axe === "object"))) await page.evaluate(AXE);
  return page.evaluate(
    async ({ tags, contrast }) => {
      // Colours ease from one look to the other: audit them once settled.
      const easing = document.getAnimations().filter((a) => a instanceof CSSTransition);
      await Promise.all(easing.map((a) => a.finished.catch(() => {})));
      const result = await window.axe.run(document, {
        runOnly: { type: "tag", values: tags },
        rules: { "color-contrast": { enabled: contrast }, "label-content-name-mismatch": { enabled: true } },
      });
      return result.violations.flatMap((v) =>
        v.nodes.map((n) => `${v.id} at ${n.target.join(" ")}: ${n.failureSummary.split("\n").slice(1).join(" ").trim()}`),
      );
    },
    { tags: AXE_TAGS, contrast },
  );
}

// The looks every state is audited in.
const LOOKS = [
  { name: "dark", scheme: "default", contrast: "no-preference" },
  { name: "light", scheme: "light", contrast: "no-preference" },
  { name: "dark, more contrast", scheme: "default", contrast: "more" },
  { name: "light, more contrast", scheme: "light", contrast: "more" },
];

async function setLook(page, look) {
  await page.emulateMedia({ contrast: look.contrast });
  await page.evaluate((s) => window.__jotwickDeliver("desktop:color-scheme", JSON.stringify(s)), look.scheme);
  await page.waitForFunction(
    ({ light, more }) =>
      (document.documentElement.dataset.theme === "light") === light &&
      (document.documentElement.dataset.contrast === "more") === more,
    { light: look.scheme === "light", more: look.contrast === "more" },
  );
}

const SEED = {
  tabs: [tab("a", "notes", "first"), tab("b", "plan", "second"), tab("c", "ideas", "third")],
  active_index: 0,
  version: 1,
};

// Where the focus is: the id of the element, or of its nearest ancestor
// that has one.
const focusedId = (page) =>
  page.evaluate(() => {
    for (let e = document.activeElement; e; e = e.parentElement) if (e.id) return e.id;
    return "";
  });

describe("keyboard and screen readers", { skip: harnessMissing }, () => {
  const browser = suiteBrowser();

  test("a shown dialog keeps the focus, leaves the page behind it inert, and Escape gives the focus back", async () => {
    const rows = [
      { dialog: "open-modal", open: ["Control+o"], back: "editor" },
      { dialog: "saveas-modal", open: ["Control+Shift+s"], back: "editor" },
      { dialog: "share-modal", focus: "#btn-share", open: ["Enter"], back: "editor" },
      { dialog: "keys-overlay", open: ["F1"], back: "editor" },
      { dialog: "palette", focus: "#btn-new-tab", open: ["Control+p"], back: "btn-new-tab" },
    ];
    const { h, page, context, consoleLines } = await openSession(browser(), SEED);
    try {
      for (const r of rows) {
        await page.focus(r.focus ?? "#editor");
        for (const k of r.open) await page.keyboard.press(k);
        await page.waitForSelector(`#${r.dialog}:not([hidden])`);
        const inside = () => page.evaluate((id) => document.getElementById(id).contains(document.activeElement), r.dialog);
        await waitFor(inside, r.dialog + " takes the focus");
        const seen = new Set();
        for (const key of [...Array(9).fill("Tab"), ...Array(9).fill("Shift+Tab")]) {
          await page.keyboard.press(key);
          assert.ok(await inside(), `${r.dialog}: ${key} left the dialog for ${await focusedId(page)}`);
          seen.add(await page.evaluate(() => document.activeElement.outerHTML.slice(0, 60)));
        }
        // The editor behind cannot even be focused from a script.
        await page.evaluate(() => document.getElementById("editor").focus());
        assert.ok(await inside(), r.dialog + ": the editor took the focus");
        // Everything else is inert: neither the pointer nor the keys reach it.
        const inert = await page.evaluate(
          (id) =>
            ["titlebar", "tabbar", "editor-area", "statusbar"].filter((x) => !document.getElementById(x).closest("[inert]"))
              .concat(document.getElementById(id).closest("[inert]") ? [id] : []),
          r.dialog,
        );
        assert.deepEqual(inert, [], r.dialog + ": not inert, or the dialog is");
        await page.keyboard.press("Escape");
        await page.waitForSelector(`#${r.dialog}`, { state: "hidden" });
        await waitFor(async () => (await focusedId(page)) === r.back, `${r.dialog}: the focus back on ${r.back}`);
        assert.equal(await page.evaluate(() => document.querySelectorAll("[inert]").length), 0, r.dialog);
        assert.ok(seen.size >= 1);
      }
      // Nothing reached a tab behind the dialogs.
      assert.deepEqual((await h.readState()).tabs.map((t) => t.body), ["first", "second", "third"]);
      assert.deepEqual(consoleLines.filter((l) => /pageerror/.test(l)), []);
    } finally {
      await context.close();
      await h.cleanup();
    }
  });

  // Each state of the page as a user reaches it, audited in every look.
  test("axe finds no violation in any state, in any look", async () => {
    const seed = { ...SEED, tabs: [...SEED.tabs, tab("e", "empty", "")] };
    const press = (...keys) => async (page) => {
      for (const k of keys) await page.keyboard.press(k);
    };
    const share = (mode) => async (page) => {
      await page.focus("#btn-share");
      await page.keyboard.press("Enter");
      await page.waitForSelector("#share-modal:not([hidden])");
      if (mode === "guest") await page.click("#share-tab-guest");
    };
    const rows = [
      { state: "three tabs and an empty one", ready: "#tabbar .tab--active" },
      { state: "an empty tab", go: press("Control+4"), ready: ".cm-placeholder" },
      { state: "find and replace in the tab", go: press("Control+f"), ready: ".cm-search input:focus" },
      { state: "renaming a tab", go: async (p) => (await p.focus("#tabbar .tab--active"), p.keyboard.press("F2")), ready: ".tab-rename-input:focus" },
      { state: "find in all tabs", go: async (p) => (await press("Control+p")(p), p.keyboard.type("ir")), ready: "#palette-results li" },
      { state: "go to line, refused", go: async (p) => (await press("Control+i")(p), p.keyboard.type("x"), p.keyboard.press("Enter")), ready: "#goto-line:not([hidden])" },
      { state: "the keys at a glance", go: press("F1"), ready: "#keys-overlay:not([hidden])" },
      { state: "Open", go: press("Control+o"), ready: "#open-path-input:focus" },
      {
        state: "Open with its error",
        go: async (p, h) => (await press("Control+o")(p), p.keyboard.type(h.dir + "/none.txt"), p.keyboard.press("Enter")),
        ready: "#open-modal-err:not([hidden])",
      },
      { state: "Save As", go: press("Control+Shift+s"), ready: "#saveas-path-input:focus" },
      {
        state: "Save As with its error",
        go: async (p, h) => (await press("Control+Shift+s")(p), p.keyboard.type(h.dir), p.keyboard.press("Enter")),
        ready: "#saveas-modal-err:not([hidden])",
      },
      { state: "share, host", go: share("host"), ready: "#share-sender-name:focus" },
      {
        state: "share, host with its code and QR code",
        mailbox: true,
        go: async (p) => (await share("host")(p), p.click("#btn-generate-code"), waitForCode(p)),
        ready: "#share-qr:not([hidden])",
        done: (p) => p.click("#btn-cancel-share"),
      },
      { state: "share, guest", go: share("guest"), ready: "#share-code-input" },
      {
        state: "share, guest with its error",
        go: async (p) => (await share("guest")(p), p.click("#btn-receive-code")),
        ready: "#share-error:not([hidden])",
      },
    ];
    const { h, page, context, consoleLines } = await openSession(browser(), seed);
    try {
      const found = [];
      for (const r of rows) {
        if (r.mailbox && !MAILBOX) continue;
        await page.focus("#editor");
        if (r.go) await r.go(page, h);
        await page.waitForSelector(r.ready);
        for (const look of LOOKS) {
          await setLook(page, look);
          for (const v of await axeViolations(page, { contrast: look.name !== "dark" })) {
            found.push(`${r.state} (${look.name}): ${v}`);
          }
        }
        if (r.done) await r.done(page);
        for (let i = 0; i < 2; i++) await page.keyboard.press("Escape");
        await page.waitForFunction(() => document.querySelectorAll("[inert]").length === 0 && !document.querySelector(".tab-rename-input"));
        // Back on the first tab before the next row's keys.
        await page.keyboard.press("Control+1");
        await page.waitForSelector("#tabbar .tab--active#tab-a");
        await waitForShownTab(page);
      }
      assert.deepEqual(found, []);
      assert.deepEqual(consoleLines.filter((l) => /pageerror/.test(l)), []);
    } finally {
      await context.close();
      await h.cleanup();
    }
  });

  test("the tab bar from the keyboard: one stop, arrows, Home and End, F2 renames, Delete closes", async () => {
    const { h, page, context, consoleLines } = await openSession(browser(), SEED);
    const stops = () =>
      page.$$eval("#tabbar .tab:not(.tab--new)", (els) => els.map((e) => e.getAttribute("aria-label") + ":" + e.tabIndex));
    const focused = () => page.evaluate(() => document.activeElement.getAttribute("aria-label"));
    const active = async () => {
      const st = await h.readState();
      return st.tabs.map((t) => t.title).join(",") + "/" + st.tabs[st.active_index].title;
    };
    try {
      assert.deepEqual(await stops(), ["notes, unsaved:0", "plan, unsaved:-1", "ideas, unsaved:-1"]);
      await page.focus("#tabbar .tab--active");
      for (const [key, want] of [
        ["ArrowRight", "plan"],
        ["End", "ideas"],
        ["ArrowRight", "notes"],
        ["ArrowLeft", "ideas"],
        ["Home", "notes"],
        ["ArrowRight", "plan"],
      ]) {
        await page.keyboard.press(key);
        await waitFor(async () => (await active()).endsWith("/" + want), key + " selects " + want);
        // The state file may be written before the page has moved the focus.
        await waitFor(async () => (await focused()) === want + ", unsaved", key + " focuses " + want);
      }
      // The state file may be written before the page has drawn the answer.
      const oneStop = ["notes, unsaved:-1", "plan, unsaved:0", "ideas, unsaved:-1"].join();
      await waitFor(async () => (await stops()).join() === oneStop, "the one stop on plan");

      await page.keyboard.press("F2");
      await page.waitForSelector(".tab-rename-input:focus");
      await page.keyboard.press("Control+a");
      await page.keyboard.type("agenda");
      await page.keyboard.press("Enter");
      await waitFor(async () => (await active()) === "notes,agenda,ideas/agenda", "renamed");
      await waitFor(async () => (await focused()) === "agenda, unsaved", "the focus back on the renamed tab");

      await page.keyboard.press("Delete");
      await waitFor(async () => (await active()) === "notes,ideas/ideas", "closed");
      await waitFor(async () => (await focused()) === "ideas, unsaved", "the focus on the tab now active");
      await page.keyboard.press("Control+Shift+t");
      await waitFor(async () => (await active()) === "notes,agenda,ideas/agenda", "reopened at its place");
      assert.deepEqual(consoleLines.filter((l) => /Jotwick:|pageerror/.test(l)), []);
    } finally {
      await context.close();
      await h.cleanup();
    }
  });

  // Each task done with keys alone, one after the other from page load, and
  // its result read from the state file (or the peer, or the saved file).
  test("every task with keys alone, from page load", { skip: MAILBOX ? false : "no mailbox server" }, async () => {
    const { h, page, context, consoleLines } = await openSession(browser(), SEED);
    page.setDefaultTimeout(15000);
    const peers = [];
    const opened = join(h.dir, "from disk.txt");
    const savedAs = join(h.dir, "saved.txt");
    await writeFile(opened, "read from the disk\n");
    // Tab (or Shift+Tab) until the focus is on `selector`.
    const tabTo = async (selector, { back = false } = {}) => {
      for (let i = 0; i < 30; i++) {
        if (await page.evaluate((sel) => document.activeElement?.matches(sel), selector)) return;
        await page.keyboard.press(back ? "Shift+Tab" : "Tab");
      }
      throw new Error(`${selector} cannot be reached with ${back ? "Shift+Tab" : "Tab"}`);
    };
    const keys = (...list) => async () => {
      for (const k of list) await page.keyboard.press(k);
    };
    const type = (text) => page.keyboard.type(text);
    // "title,title,…/active title" as the state file has it, once the page
    // shows the same active tab (the file may be written first).
    const order = async () => {
      const st = await h.readState();
      const active = st.tabs[st.active_index];
      const shown = await page.$eval("#tabbar .tab--active", (t) => t.dataset.id);
      return st.tabs.map((t) => t.title).join(",") + "/" + (shown === active.id ? active.title : "?");
    };
    const orderIs = (want) => async () => (await order()) === want;
    const openShare = async () => {
      await tabTo("#btn-share", { back: true });
      await page.keyboard.press("Enter");
      await page.waitForSelector("#share-modal:not([hidden])");
    };
    let shared = null;
    const rows = [
      { task: "new tab", keys: keys("Control+n"), done: orderIs("notes,plan,ideas,tab 4/tab 4") },
      { task: "switch to the third tab", keys: keys("Control+3"), done: orderIs("notes,plan,ideas,tab 4/ideas") },
      {
        task: "rename it",
        keys: async () => {
          await tabTo("#tabbar .tab--active", { back: true });
          await keys("F2", "Control+a")();
          await type("agenda");
          await page.keyboard.press("Enter");
        },
        done: orderIs("notes,plan,agenda,tab 4/agenda"),
      },
      { task: "close it", keys: keys("Delete"), done: orderIs("notes,plan,tab 4/tab 4") },
      { task: "reopen it", keys: keys("Control+Shift+t"), done: orderIs("notes,plan,agenda,tab 4/agenda") },
      {
        task: "open a file",
        keys: async () => {
          await keys("Control+o")();
          await type(opened);
          await page.keyboard.press("Enter");
        },
        done: async () => (await h.readState()).tabs.some((t) => t.file_path === opened && t.body === "read from the disk\n"),
      },
      {
        task: "save as",
        keys: async () => {
          await keys("Control+Shift+s")();
          await type(savedAs);
          await page.keyboard.press("Enter");
        },
        done: async () => (await readFile(savedAs, "utf8").catch(() => "")) === "read from the disk\n",
      },
      {
        task: "share",
        keys: async () => {
          await openShare();
          await tabTo("#btn-generate-code");
          await page.keyboard.press("Enter");
          const receiver = cli(["receive", await waitForCode(page)]);
          peers.push(receiver);
          await receiver.wait();
          shared = receiver.out.stdout;
          await page.waitForSelector("#share-modal", { state: "hidden" });
        },
        done: async () => shared !== null && JSON.parse(shared).body === "read from the disk\n",
      },
      {
        task: "receive",
        keys: async () => {
          const sender = await cliSend(["--text", "sent by the peer"]);
          peers.push(sender);
          await openShare();
          await tabTo("#share-tab-guest");
          await page.keyboard.press("Enter");
          await tabTo("#share-code-input");
          await type(sender.code);
          await page.keyboard.press("Enter");
        },
        done: async () => (await h.readState()).tabs.some((t) => t.body === "sent by the peer"),
      },
    ];
    try {
      for (const r of rows) {
        await r.keys();
        await waitFor(r.done, r.task, 20000);
        // A dialog's work may show before it closes.
        await page.waitForFunction(() => document.querySelectorAll("[inert]").length === 0);
      }
      assert.deepEqual(consoleLines.filter((l) => /Jotwick:|pageerror/.test(l)), []);
    } finally {
      for (const p of peers) p.kill();
      await context.close();
      await h.cleanup();
    }
  });

  test("an error is an alert tied to its field, and goes with the next try", async () => {
    const { h, page, context } = await openSession(browser(), SEED);
    try {
      await page.keyboard.press("Control+o");
      await page.waitForSelector("#open-path-input:focus");
      await page.keyboard.type(h.dir + "/no-such-file.txt");
      await page.keyboard.press("Enter");
      await page.waitForSelector("#open-modal-err:not([hidden])");
      const field = await page.$eval("#open-path-input", (i) => ({
        invalid: i.getAttribute("aria-invalid"),
        describedBy: document.getElementById(i.getAttribute("aria-describedby"))?.id,
        role: document.getElementById(i.getAttribute("aria-describedby"))?.getAttribute("role"),
      }));
      assert.deepEqual(field, { invalid: "true", describedBy: "open-modal-err", role: "alert" });
      await page.keyboard.press("Escape");
      await page.keyboard.press("Control+o");
      await page.waitForSelector("#open-path-input:focus");
      assert.equal(await page.getAttribute("#open-path-input", "aria-invalid"), null);
      await page.keyboard.press("Escape");
      // An empty share code: the code field is what is wrong.
      await page.focus("#btn-share");
      await page.keyboard.press("Enter");
      await page.click("#share-tab-guest");
      await page.click("#btn-receive-code");
      await page.waitForSelector("#share-error:not([hidden])");
      assert.equal(await page.getAttribute("#share-code-input", "aria-invalid"), "true");
      assert.equal(await page.getAttribute("#share-error", "role"), "alert");
      await page.keyboard.press("Escape");
    } finally {
      await context.close();
      await h.cleanup();
    }
  });

  test("the status bar speaks once a burst of typing is saved, never per key", async () => {
    const { h, page, context } = await openSession(browser(), SEED);
    try {
      // Every change of what the live regions hold, as a screen reader
      // would be told of it.
      await page.evaluate(() => {
        window.__said = [];
        const regions = [...document.querySelectorAll("[aria-live], [role=status], [role=alert]")].filter((r) =>
          document.getElementById("statusbar").contains(r),
        );
        window.__regions = regions.map((r) => r.id);
        const watch = new MutationObserver(() => {
          for (const r of regions) if (r.textContent.trim() && r.textContent !== r.__last) window.__said.push(r.textContent);
          for (const r of regions) r.__last = r.textContent;
        });
        for (const r of regions) watch.observe(r, { childList: true, characterData: true, subtree: true });
      });
      assert.deepEqual(await page.evaluate(() => window.__regions), ["status-announce"]);
      await page.focus("#editor");
      // Each key is saved before the next comes.
      for (const c of "ten chars!") {
        const saves = await callCount(page, SAVES);
        await page.keyboard.type(c);
        await waitForAnswers(page, SAVES, saves + 1);
      }
      await waitFor(async () => (await h.readState()).tabs[0].body === "ten chars!first", "typed text saved");
      await page.waitForFunction(() => window.__said.length > 0, null, { timeout: 5000 });
      // One more key, saved and announced in its turn: anything more the
      // burst had to say would have been said before it.
      await page.keyboard.type("+");
      await page.waitForFunction(() => window.__said.length > 1, null, { timeout: 5000 });
      assert.deepEqual(await page.evaluate(() => window.__said), ["All changes saved", "All changes saved"]);
    } finally {
      await context.close();
      await h.cleanup();
    }
  });

  // Each colour against what is behind it, the layers mixed in, by the
  // WCAG formula: texts (placeholders included) 4.5:1, a control's edge,
  // focus ring and icon 3:1.
  test("when more contrast is asked for, every text and every control edge meets it, in both looks", async () => {
    const seed = { tabs: [tab("e", "empty", ""), tab("b", "plan", "second")], active_index: 0, version: 1 };
    const { h, page, context, consoleLines } = await openSession(browser(), seed);
    const measure = () =>
      contrastRatios(page, {
        texts: {
          "editor placeholder": [".cm-placeholder"],
          "inactive tab title": [".tab:not(.tab--active) .tab__title"],
          "cursor position": ["#status-pos"],
          "tab count": ["#status-tabs"],
          "shortcut hint": [".shortcut-label"],
          "path placeholder": ["#open-path-input", "::placeholder"],
          "dialog close": ["#open-modal-close"],
          // An icon is drawn in its control's text colour.
          "new-tab icon": ["#btn-new-tab"],
        },
        edges: {
          "path field border": ["#open-path-input", "borderTopColor"],
          "new-tab button border": ["#btn-new-tab", "borderTopColor"],
          "focus ring": ["#open-modal-confirm:focus", "outlineColor"],
        },
      });
    try {
      await page.emulateMedia({ contrast: "more" });
      await page.waitForFunction(() => document.documentElement.dataset.contrast === "more");
      // Icons, like edges, need 3:1.
      const low = ({ texts, edges }) =>
        Object.entries(texts)
          .filter(([k, v]) => v < (k.endsWith("icon") ? 3 : 4.5))
          .concat(Object.entries(edges).filter(([, v]) => v < 3));
      for (const look of ["default", "light"]) {
        await page.evaluate((s) => window.__jotwickDeliver("desktop:color-scheme", JSON.stringify(s)), look);
        await page.keyboard.press("Control+o");
        await page.waitForSelector("#open-path-input:focus");
        await page.keyboard.press("Tab");
        await page.waitForSelector("#open-modal-confirm:focus");
        const m = await measure();
        console.log(look + " look, more contrast: " + JSON.stringify(m));
        assert.deepEqual(low(m), [], look + ": " + JSON.stringify(m));
        await page.keyboard.press("Escape");
        await page.waitForSelector("#open-modal", { state: "hidden" });
      }
      // The desktop's own word does the same, and taking it back undoes it.
      await page.emulateMedia({ contrast: "no-preference" });
      await page.waitForFunction(() => !document.documentElement.dataset.contrast);
      await page.evaluate(() => window.__jotwickDeliver("desktop:contrast", '"more"'));
      await page.waitForFunction(() => document.documentElement.dataset.contrast === "more");
      await page.evaluate(() => window.__jotwickDeliver("desktop:contrast", '"default"'));
      await page.waitForFunction(() => !document.documentElement.dataset.contrast);
      assert.deepEqual(consoleLines.filter((l) => /pageerror/.test(l)), []);
    } finally {
      await context.close();
      await h.cleanup();
    }
  });

  test("window controls show their icons on keyboard focus as under the pointer", async () => {
    const { h, page, context } = await openSession(browser(), SEED);
    try {
      const color = () => page.$eval("#btn-close", (b) => getComputedStyle(b).color);
      const hidden = await color();
      // Focus from the keyboard: Tab onto it from the control before.
      await page.focus("#btn-maximize");
      await page.keyboard.press("Tab");
      assert.equal(await page.evaluate(() => document.activeElement.id), "btn-close");
      await waitFor(async () => (await color()) !== hidden, "the close icon shows");
      assert.equal(hidden, "rgba(0, 0, 0, 0)");
    } finally {
      await context.close();
      await h.cleanup();
    }
  });
});
