// The share dialog in Chromium against the real service, with Debian's
// wormhole CLI as the peer, through the local mailbox server of
// scripts/with-test-env.sh.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import {
  activeTabIndex,
  harnessMissing,
  launchBrowser,
  openPage,
  startHarness,
  tab,
  tabTitles,
  waitFor,
  waitForTabs,
} from "./harness.mjs";

const MAILBOX = process.env.JOTWICK_TEST_MAILBOX_URL;
const skip =
  harnessMissing || (MAILBOX ? false : "JOTWICK_TEST_MAILBOX_URL not set (run via scripts/with-test-env.sh)");

const SEED = {
  tabs: [tab("a1", "notes", "first"), tab("b2", "todo", "milk")],
  active_index: 1,
  version: 1,
};

// `wormhole --relay-url MAILBOX <args>`, with its output collected.
function cli(args) {
  const proc = spawn("/usr/bin/wormhole", ["--relay-url", MAILBOX, ...args], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  const out = { stdout: "", stderr: "" };
  proc.stdout.on("data", (d) => (out.stdout += d));
  proc.stderr.on("data", (d) => (out.stderr += d));
  const exited = new Promise((resolve) => proc.on("exit", (code) => resolve(code)));
  return {
    out,
    async wait(timeout = 30000) {
      const timer = setTimeout(() => proc.kill("SIGKILL"), timeout);
      const code = await exited;
      clearTimeout(timer);
      return code;
    },
    kill() {
      if (proc.exitCode === null) proc.kill("SIGKILL");
    },
  };
}

// Starts `wormhole send <args>` and waits for the code it prints.
async function cliSend(args) {
  const p = cli(["send", ...args]);
  const code = await waitFor(() => /Wormhole code is: (\S+)/.exec(p.out.stderr)?.[1], "CLI code", 30000);
  return { ...p, code };
}

const shown = (page, id) => page.$eval("#" + id, (e) => !e.hidden);
const text = (page, id) => page.textContent("#" + id);

async function waitForCode(page) {
  await page.waitForFunction(() => /^\d+-[a-z]+-[a-z]+$/.test(document.getElementById("share-code-value").textContent), null, {
    timeout: 20000,
  });
  return text(page, "share-code-value");
}

describe("share dialog", { skip }, () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  async function session(seed = SEED) {
    const h = await startHarness(seed);
    const p = await openPage(browser, h.url);
    await waitForTabs(p.page, seed.tabs.length);
    const cleanup = async () => {
      await p.context.close();
      await h.cleanup();
    };
    return { h, ...p, cleanup };
  }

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

  test("receives a peer's texts as new tabs, shown as text only", async () => {
    const { page, consoleLines, cleanup } = await session();
    const peers = [];
    try {
      await page.click("#btn-share");
      await page.click("#share-tab-guest");
      assert.equal(await shown(page, "share-panel-guest"), true);
      assert.equal(await shown(page, "share-panel-host"), false);
      assert.equal(await page.getAttribute("#share-tab-guest", "aria-selected"), "true");

      const rows = [
        { sent: "hello", title: "shared note", body: "hello" },
        {
          sent: '{"TAB_TITLE":"<b>bold</b>","body":"<img src=x onerror=alert(1)>","sender_label":"Zoë"}',
          title: "From Zoë · <b>bold</b>",
          body: "<img src=x onerror=alert(1)>",
        },
      ];
      let count = SEED.tabs.length;
      for (const r of rows) {
        const sender = await cliSend(["--text", r.sent]);
        peers.push(sender);
        // Opening again resets the guest panel to its idle section.
        if (!(await shown(page, "share-modal"))) await page.click("#btn-share");
        assert.equal(await shown(page, "share-panel-guest"), true, "reopens on the guest panel");
        await page.fill("#share-code-input", "  " + sender.code + " ");
        await page.press("#share-code-input", "Enter");
        assert.equal(await shown(page, "share-guest-idle"), false);
        await waitFor(() => shown(page, "share-guest-done"), "received", 20000);
        assert.equal(await text(page, "share-guest-done-msg"), `✅ Tab "${r.title}" added to your notebook!`);
        count += 1;
        await waitForTabs(page, count);
        assert.equal((await tabTitles(page)).at(-1), "● " + r.title); // unsaved: no file yet
        assert.equal(await activeTabIndex(page), count - 1);
        assert.equal(await page.inputValue("#editor"), r.body);
        assert.equal(await sender.wait(), 0, sender.out.stderr);
        await waitFor(async () => !(await shown(page, "share-modal")), "automatic close", 6000);
      }
      assert.equal(await page.$$eval("#share-modal b, #share-modal img, #tabbar b, #tabbar img", (els) => els.length), 0);
      assert.deepEqual(consoleLines.filter((l) => /Jotwick:|Content Security Policy|pageerror/.test(l)), []);
    } finally {
      for (const p of peers) p.kill();
      await cleanup();
    }
  });

  test("shows errors: an empty code, a file offered, a wrong word", async () => {
    const { page, cleanup } = await session();
    const peers = [];
    const dir = await mkdtemp(join(tmpdir(), "jotwick-share-"));
    try {
      await page.click("#btn-share");
      await page.click("#share-tab-guest");
      await page.fill("#share-code-input", "   ");
      await page.click("#btn-receive-code");
      assert.equal(await shown(page, "share-error"), true);
      assert.equal(await text(page, "share-error"), "⚠ Please enter a share code.");
      assert.equal(await shown(page, "share-guest-idle"), true);

      await writeFile(join(dir, "note.txt"), "a file");
      const file = await cliSend([join(dir, "note.txt")]);
      peers.push(file);
      const secret = await cliSend(["--text", "secret"]);
      peers.push(secret);
      const wrong = secret.code.replace(/-[a-z]+$/, (w) => (w === "-aardvark" ? "-absurd" : "-aardvark"));
      const rows = [
        { code: file.code, error: "⚠ share: peer sent a file, not text — wrong tool?" },
        { code: wrong, error: "⚠ share: receive handshake: decrypt message failed" },
      ];
      for (const r of rows) {
        await page.fill("#share-code-input", r.code);
        await page.click("#btn-receive-code");
        assert.equal(await shown(page, "share-error"), false, "hidden while connecting");
        assert.equal(await shown(page, "share-guest-waiting"), true);
        await waitFor(() => shown(page, "share-error"), r.code + " error", 20000);
        assert.equal(await text(page, "share-error"), r.error);
        assert.equal(await shown(page, "share-guest-idle"), true);
        assert.equal(await shown(page, "share-guest-waiting"), false);
        assert.equal(await page.inputValue("#share-code-input"), "");
      }
      assert.notEqual(await file.wait(), 0);
      assert.notEqual(await secret.wait(), 0);
      await waitForTabs(page, SEED.tabs.length);
    } finally {
      for (const p of peers) p.kill();
      await cleanup();
      await rm(dir, { recursive: true, force: true });
    }
  });

  test("cancel and close end a share or receive and bring back the idle sections", async () => {
    const { page, cleanup } = await session();
    try {
      await page.click("#btn-share");
      await page.fill("#share-sender-name", "me");
      await page.click("#btn-generate-code");
      await waitForCode(page);
      await page.click("#btn-cancel-share");
      assert.equal(await shown(page, "share-modal"), true);
      assert.equal(await shown(page, "share-host-idle"), true);
      assert.equal(await shown(page, "share-host-active"), false);
      assert.equal(await page.inputValue("#share-sender-name"), "");
      assert.equal(await text(page, "share-code-value"), "—");

      await page.click("#share-tab-guest");
      await page.fill("#share-code-input", "4242-aardvark-adroitness"); // nobody sends on it
      await page.click("#btn-receive-code");
      await page.click("#btn-cancel-receive");
      assert.equal(await shown(page, "share-guest-idle"), true);
      assert.equal(await shown(page, "share-panel-guest"), true);

      // Escape closes while waiting; reopening shows the idle sections on the
      // panel shown last.
      await page.fill("#share-code-input", "4243-aardvark-adroitness");
      await page.click("#btn-receive-code");
      await page.keyboard.press("Escape");
      assert.equal(await shown(page, "share-modal"), false);
      assert.equal(await page.evaluate(() => document.activeElement.id), "editor");
      await page.click("#btn-share");
      assert.equal(await shown(page, "share-panel-guest"), true);
      assert.equal(await shown(page, "share-guest-idle"), true);
      assert.equal(await shown(page, "share-guest-waiting"), false);
      assert.equal(await page.inputValue("#share-code-input"), "");
      // The cancelled receives never report a failure.
      await new Promise((r) => setTimeout(r, 500));
      assert.equal(await shown(page, "share-error"), false);
    } finally {
      await cleanup();
    }
  });

  test("a finished share's automatic close never ends a newer share", async () => {
    const { page, cleanup } = await session();
    const peers = [];
    try {
      await page.click("#btn-share");
      await page.click("#btn-generate-code");
      const first = await waitForCode(page);
      const r1 = cli(["receive", first]);
      peers.push(r1);
      assert.equal(await r1.wait(), 0, r1.out.stderr);
      await waitFor(() => shown(page, "share-host-done"), "done section", 10000);

      // Within the 2.5 s: close, reopen and start another share.
      await page.click("#share-modal-close");
      await page.click("#btn-share");
      await page.click("#btn-generate-code");
      const second = await waitForCode(page);
      assert.notEqual(second, first);
      await new Promise((r) => setTimeout(r, 3000));
      assert.equal(await shown(page, "share-modal"), true);
      assert.equal(await text(page, "share-code-value"), second);

      const r2 = cli(["receive", second]);
      peers.push(r2);
      assert.equal(await r2.wait(), 0, r2.out.stderr);
      assert.equal(r2.out.stdout, '{"tab_title":"todo","body":"milk","version":1}\n');
    } finally {
      for (const p of peers) p.kill();
      await cleanup();
    }
  });
});
