// Shared by the page tests and benchmarks: starts jotwick-page-harness (the
// real service behind the embedded page) in a private configuration and home
// directory, and Debian's Chromium through playwright-core.
import { spawn } from "node:child_process";
import { mkdtemp, mkdir, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { after, before } from "node:test";
import { chromium } from "playwright-core";

const HARNESS = process.env.JOTWICK_PAGE_HARNESS;
const CHROMIUM = process.env.CHROMIUM || "/usr/bin/chromium";

export const harnessMissing = HARNESS ? false : "JOTWICK_PAGE_HARNESS is not set (run through ctest)";

// Polls `fn` until it returns a truthy value; fails after `timeout` ms.
export async function waitFor(fn, what, timeout = 5000) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (err) {
      last = err;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

// Calls one of the harness's own methods ("OpenShareLinkForTesting",
// "SetWriteFaultForTesting") from the page's origin, over a connection of
// its own; resolves once the harness has answered.
export function harnessCall(page, method, args) {
  return page.evaluate(
    ({ method, args }) =>
      new Promise((resolve, reject) => {
        const ws = new WebSocket("ws://" + location.host + "/ws");
        ws.onopen = () => ws.send("call\n1\n" + method + "\n" + JSON.stringify(args));
        ws.onmessage = (ev) => {
          const m = JSON.parse(ev.data);
          if (m.id !== 1) return;
          ws.close();
          if (m.ok) resolve();
          else reject(new Error(m.error));
        };
        ws.onerror = () => reject(new Error("no connection to the harness"));
      }),
    { method, args },
  );
}

export function tab(id, title, body, extra = {}) {
  return {
    id,
    title,
    body,
    cursor_line: 0,
    created_at: "2026-12-15T10:00:00Z",
    updated_at: "2026-12-15T10:00:00Z",
    ...extra,
  };
}

// Starts the service with `seed` (a workspace state, or the file's raw text)
// as its state file. `args` are its command-line arguments, as the
// product's (links). With `dir`, starts it again over an earlier run's folders.
export async function startHarness(seed, { args = [], dir = null } = {}) {
  dir = dir || (await mkdtemp(join(tmpdir(), "jotwick-page-")));
  const config = join(dir, "config");
  const home = join(dir, "home");
  const stateFile = join(config, "jotwick", "state.json");
  await mkdir(join(config, "jotwick"), { recursive: true });
  await mkdir(home, { recursive: true });
  if (seed) await writeFile(stateFile, typeof seed === "string" ? seed : JSON.stringify(seed, null, 2));

  const proc = spawn(HARNESS, args, {
    env: { ...process.env, XDG_CONFIG_HOME: config, HOME: home },
    stdio: ["ignore", "pipe", "inherit"],
  });
  const lines = [];
  const exited = new Promise((resolve) => proc.on("exit", (code) => resolve(code)));
  createInterface({ input: proc.stdout }).on("line", (l) => lines.push(l));
  const portLine = await waitFor(() => lines.find((l) => l.startsWith("PORT ")), "harness port", 15000);
  const port = Number(portLine.slice(5));

  return {
    dir,
    home,
    stateFile,
    lines,
    pid: proc.pid,
    url: `http://127.0.0.1:${port}/`,
    async readState() {
      return JSON.parse(await readFile(stateFile, "utf8"));
    },
    // Quits the service as the window's close would: it writes the state file.
    async stop() {
      if (proc.exitCode === null) proc.kill("SIGTERM");
      const timer = setTimeout(() => proc.kill("SIGKILL"), 10000);
      const code = await exited;
      clearTimeout(timer);
      return code;
    },
    exited,
    // Ends the service at once, as a crash would: nothing is written or said.
    kill() {
      if (proc.exitCode === null) proc.kill("SIGKILL");
    },
    async cleanup() {
      await this.stop();
      await rm(dir, { recursive: true, force: true });
    },
  };
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    timeout: 30000,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      // The browser looks names up for its own services (autofill, hints)
      // even with background networking off; the tests reach nothing but
      // this machine's loopback, so every other name is refused before any
      // query leaves the process.
      "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1, EXCLUDE localhost",
      "--disable-features=AutofillServerCommunication,OptimizationHints,MediaRouter",
      "--dns-prefetch-disable",
    ],
  });
}

// One browser for the tests of the enclosing describe block: launched before
// them and closed after. Call it inside the block; the function it returns
// gives that browser.
export function suiteBrowser() {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });
  return () => browser;
}

