// Shared by the share dialog's page tests: Debian's wormhole CLI as the peer
// on the local mailbox server of scripts/with-test-env.sh, and small probes
// of the dialog.
import { spawn } from "node:child_process";
import { readdir } from "node:fs/promises";
import { harnessMissing, openSession, tab, waitFor } from "./harness.mjs";

export const MAILBOX = process.env.JOTWICK_TEST_MAILBOX_URL;
export const skip =
  harnessMissing || (MAILBOX ? false : "JOTWICK_TEST_MAILBOX_URL not set (run via scripts/with-test-env.sh)");

export const SEED = {
  tabs: [tab("a1", "notes", "first"), tab("b2", "todo", "milk")],
  active_index: 1,
  version: 1,
};

// A service of its own with the page open on it, and the way to end both.
// `args` are the service's command-line arguments (links).
export async function shareSession(browser, seed = SEED, { args = [] } = {}) {
  const p = await openSession(browser, seed, { args });
  p.page.setDefaultTimeout(15000); // the suite shares two cores with much else
  const cleanup = async () => {
    await p.context.close();
    await p.h.cleanup();
  };
  return { ...p, cleanup };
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

// The service's calls that start a receive.
export const RECEIVES = ["ShareReceive", "ShareReceiveAs"];

// The threads the process `pid` runs now. Each share or receive of the
// service runs on threads of its own, which end when it has ended.
export async function threadsOf(pid) {
  return new Set(await readdir(`/proc/${pid}/task`));
}

// Waits until none of `threads` (of the process `pid`) runs any more.
export async function waitForThreadsGone(pid, threads, what, timeout = 15000) {
  await waitFor(async () => {
    const now = await threadsOf(pid);
    return [...threads].every((t) => !now.has(t));
  }, what, timeout);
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

// What the QR canvas shows, read back from its pixels. The module's width is
// measured on the top-left finder pattern (seven modules wide); then every
// module is sampled at its centre: `side` in modules with the quiet zone,
// `firstDark` the module where the finder starts (the quiet zone's width),
// `quietLight` whether the quiet zone is all light, `modules` the rest row by
// row ("1" dark), `modulePx` CSS pixels a module.
export async function readQrCanvas(page) {
  return page.$eval("#share-qr-code", (c) => {
    const px = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
    const dark = (x, y) => px[(y * c.width + x) * 4] < 128;
    let at = 0;
    while (at < c.width && !dark(at, at)) at++;
    let w = 0;
    while (at + w < c.width && dark(at + w, at)) w++;
    const module = w / 7;
    const side = Math.round(c.width / module);
    const quiet = Math.round(at / module);
    let quietLight = true;
    let modules = "";
    for (let my = 0; my < side; my++) {
      for (let mx = 0; mx < side; mx++) {
        const d = dark(Math.floor((mx + 0.5) * module), Math.floor((my + 0.5) * module));
        if (mx >= quiet && my >= quiet && mx < side - quiet && my < side - quiet) modules += d ? "1" : "0";
        else if (d) quietLight = false;
      }
    }
    return { side, firstDark: at / module, quietLight, modules, modulePx: (parseFloat(c.style.width) / c.width) * module };
  });
}
