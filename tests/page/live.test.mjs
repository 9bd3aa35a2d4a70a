// Editing one tab together: two services of their own (own homes), each with
// the page open on it in Chromium, joined by one code through the local
// mailbox server and transit relay of scripts/with-test-env.sh.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { tab, suiteBrowser, tabTitles, waitFor } from "./harness.mjs";
import { joinLive, shownText } from "./live_peer.mjs";
import { cli, shareSession, shown, skip, text, waitForCode } from "./share_peer.mjs";

const skipLive = skip || (process.env.JOTWICK_TEST_TRANSIT_RELAY ? false : "no transit relay (run via scripts/with-test-env.sh)");

// The host's tab: CRLF lines, a lone CR, NUL, U+2028 and an astral character,
// all of which must reach the guest and come back byte for byte.
const HOST_BODY = "milk\r\neggs\r\nlone\rcr \u0000 sep\u2028 \u{1F600}\r\n";
const HOST_SEED = { tabs: [tab("p1", "plan", HOST_BODY)], active_index: 0, version: 1 };
const GUEST_SEED = { tabs: [tab("g1", "mine", "guest's own")], active_index: 0, version: 1 };

// The body the state file holds for the tab titled `title`, once it settles.
async function bodyOf(h, title) {
  const s = await h.readState();
  const t = s.tabs.find((x) => x.title === title);
  return t ? t.body : undefined;
}

// Both editors' texts once they agree (the drawn lines; bytes come from the
// state files).
async function converged(a, b, timeout = 20000) {
  return waitFor(
    async () => {
      const [x, y] = [await shownText(a), await shownText(b)];
      return x === y && { text: x };
    },
    "both editors to show the same text",
    timeout,
  );
}