// A service of its own over `seed` with the page open on it, once the page
// shows `tabs` tabs (the seed's, or the one a fresh start makes), its calls
// and subscriptions watched (watchPage). `args` as startHarness takes them;
// `clock` as openPage takes it.
export async function openSession(
  browser,
  seed,
  { tabs = seed ? seed.tabs.length : 1, timeout = 5000, args = [], clock = false } = {},
) {
  const h = await startHarness(seed, { args });
  const p = await openPage(browser, h.url, { watch: true, clock });
  await waitForTabs(p.page, tabs, timeout);
  await waitForShownTab(p.page, timeout);
  return { h, ...p };
}

// Waits until the editor shows the active tab: its text arrives from the
// service the first time the tab is shown.
export async function waitForShownTab(page, timeout = 5000) {
  await page.waitForFunction(
    () => {
      const active = document.querySelector("#tabbar .tab--active");
      const editor = document.querySelector(".cm-editor");
      return active && editor && editor.dataset.tab === active.dataset.id;
    },
    null,
    { timeout },
  );
}

// Opens the page and waits until the controller has drawn the workspace.
// Collects console messages and CSP violations for the caller to check.
// With `watch`, the page's calls and subscriptions are recorded (watchPage).
// With `clock`, the page runs on a fake clock from its first script on
// (`context.clock.install()`): time flows as usual until the test pauses it
// (`page.clock.pauseAt`) and then moves only when the test moves it.
export async function openPage(
  browser,
  url,
  { width = 1000, height = 640, reducedMotion = "no-preference", watch = false, clock = false } = {},
) {
  const context = await browser.newContext({ viewport: { width, height }, reducedMotion });
  if (clock) await context.clock.install();
  const page = await context.newPage();
  page.setDefaultTimeout(5000);
  const consoleLines = [];
  page.on("console", (m) => consoleLines.push(m.text()));
  page.on("pageerror", (e) => consoleLines.push("pageerror: " + e.message));
  if (watch) await watchPage(page);
  await page.goto(url);
  return { page, context, consoleLines };
}

// From the next load of `page` on, records in the page every service call it
// makes and every service event it subscribes to, so that a check that
// something did not happen can wait for the call or subscription it hinges
// on instead of for a while. The product's App and runtime are wrapped as
// the bridge scripts hand them out; nothing else changes. Each call records
// the page's clock when it was made (`at`, performance.now(): a fake clock's
// reading when the test installed one). A call counts as answered in the
// task after its answer reached the page, once the page's own handling of
// the answer (what it does before it waits again) has run; that task is a
// message's, not a timer's, so a paused fake clock does not hold it back.
export async function watchPage(page) {
  await page.addInitScript(() => {
    const watch = { calls: [], events: [] };
    Object.defineProperty(window, "__jotwickWatch", { value: watch });
    const ns = {};
    const wrapped = (name, wrap) => {
      let value;
      Object.defineProperty(ns, name, { enumerable: true, get: () => value, set: (v) => (value = wrap(v)) });
    };
    wrapped("App", (app) => {
      const out = {};
      for (const [method, fn] of Object.entries(app)) {
        out[method] = (...args) => {
          const call = { method, at: performance.now(), answered: false };
          watch.calls.push(call);
          const answer = fn(...args);
          const taken = () => {
            const channel = new MessageChannel();
            channel.port1.onmessage = () => {
              call.answered = true;
              channel.port1.close();
            };
            channel.port2.postMessage(null);
          };
          answer.then(taken, taken);
          return answer;
        };
      }
      return Object.freeze(out);
    });
    wrapped("runtime", (rt) =>
      Object.freeze({
        ...rt,
        on: (name, callback) => {
          const off = rt.on(name, callback);
          watch.events.push(name);
          return off;
        },
      }),
    );
    window.jotwick = ns;
  });
}

// The autosave's calls.
export const SAVES = ["SaveTabEdits", "SaveTabText"];

// How many calls of `methods` (a name, or a list of names) the page has
// made (watchPage).
export async function callCount(page, methods) {
  return (await callTimes(page, methods)).length;
}

// When the page made each of its calls of `methods` (a name, or a list of
// names), by its clock (watchPage), in the order it made them.
export async function callTimes(page, methods) {
  return page.evaluate(
    (ms) => window.__jotwickWatch.calls.filter((c) => ms.includes(c.method)).map((c) => c.at),
    [methods].flat(),
  );
}

// Waits until the page has made at least `count` calls of `methods` (a name,
// or a list of names) and taken in the answer to each (watchPage).
export async function waitForAnswers(page, methods, count = 1, timeout = 5000) {
  await page.waitForFunction(
    ([ms, n]) => {
      const calls = window.__jotwickWatch.calls.filter((c) => ms.includes(c.method));
      return calls.length >= n && calls.every((c) => c.answered);
    },
    [[methods].flat(), count],
    { timeout },
  );
}

