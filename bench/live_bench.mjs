// Editing a tab together, in Chromium against two real services (each its
// own jotwick-page-harness, its own home) through the local mailbox server
// and the local transit relay, both started with --no-listen so that every
// byte goes through the relay:
//   edit:  a key pressed on the host until the guest's page has painted it,
//          against its peer in the same run: a bare 1-byte round trip
//          through the same relay (two sockets that the relay joins) plus
//          one frame (16.7 ms). Goal: p50 at most 2x.
//   start: Connect on the guest until its new tab shows the host's text,
//          editing together, against a one-time copy of the same tab.
//          Goal: at most 2x. The copy is measured at 7 MB, the largest a
//          copy can carry (a text travels hex-encoded in one mailbox
//          message of at most 16 MiB); the live start at 7 and 10 MB.
// Usage (inside scripts/with-test-env.sh):
//   JOTWICK_PAGE_HARNESS=... node bench/live_bench.mjs [rounds]
import { randomBytes } from "node:crypto";
import net from "node:net";
import { stats, text } from "./measure.mjs";
import { launchBrowser, openPage, startHarness, tab, waitFor, waitForTabs } from "../tests/page/harness.mjs";
import { joinLive } from "../tests/page/live_peer.mjs";
import { shown, waitForCode } from "../tests/page/share_peer.mjs";

const ROUNDS = Number(process.argv[2] || 30);
const MB = 1024 * 1024;
const FRAME_MS = 1000 / 60;
const RELAY = process.env.JOTWICK_TEST_TRANSIT_RELAY;


async function session(browser, body) {
  const h = await startHarness({ tabs: [tab("t1", "bench", body)], active_index: 0, version: 1 }, { args: ["--no-listen"] });
  const p = await openPage(browser, h.url);
  p.page.setDefaultTimeout(120000);
  await waitForTabs(p.page, 1, 120000);
  return { h, ...p };
}

// The peer: one byte there and back through the relay.
async function bareRoundTrips(rounds) {
  const [host, port] = RELAY.replace(/^tcp:/, "").split(/:(?=\d+$)/);
  const token = randomBytes(32).toString("hex");
  const open = (side) =>
    new Promise((resolve, reject) => {
      const s = net.connect({ host, port: Number(port), noDelay: true }, () =>
        s.write(`please relay ${token} for side ${side}\n`),
      );
      s.once("error", reject);
      s.once("data", (d) => (String(d) === "ok\n" ? resolve(s) : reject(new Error("relay said " + d))));
    });
  const [a, b] = await Promise.all([open(randomBytes(8).toString("hex")), open(randomBytes(8).toString("hex"))]);
  b.on("data", (d) => b.write(d));
  const times = [];
  for (let i = 0; i < rounds; i++) {
    const t0 = performance.now();
    await new Promise((resolve) => {
      a.once("data", resolve);
      a.write("x");
    });
    times.push(performance.now() - t0);
  }
  a.destroy();
  b.destroy();
  return stats(times);
}

// Key on the host until the guest has painted the change.
async function editLatency(browser, rounds) {
  const host = await session(browser, "shared\n");
  const guest = await session(browser, "guest\n");
  try {
    await joinLive(host, guest);
    await host.page.click("#editor");
    await host.page.keyboard.press("Control+End");
    await guest.page.evaluate(() => {
      window.benchPainted = [];
      new MutationObserver(() =>
        requestAnimationFrame(() => window.benchPainted.push(performance.timeOrigin + performance.now())),
      ).observe(document.getElementById("editor"), { childList: true, subtree: true, characterData: true });
    });
    const times = [];
    for (let i = 0; i < rounds; i++) {
      const seen = await guest.page.evaluate(() => window.benchPainted.length);
      const t0 = await host.page.evaluate(() => performance.timeOrigin + performance.now());
      await host.page.keyboard.press("x");
      const painted = await waitFor(
        () => guest.page.evaluate((n) => window.benchPainted.length > n && window.benchPainted[n], seen),
        "the guest to paint",
        10000,
      );
      times.push(painted - t0);
      // The cursor record and its paint settle before the next key.
      await new Promise((r) => setTimeout(r, 50));
    }
    return stats(times);
  } finally {
    await host.h.cleanup();
    await guest.h.cleanup();
  }
}

// Connect on the guest until its new tab shows the text.
async function start(browser, bytes, live) {
  const host = await session(browser, text(bytes));
  const guest = await session(browser, "guest\n");
  try {
    await host.page.click("#btn-share");
    if (live) await host.page.check("#share-how-live");
    await host.page.click("#btn-generate-code");
    const code = await waitForCode(host.page);
    await guest.page.click("#btn-share");
    await guest.page.click("#share-tab-guest");
    await guest.page.fill("#share-code-input", code);
    const t0 = Date.now();
    await guest.page.click("#btn-receive-code");
    await waitForTabs(guest.page, 2, 120000);
    await guest.page.waitForFunction(
      () => {
        const active = document.querySelector("#tabbar .tab--active");
        const editor = document.querySelector(".cm-editor");
        return active && editor && editor.dataset.tab === active.dataset.id && editor.querySelector(".cm-line")?.textContent.length > 0;
      },
      null,
      { timeout: 120000, polling: 5 },
    );
    if (live) await waitFor(() => shown(guest.page, "status-live"), "live mark", 120000);
    return Date.now() - t0;
  } finally {
    await host.h.cleanup();
    await guest.h.cleanup();
  }
}

if (!RELAY) throw new Error("JOTWICK_TEST_TRANSIT_RELAY is not set: run inside scripts/with-test-env.sh");
const browser = await launchBrowser();
try {
  const f = (x) => x.toFixed(1);
  const bare = await bareRoundTrips(ROUNDS * 3);
  const edit = await editLatency(browser, ROUNDS);
  console.log("BM_LiveEditToPeerPaint (host key -> guest painted, through the local relay)");
  console.log(`  ours: p50 ${f(edit.p50)} ms  p95 ${f(edit.p95)} ms  (n=${edit.n})`);
  console.log(`  peer: bare 1-byte round trip through the relay p50 ${f(bare.p50)} ms, + one frame = ${f(bare.p50 + FRAME_MS)} ms`);
  console.log(`  ratio p50: ${(edit.p50 / (bare.p50 + FRAME_MS)).toFixed(2)}x (goal <= 2x)`);
  const runs = Math.max(3, Math.floor(ROUNDS / 10));
  const median = async (bytes, live) => {
    const xs = [];
    for (let i = 0; i < runs; i++) xs.push(await start(browser, bytes, live));
    return stats(xs).p50;
  };
  const copy7 = await median(7 * MB, false);
  const live7 = await median(7 * MB, true);
  const live10 = await median(10 * MB, true);
  console.log("BM_LiveStart (Connect -> the guest's tab shows the host's text)");
  console.log(`  one-time copy, 7 MB: p50 ${copy7} ms  (n=${runs})`);
  console.log(`  edit together, 7 MB: p50 ${live7} ms`);
  console.log(`  edit together, 10 MB: p50 ${live10} ms`);
  console.log(`  ratio p50 at 7 MB: ${(live7 / copy7).toFixed(2)}x (goal <= 2x); 10 MB live / 7 MB copy: ${(live10 / copy7).toFixed(2)}x`);
} finally {
  await browser.close();
}
