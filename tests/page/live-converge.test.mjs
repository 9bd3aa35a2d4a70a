// Editing one tab together, two services of their own (own homes) with the
// page open on each in Chromium, through the local mailbox server and
// transit relay of scripts/with-test-env.sh: concurrent edits converge.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { suiteBrowser, waitFor } from "./harness.mjs";
import { GUEST_SEED, HOST_SEED, bodyOf, converged, joinLive, shownText, skipLive } from "./live_peer.mjs";
import { shareSession } from "./share_peer.mjs";

describe("editing a tab together", { skip: skipLive }, () => {
  const browser = suiteBrowser();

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

});
