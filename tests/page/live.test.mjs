// Editing one tab together: two services of their own (own homes), each with
// the page open on it in Chromium, joined by one code through the local
// mailbox server and transit relay of scripts/with-test-env.sh: what each
// side sees, undo, the copy towards the CLI, and every way it ends.
// live-converge and live-large hold the longer runs.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { insertOnPage, suiteBrowser, tabTitles, waitFor } from "./harness.mjs";
import { GUEST_SEED, HOST_BODY, HOST_SEED, RELAY_PORT, bodyOf, converged, farEnds, joinLive, skipLive } from "./live_peer.mjs";
import { cli, shareSession, shown, text, waitForCode } from "./share_peer.mjs";

describe("editing a tab together", { skip: skipLive }, () => {
  const browser = suiteBrowser();
  // What either page reported as going wrong.
  const errors = (lines) => lines.filter((l) => /Jotwick:|pageerror/.test(l));

  // Direct on loopback, and (--no-listen on both sides) through the relay alone.
  for (const [path, args] of [
    ["direct", []],
    ["through the relay", ["--no-listen"]],
  ]) {
    test(`${path}: both type, both see, both save the same bytes; cursors, undo and stopping`, async () => {
      const host = await shareSession(browser(), HOST_SEED, { args });
      const guest = await shareSession(browser(), GUEST_SEED, { args });
      try {
        await joinLive(host, guest);
        // Each side reaches loopback alone, and the channel goes the row's way.
        for (const side of [host, guest]) {
          const ends = await farEnds(side.h.pid);
          assert.deepEqual(ends.filter((e) => !/^127\.|^::1$/.test(e.address)), []);
          assert.equal(ends.some((e) => e.port === RELAY_PORT), path !== "direct", JSON.stringify(ends));
        }
        // Each side's name comes in its first record, which may follow the
        // live mark: until then the bar says "with someone".
        for (const [side, name] of [[host, "Sam"], [guest, "Maya"]]) {
          const want = `⇄ Editing together with ${name}`;
          await waitFor(async () => (await text(side.page, "status-live-text")) === want, want, 20000);
        }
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
        assert.deepEqual(errors(host.consoleLines), []);
        assert.deepEqual(errors(guest.consoleLines), []);
      } finally {
        await host.cleanup();
        await guest.cleanup();
      }
    });
  }

  test("an edit the editor reads back in halves of a character reaches the other side whole", async () => {
    const host = await shareSession(browser(), HOST_SEED);
    const guest = await shareSession(browser(), GUEST_SEED);
    try {
      await joinLive(host, guest);
      await converged(host.page, guest.page);
      // The guest's cursor at the end; an emoji lands on the page in front of
      // the one the text holds, which the editor reads unit by unit.
      await guest.page.click("#editor");
      await guest.page.keyboard.press("Control+End");
      await insertOnPage(guest.page, "\u{1F600}", "\u{1F44D}");
      const want = HOST_BODY.replace("\u{1F600}", "\u{1F44D}\u{1F600}");
      await waitFor(async () => (await bodyOf(host.h, "plan")) === want, "host's state file", 20000);
      await waitFor(async () => (await bodyOf(guest.h, "From Maya · plan")) === want, "guest's state file", 20000);
      await converged(host.page, guest.page);
      assert.deepEqual(errors(host.consoleLines), []);
      assert.deepEqual(errors(guest.consoleLines), []);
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
