// Find in all tabs, in Chromium against the real service: what a query
// lists (titles, then lines of text, with the match marked and markup shown
// as text), and where Enter and Escape leave the user.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { harnessMissing, openSession, suiteBrowser, tab, waitFor, waitForShownTab } from "./harness.mjs";

const SEED = {
  tabs: [
    tab("m1", "Meeting notes", "Agenda\nBudget review\nthe NEEDLE is here\n"),
    tab("g2", "Groceries", "milk\n<b>bold</b> & <i>x</i>\nneedle and thread\n"),
    tab("r3", "Recipes <script>", "Café crème\ncafe\u0301 au lait\n\u{1F600} smile\n"),
    tab("p4", "plan", "nothing to see"),
  ],
  active_index: 3,
  version: 1,
};

// What the palette lists: per result its kind, title, where, and the
// marked parts, read from the page as a person would see them.
async function listed(page) {
  return page.$$eval("#palette-results .palette__result", (els) =>
    els.map((li) => ({
      title: li.querySelector(".palette__title").textContent,
      where: li.querySelector(".palette__where").textContent,
      line: li.querySelector(".palette__line")?.textContent ?? null,
      marks: [...li.querySelectorAll("mark")].map((m) => m.textContent),
      // Anything but text and <mark> would be markup taken for markup.
      elements: [...li.querySelectorAll("*")].filter((e) => !/^(SPAN|MARK)$/.test(e.tagName)).length,
    })),
  );
}

// Types `query` into the palette (opened if need be) and waits until the
// status line speaks of this query's answer.
async function ask(page, query) {
  if (await page.$eval("#palette", (e) => e.hidden)) await page.keyboard.press("Control+p");
  await page.waitForSelector("#palette-input:focus");
  await page.fill("#palette-input", query);
  await page.waitForFunction(
    (q) => document.getElementById("palette-status").textContent.includes("“" + q + "”"),
    query,
  );
  return listed(page);
}