// Waits until the page listens for the service's event `name` (watchPage).
export async function waitForSubscription(page, name, timeout = 5000) {
  await page.waitForFunction((n) => window.__jotwickWatch.events.includes(n), name, { timeout });
}

export async function waitForTabs(page, count, timeout = 5000) {
  await page.waitForFunction(
    (n) => document.querySelectorAll("#tabbar .tab:not(.tab--new)").length === n,
    count,
    { timeout },
  );
}

export async function tabTitles(page) {
  return page.$$eval("#tabbar .tab:not(.tab--new) .tab__title", (els) => els.map((e) => e.textContent));
}

export async function activeTabIndex(page) {
  return page.$$eval("#tabbar .tab:not(.tab--new)", (els) =>
    els.findIndex((e) => e.classList.contains("tab--active")),
  );
}

// The editor's text as drawn, one line element per line. The editor draws
// only what is in view, so this serves small texts; exact bytes are checked
// through the state file and saved files.
export async function editorText(page) {
  return page.$$eval("#editor .cm-line", (lines) =>
    // The placeholder shows inside the only line of an empty text.
    lines.map((l) => (l.querySelector(".cm-placeholder") ? "" : l.textContent)).join("\n"),
  );
}

// Waits until the editor shows `text` (see editorText).
export async function waitForEditorText(page, text, timeout = 5000) {
  await page.waitForFunction(
    (want) =>
      [...document.querySelectorAll("#editor .cm-line")]
        .map((l) => (l.querySelector(".cm-placeholder") ? "" : l.textContent))
        .join("\n") === want,
    text,
    { timeout },
  );
}

// Puts `insert` in front of the first `before` in the editor's text on the
// page itself, as the browser's own input does, so that the editor reads
// the change back from the page rather than from a key it handled.
export async function insertOnPage(page, before, insert) {
  await page.evaluate(
    ([before, insert]) => {
      const walker = document.createTreeWalker(document.querySelector(".cm-content"), NodeFilter.SHOW_TEXT);
      for (let t = walker.nextNode(); t; t = walker.nextNode()) {
        const at = t.data.indexOf(before);
        if (at >= 0) return void (t.data = t.data.slice(0, at) + insert + t.data.slice(at));
      }
      throw new Error(`no ${JSON.stringify(before)} on the page`);
    },
    [before, insert],
  );
}

// Contrast ratios by the WCAG formula, measured in the page once its colours
// have settled (they ease from one look to the other). `texts` maps a name
// to [selector, pseudo-element?]: the element's text colour against what is
// drawn behind it, every layer's background mixed in. `edges` maps a name to
// [selector, property]: that colour (a border, an outline) against what is
// behind the element's parent, around the control.
export function contrastRatios(page, { texts = {}, edges = {} }) {
  return page.evaluate(
    async ({ texts, edges }) => {
      const easing = document.getAnimations().filter((a) => a instanceof CSSTransition);
      await Promise.all(easing.map((a) => a.finished.catch(() => {})));
      const parse = (c) => {
        const m = c.match(/rgba?\(([^)]+)\)/);
        if (!m) return [0, 0, 0, 0];
        const p = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
        return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
      };
      const behind = (el) => {
        const layers = [];
        for (let e = el; e; e = e.parentElement) layers.push(parse(getComputedStyle(e).backgroundColor));
        let rgb = [255, 255, 255];
        for (const [r, g, b, a] of layers.reverse()) rgb = [r * a + rgb[0] * (1 - a), g * a + rgb[1] * (1 - a), b * a + rgb[2] * (1 - a)];
        return rgb;
      };
      const lum = ([r, g, b]) => {
        const f = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
        return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
      };
      const ratio = (fg, bg) => {
        const [l1, l2] = [lum(fg.slice(0, 3)), lum(bg)].sort((x, y) => y - x);
        return Math.round(((l1 + 0.05) / (l2 + 0.05)) * 100) / 100;
      };
      const out = { texts: {}, edges: {} };
      for (const [name, [sel, pseudo]] of Object.entries(texts)) {
        const el = document.querySelector(sel);
        out.texts[name] = ratio(parse(getComputedStyle(el, pseudo).color), behind(el));
      }
      for (const [name, [sel, prop]] of Object.entries(edges)) {
        const el = document.querySelector(sel);
        out.edges[name] = ratio(parse(getComputedStyle(el)[prop]), behind(el.parentElement));
      }
      return out;
    },
    { texts, edges },
  );
}
