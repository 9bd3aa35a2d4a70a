// Shared by the share dialog's page tests: Debian's wormhole CLI as the peer
// on the local mailbox server of scripts/with-test-env.sh, and small probes
// of the dialog.
import { spawn } from "node:child_process";
import { harnessMissing, openPage, startHarness, tab, waitFor, waitForTabs } from "./harness.mjs";

export const MAILBOX = process.env.JOTWICK_TEST_MAILBOX_URL;
export const skip =
  harnessMissing || (MAILBOX ? false : "JOTWICK_TEST_MAILBOX_URL not set (run via scripts/with-test-env.sh)");

export const SEED = {
  tabs: [tab("a1", "notes", "first"), tab("b2", "todo", "milk")],
  active_index: 1,
  version: 1,
};

// A service of its own with the page open on it, and the way to end both.
export async function shareSession(browser, seed = SEED) {
  const h = await startHarness(seed);
  const p = await openPage(browser, h.url);
  p.page.setDefaultTimeout(15000); // the suite shares two cores with much else
  await waitForTabs(p.page, seed.tabs.length);
  const cleanup = async () => {
    await p.context.close();
    await h.cleanup();
  };
  return { h, ...p, cleanup };
}

// `wormhole --relay-url MAILBOX <args>`, with its output collected.
export function cli(args) {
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
export async function cliSend(args) {
  const p = cli(["send", ...args]);
  try {
    const code = await waitFor(() => /Wormhole code is: (\S+)/.exec(p.out.stderr)?.[1], "CLI code", 30000);
    return { ...p, code };
  } catch (err) {
    p.kill(); // a stuck sender would keep the test process alive
    throw err;
  }
}

export const shown = (page, id) => page.$eval("#" + id, (e) => !e.hidden);
export const text = (page, id) => page.textContent("#" + id);

// Polled from here, not in the page: a test may have paused the page's clock.
export async function waitForCode(page) {
  return waitFor(async () => {
    const t = await text(page, "share-code-value");
    return /^\d+-[a-z]+-[a-z]+$/.test(t) && t;
  }, "share code", 30000);
}