describe("find in all tabs", { skip: harnessMissing }, () => {
  const browser = suiteBrowser();

  test("titles first, then each matching line, the match marked and markup shown as text", async () => {
    const rows = [
      {
        name: "a title match",
        query: "meet",
        want: [{ title: "Meeting notes", where: "tab", line: null, marks: ["Meet"], elements: 0 }],
      },
      {
        name: "text matches in tab order, case folded",
        query: "needle",
        want: [
          { title: "Meeting notes", where: "line 3", line: "the NEEDLE is here", marks: ["NEEDLE"], elements: 0 },
          { title: "Groceries", where: "line 3", line: "needle and thread", marks: ["needle"], elements: 0 },
        ],
      },
      {
        name: "markup in the text",
        query: "<b>",
        want: [{ title: "Groceries", where: "line 2", line: "<b>bold</b> & <i>x</i>", marks: ["<b>"], elements: 0 }],
      },
      {
        name: "markup in a title",
        query: "<script",
        want: [{ title: "Recipes <script>", where: "tab", line: null, marks: ["<script"], elements: 0 }],
      },
      {
        name: "an emoji in the query",
        query: "\u{1F600} S",
        want: [{ title: "Recipes <script>", where: "line 3", line: "\u{1F600} smile", marks: ["\u{1F600} s"], elements: 0 }],
      },
      {
        name: "a combining mark in the query",
        query: "E\u0301 AU",
        want: [{ title: "Recipes <script>", where: "line 2", line: "cafe\u0301 au lait", marks: ["e\u0301 au"], elements: 0 }],
      },
    ];
    const { h, page, context, consoleLines } = await openSession(browser(), SEED);
    try {
      for (const r of rows) assert.deepEqual(await ask(page, r.query), r.want, r.name);

      await ask(page, "qqqzzz");
      assert.deepEqual(await listed(page), []);
      assert.equal(await page.textContent("#palette-status"), "Nothing matches “qqqzzz”.");

      // Up and Down move the choice, round the ends; the field keeps the focus
      // and names the chosen option.
      await ask(page, "needle");
      const chosen = () =>
        page.evaluate(() => {
          const id = document.getElementById("palette-input").getAttribute("aria-activedescendant");
          return document.getElementById(id).querySelector(".palette__title").textContent;
        });
      assert.equal(await chosen(), "Meeting notes");
      await page.keyboard.press("ArrowDown");
      assert.equal(await chosen(), "Groceries");
      await page.keyboard.press("ArrowDown");
      assert.equal(await chosen(), "Meeting notes");
      await page.keyboard.press("ArrowUp");
      assert.equal(await chosen(), "Groceries");

      // Enter goes to the tab and selects the match in its line.
      await page.keyboard.press("Enter");
      await page.waitForSelector("#palette", { state: "hidden" });
      await page.waitForFunction(() => document.querySelector("#tabbar .tab--active")?.dataset.id === "g2");
      await waitForShownTab(page);
      await page.waitForFunction(() => getSelection().toString() === "needle");
      assert.equal(await page.evaluate(() => document.activeElement.id), "editor");
      assert.equal(await page.textContent("#status-pos"), "Ln 3, Col 1");

      // Escape closes and gives the focus back where it was; nothing moved.
      await page.focus("#btn-new-tab");
      await page.keyboard.press("Control+p");
      await page.waitForSelector("#palette-input:focus");
      await page.keyboard.press("Escape");
      await page.waitForSelector("#palette", { state: "hidden" });
      assert.equal(await page.evaluate(() => document.activeElement.id), "btn-new-tab");
      await waitFor(async () => (await h.readState()).active_index === 1, "the tab gone to, in the state file");

      // What was just typed, not yet saved, is found too.
      await page.focus("#editor");
      await page.keyboard.press("Control+End");
      await page.keyboard.type("freshly typed");
      assert.deepEqual(
        (await ask(page, "freshly")).map((r) => [r.title, r.where, r.line]),
        [["Groceries", "line 4", "freshly typed"]],
      );
      await page.keyboard.press("Escape");
      assert.deepEqual(consoleLines.filter((l) => /Jotwick:|pageerror/.test(l)), []);
    } finally {
      await context.close();
      await h.cleanup();
    }
  });

  test("a thousand tabs: a tab never shown is found, and at most 200 results are listed", async () => {
    const tabs = [];
    for (let i = 0; i < 1000; i++) {
      tabs.push(tab("t" + i, "note " + (i + 1), "line one\nline two\n" + (i === 998 ? "the hidden marker\n" : "")));
    }
    const { h, page, context, consoleLines } = await openSession(browser(), { tabs, active_index: 0, version: 1 }, {
      timeout: 20000,
    });
    try {
      const found = await ask(page, "HIDDEN MARKER");
      assert.deepEqual(found, [{ title: "note 999", where: "line 3", line: "the hidden marker", marks: ["hidden marker"], elements: 0 }]);
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => document.querySelector("#tabbar .tab--active")?.dataset.id === "t998");
      await waitForShownTab(page);
      await page.waitForFunction(() => getSelection().toString() === "hidden marker");

      const many = await ask(page, "line");
      assert.equal(many.length, 200);
      assert.equal(await page.textContent("#palette-status"), "The first 200 results for “line”.");
      // No title has "line": every result is a text line, in tab order.
      assert.deepEqual(
        many.slice(0, 3).map((r) => [r.title, r.where]),
        [["note 1", "line 1"], ["note 1", "line 2"], ["note 2", "line 1"]],
      );
      // Titles come first, best first: "note 10" beats "note 100".
      const titles = await ask(page, "note 10");
      assert.equal(titles[0].title, "note 10");
      await page.keyboard.press("Escape");
      assert.deepEqual(consoleLines.filter((l) => /Jotwick:|pageerror/.test(l)), []);
    } finally {
      await context.close();
      await h.cleanup();
    }
  });
});