describe("editing a tab together", { skip: skipLive }, () => {
  const browser = suiteBrowser();

  test("both type, both see, both save the same bytes; cursors, undo and stopping", async () => {
    const host = await shareSession(browser(), HOST_SEED);
    const guest = await shareSession(browser(), GUEST_SEED);
    try {
      await joinLive(host, guest);
      assert.equal(await text(host.page, "status-live-text"), "⇄ Editing together with Sam");
      assert.equal(await text(guest.page, "status-live-text"), "⇄ Editing together with Maya");
      const titles = await tabTitles(guest.page);
      assert.equal(titles.at(-1), "⇄ ● From Maya · plan");
      assert.match(await guest.page.getAttribute("#tabbar .tab--active", "title"), /editing together with Maya$/);
      assert.equal(await text(host.page, "share-host-done-msg"), "✅ Connected: you are editing this tab together.");
      assert.equal(await text(host.page, "status-eol"), await text(guest.page, "status-eol"));
      await converged(host.page, guest.page);

      // The host types at the end, the guest at the start, at once.
      await host.page.click("#editor");
      await host.page.keyboard.press("Control+End");
      await guest.page.click("#editor");
      await guest.page.keyboard.press("Control+Home");
      await Promise.all([host.page.keyboard.type("host"), guest.page.keyboard.type("guest ")]);
      const want = "guest " + HOST_BODY + "host";
      await waitFor(async () => (await bodyOf(host.h, "plan")) === want, "host's state file", 20000);
      await waitFor(async () => (await bodyOf(guest.h, "From Maya · plan")) === want, "guest's state file", 20000);

      // Each sees the other's cursor, named.
      await waitFor(() => guest.page.$eval(".cm-peer-cursor__label", (e) => e.textContent === "Maya").catch(() => false), "Maya's cursor");
      await waitFor(() => host.page.$eval(".cm-peer-cursor__label", (e) => e.textContent === "Sam").catch(() => false), "Sam's cursor");

      // Undo takes back one's own typing only.
      await guest.page.keyboard.press("Control+z");
      const undone = HOST_BODY + "host";
      await waitFor(async () => (await bodyOf(guest.h, "From Maya · plan")) === undone, "guest's undo saved", 20000);
      await waitFor(async () => (await bodyOf(host.h, "plan")) === undone, "guest's undo reached the host", 20000);

      // The host stops: both keep the text, the guest is told why.
      await host.page.click("#status-live-stop");
      await waitFor(async () => !(await shown(guest.page, "status-live")), "guest's live mark gone", 20000);
      assert.equal(await text(guest.page, "live-notice-msg"), "The other side stopped editing together.");
      assert.equal(await shown(host.page, "status-live"), false);
      assert.equal((await tabTitles(guest.page)).at(-1).startsWith("⇄"), false);
      await guest.page.keyboard.type("!");
      await waitFor(async () => (await bodyOf(guest.h, "From Maya · plan")) === "!" + undone, "guest edits alone", 20000);
      assert.equal(await bodyOf(host.h, "plan"), undone);
      const errors = (lines) => lines.filter((l) => /Jotwick:|pageerror/.test(l));
      assert.deepEqual(errors(host.consoleLines), []);
      assert.deepEqual(errors(guest.consoleLines), []);
    } finally {
      await host.cleanup();
      await guest.cleanup();
    }
  });

  test("concurrent edits from both sides converge to the same bytes", async () => {
    const host = await shareSession(browser(), HOST_SEED);
    const guest = await shareSession(browser(), GUEST_SEED);
    const seed = Number(process.env.JOTWICK_LIVE_SEED || Date.now() % 1000000);
    console.log("convergence seed", seed);
    try {
      await joinLive(host, guest);
      await converged(host.page, guest.page);
      for (const p of [host.page, guest.page]) await p.click("#editor");
      // A small generator of our own, so that a seed replays a run.
      let x = seed >>> 0 || 1;
      const rand = (n) => {
        x ^= x << 13;
        x ^= x >>> 17;
        x ^= x << 5;
        return (x >>> 0) % n;
      };
      const inserts = ["a", "xy", "é", "e\u0301", "\u{1F44D}\u{1F3FD}", " ", "\u{1F600}"];
      const moves = ["ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown", "Home", "End"];
      const plan = (n) =>
        Array.from({ length: n }, () => {
          const kind = rand(10);
          if (kind < 3) return { key: moves[rand(moves.length)], times: 1 + rand(4) };
          if (kind < 6) return { insert: inserts[rand(inserts.length)] };
          if (kind < 7) return { key: "Enter", times: 1 };
          if (kind < 8) return { key: rand(2) ? "Backspace" : "Delete", times: 1 + rand(3) };
          return { replace: inserts[rand(inserts.length)], width: 1 + rand(3) };
        });
      const run = async (page, ops) => {
        for (const op of ops) {
          if (op.insert) await page.keyboard.insertText(op.insert);
          else if (op.replace) {
            for (let i = 0; i < op.width; i++) await page.keyboard.press("Shift+ArrowRight");
            await page.keyboard.insertText(op.replace);
          } else for (let i = 0; i < op.times; i++) await page.keyboard.press(op.key);
          if (rand(8) === 0) await new Promise((r) => setTimeout(r, rand(20)));
        }
      };
      const edits = Number(process.env.JOTWICK_LIVE_EDITS || 1000);
      await Promise.all([run(host.page, plan(edits)), run(guest.page, plan(edits))]);
      const { text: agreed } = await converged(host.page, guest.page, 60000).catch(async (err) => {
        console.log("host:", JSON.stringify(await shownText(host.page)), host.consoleLines);
        console.log("guest:", JSON.stringify(await shownText(guest.page)), guest.consoleLines);
        throw err;
      });
      assert.ok(agreed.length > 0);
      const body = await waitFor(
        async () => {
          const [a, b] = [await bodyOf(host.h, "plan"), await bodyOf(guest.h, "From Maya · plan")];
          return a !== undefined && a === b && { a };
        },
        `the same bytes in both state files (seed ${seed})`,
        30000,
      );
      assert.ok(body.a.length > 0);
    } finally {
      await host.cleanup();
      await guest.cleanup();
    }
  });

  test("a 10 MB tab, and a 2 MB paste into it, reach the other side byte for byte", async () => {
    const line = "a line of a large tab, \u00e9\u{1F600}\r\n";
    const big = line.repeat(Math.ceil((10 * 1024 * 1024) / line.length));
    const host = await shareSession(browser(), { tabs: [tab("p1", "plan", big)], active_index: 0, version: 1 });
    const guest = await shareSession(browser(), GUEST_SEED);
    try {
      host.page.setDefaultTimeout(60000);
      guest.page.setDefaultTimeout(60000);
      await joinLive(host, guest, { timeout: 60000 });
      await waitFor(async () => (await bodyOf(guest.h, "From Maya · plan")) === big, "the guest's copy of 10 MB", 60000);
      const paste = "pasted \u2028 text\r\n".repeat(100000);
      await host.page.click("#editor");
      await host.page.keyboard.press("Control+Home");
      await host.page.keyboard.insertText(paste);
      await waitFor(async () => (await bodyOf(guest.h, "From Maya · plan")) === paste + big, "the paste at the guest", 60000);
      assert.equal(await shown(guest.page, "status-live"), true, "still editing together");
    } finally {
      await host.cleanup();
      await guest.cleanup();
    }
  });

  test("towards the reference CLI, 'Edit together' sends a copy and says so", async () => {
    const host = await shareSession(browser(), HOST_SEED);
    let receiver = null;
    try {
      await host.page.click("#btn-share");
      await host.page.check("#share-how-live");
      await host.page.click("#btn-generate-code");
      const code = await waitForCode(host.page);
      receiver = cli(["receive", code]);
      assert.equal(await receiver.wait(), 0, receiver.out.stderr);
      assert.equal(JSON.parse(receiver.out.stdout).body, HOST_BODY);
      await waitFor(() => shown(host.page, "share-host-done"), "done");
      assert.equal(await text(host.page, "share-host-done-msg"), "✅ They cannot edit together, so a copy was sent.");
      assert.equal(await shown(host.page, "status-live"), false);
    } finally {
      receiver?.kill();
      await host.cleanup();
    }
  });

  test("closing the tab, quitting or a killed peer ends it on the other side, and both keep their text", async () => {
    const told = {
      "close the tab": "The other side stopped editing together.",
      quit: "The other side stopped editing together.",
      "kill the peer": "The connection was lost.",
    };
    for (const how of Object.keys(told)) {
      const host = await shareSession(browser(), HOST_SEED);
      const guest = await shareSession(browser(), GUEST_SEED);
      try {
        await joinLive(host, guest);
        await converged(host.page, guest.page);
        if (how === "close the tab") await guest.page.click("#tabbar .tab--active + .tab__close");
        else if (how === "quit") await guest.h.stop();
        else guest.h.kill();
        await waitFor(async () => !(await shown(host.page, "status-live")), "host's live mark gone", 20000);
        assert.equal(await text(host.page, "live-notice-msg"), told[how], how);
        assert.equal(await bodyOf(host.h, "plan"), HOST_BODY, how);
      } finally {
        await host.cleanup();
        await guest.cleanup();
      }
    }
  });
});
