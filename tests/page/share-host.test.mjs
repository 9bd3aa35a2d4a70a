// The share dialog's host side in Chromium against the real service, with
// Debian's wormhole CLI as the receiving peer, through the local mailbox
// server of scripts/with-test-env.sh.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import {
  activeTabIndex,
  startHarness,
  suiteBrowser,
  tabTitles,
  waitFor,
  waitForAnswers,
  waitForSubscription,
  waitForTabs,
  watchPage,
} from "./harness.mjs";
import {
  MAILBOX,
  SEED,
  cli,
  cliSend,
  readQrCanvas,
  shareSession,
  shown,
  skip,
  text,
  threadsOf,
  waitForCode,
  waitForThreadsGone,
} from "./share_peer.mjs";

describe("share dialog: sharing", { skip }, () => {
  const browser = suiteBrowser();

  const session = (seed) => shareSession(browser(), seed);
  test("shares the active tab: name, code, copy, the peer's copy, done and the automatic close", async () => {
    const { h, page, context, consoleLines, cleanup } = await session();
    const peers = [];
    try {
      await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: h.url });
      // The latest typing goes with the share.
      await page.fill("#editor", "milk and honey");
      await page.click("#btn-share");
      assert.equal(await shown(page, "share-modal"), true);
      assert.equal(await page.$eval("#btn-share", (b) => b.classList.contains("share-btn--active")), true);
      assert.equal(await text(page, "share-preview-title"), "todo");
      assert.equal(await page.evaluate(() => document.activeElement.id), "share-sender-name");
      // Nothing to copy yet: the button stays unmarked.
      await page.$eval("#btn-copy-code", (b) => b.click());
      assert.equal(await page.$eval("#btn-copy-code", (b) => b.classList.contains("copied")), false);

      await page.fill("#share-sender-name", "  laptop  ");
      await page.press("#share-sender-name", "Enter"); // does nothing
      assert.equal(await shown(page, "share-host-idle"), true);
      await page.click("#btn-generate-code");
      assert.equal(await shown(page, "share-host-active"), true);
      assert.equal(await shown(page, "share-sender-chip"), true);
      assert.equal(await text(page, "share-sender-chip-name"), "laptop");
      const code = await waitForCode(page);
      assert.equal(await text(page, "share-host-status"), "⏳ Waiting for peer to connect…");

      // Beside the code, its link as a QR code drawn from the service's data.
      await waitFor(() => shown(page, "share-qr"), "QR code");
      const qr = await page.evaluate((c) => window.jotwick.App.GetShareQrCode(c), code);
      const link = new URL(qr.uri);
      assert.equal(link.protocol + link.pathname, "wormhole-transfer:" + code);
      // The server's address, without the endpoint's "/v1".
      assert.equal(link.searchParams.get("rendezvous") + "/v1", MAILBOX);
      assert.equal(await page.getAttribute("#share-qr-code", "aria-label"), "QR code of the share code " + code);
      const drawn = await readQrCanvas(page);
      assert.deepEqual(
        { side: drawn.side, firstDark: drawn.firstDark, quietLight: drawn.quietLight, modules: drawn.modules },
        { side: qr.size + 8, firstDark: 4, quietLight: true, modules: qr.modules },
      );
      assert.ok(Number.isInteger(drawn.modulePx) && drawn.modulePx >= 3, "module of " + drawn.modulePx + " px");

      await page.click("#btn-copy-code");
      await waitFor(() => page.$eval("#btn-copy-code", (b) => b.classList.contains("copied")), "copied mark");
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), code);
      await waitFor(
        async () => !(await page.$eval("#btn-copy-code", (b) => b.classList.contains("copied"))),
        "copied mark removed",
        4000,
      );

      const receiver = cli(["receive", code]);
      peers.push(receiver);
      assert.equal(await receiver.wait(), 0, receiver.out.stderr);
      assert.equal(
        receiver.out.stdout,
        '{"tab_title":"todo","body":"milk and honey","sender_label":"laptop","version":1}\n',
      );
      await waitFor(() => shown(page, "share-host-done"), "done section", 10000);
      assert.equal(await shown(page, "share-host-active"), false);
      await waitFor(async () => !(await shown(page, "share-modal")), "automatic close", 6000);
      assert.equal(await page.$eval("#btn-share", (b) => b.classList.contains("share-btn--active")), false);
      assert.equal(await page.evaluate(() => document.activeElement.id), "editor");
      assert.deepEqual(consoleLines.filter((l) => /Jotwick:|Content Security Policy|pageerror/.test(l)), []);
    } finally {
      for (const p of peers) p.kill();
      await cleanup();
    }
  });

  test("cancel and close end a share or receive and bring back the idle sections", async () => {
    const { h, page, cleanup } = await session();
    try {
      await page.click("#btn-share");
      await page.fill("#share-sender-name", "me");
      await page.click("#btn-generate-code");
      await waitForCode(page);
      await waitFor(() => shown(page, "share-qr"), "QR code");
      await page.click("#btn-cancel-share");
      assert.equal(await shown(page, "share-modal"), true);
      assert.equal(await shown(page, "share-host-idle"), true);
      assert.equal(await shown(page, "share-host-active"), false);
      assert.equal(await page.inputValue("#share-sender-name"), "");
      assert.equal(await text(page, "share-code-value"), "—");
      assert.equal(await shown(page, "share-qr"), false, "the old code's QR code stays behind");

      await page.click("#share-tab-guest");
      const before = await threadsOf(h.pid);
      // Codes nobody sends on, of this run alone: the mailbox server keeps a
      // cancelled receive's claim on its nameplate, and the third receive on
      // one is refused as crowded.
      const unused = (n) => `${process.pid}${n}-aardvark-adroitness`;
      await page.fill("#share-code-input", unused(1));
      await page.click("#btn-receive-code");
      await waitForAnswers(page, "ShareReceiveAs", 1);
      await page.click("#btn-cancel-receive");
      assert.equal(await shown(page, "share-guest-idle"), true);
      assert.equal(await shown(page, "share-panel-guest"), true);

      // Escape closes while waiting; reopening shows the idle sections on the
      // panel shown last.
      await page.fill("#share-code-input", unused(2));
      await page.click("#btn-receive-code");
      await waitForAnswers(page, "ShareReceiveAs", 2);
      const receiving = [...(await threadsOf(h.pid))].filter((t) => !before.has(t));
      assert.ok(receiving.length > 0, "no thread of the receive to wait for");
      await page.keyboard.press("Escape");
      assert.equal(await shown(page, "share-modal"), false);
      assert.equal(await page.evaluate(() => document.activeElement.id), "editor");
      await page.click("#btn-share");
      assert.equal(await shown(page, "share-panel-guest"), true);
      assert.equal(await shown(page, "share-guest-idle"), true);
      assert.equal(await shown(page, "share-guest-waiting"), false);
      assert.equal(await page.inputValue("#share-code-input"), "");
      // The cancelled receives never report a failure. Once they have
      // ended, an answer to the page comes after anything they said.
      await waitForThreadsGone(h.pid, receiving, "the cancelled receives' end");
      await page.evaluate(() => window.jotwick.App.Workspace());
      assert.equal(await shown(page, "share-error"), false);
    } finally {
      await cleanup();
    }
  });

  // A relay setting that cannot be used leaves the notes open; the share
  // and the receive each say why when tried, in the dialog.
  test("a bad relay setting: sharing and receiving show its reason", async () => {
    const { page, cleanup } = await shareSession(browser(), SEED, { args: ["--relay-url", "http://bad.example/v1"] });
    const reason = "--relay-url: relay url must start with ws:// or wss://";
    try {
      await page.click("#btn-share");
      await page.click("#btn-generate-code");
      await waitFor(() => shown(page, "share-error"), "the share's error");
      assert.equal(await text(page, "share-error"), "⚠ share: open wormhole: " + reason);
      assert.equal(await shown(page, "share-host-idle"), true);

      await page.click("#share-tab-guest");
      await page.fill("#share-code-input", "4-aardvark-adroitness");
      await page.click("#btn-receive-code");
      await waitFor(async () => (await text(page, "share-error")).includes("receive handshake"), "the receive's error");
      assert.equal(await text(page, "share-error"), "⚠ share: receive handshake: " + reason);
      assert.equal(await shown(page, "share-guest-idle"), true);
    } finally {
      await cleanup();
    }
  });

  test("a finished share's automatic close never ends a newer share", async () => {
    const h = await startHarness(SEED);
    // The page's clock stands still after loading, so the 2.5 s close is due
    // only when the test says so, however slow the machine.
    const context = await browser().newContext({ viewport: { width: 1000, height: 640 } });
    await context.clock.install();
    const page = await context.newPage();
    page.setDefaultTimeout(15000);
    await watchPage(page);
    const peers = [];
    try {
      await page.goto(h.url);
      await waitForTabs(page, SEED.tabs.length);
      // The dialog subscribes to the share events once the runtime is there,
      // on a poll that stops with the clock.
      await waitForSubscription(page, "share:done");
      await page.clock.pauseAt(Date.now() + 1000);

      await page.click("#btn-share");
      await page.click("#btn-generate-code");
      const first = await waitForCode(page);
      const r1 = cli(["receive", first]);
      peers.push(r1);
      assert.equal(await r1.wait(), 0, r1.out.stderr);
      await waitFor(() => shown(page, "share-host-done"), "done section", 10000);

      // Before the close is due: close, reopen and start another share.
      await page.click("#share-modal-close");
      await page.click("#btn-share");
      await page.click("#btn-generate-code");
      const second = await waitForCode(page);
      assert.notEqual(second, first);
      await page.clock.runFor(3000);
      assert.equal(await shown(page, "share-modal"), true);
      assert.equal(await text(page, "share-code-value"), second);

      const r2 = cli(["receive", second]);
      peers.push(r2);
      assert.equal(await r2.wait(), 0, r2.out.stderr);
      assert.equal(r2.out.stdout, '{"tab_title":"todo","body":"milk","version":1}\n');
      await waitFor(() => shown(page, "share-host-done"), "second done section", 10000);
      // Its own close still comes when due.
      await page.clock.runFor(3000);
      assert.equal(await shown(page, "share-modal"), false);
    } finally {
      for (const p of peers) p.kill();
      await context.close();
      await h.cleanup();
    }
  });
});
