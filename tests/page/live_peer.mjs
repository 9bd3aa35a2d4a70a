// Shared by the tests and the benchmark of editing a tab together: joining
// two pages' services by one code, and the editor's text without the other
// side's cursor.
import { readFile, readdir, readlink } from "node:fs/promises";
import { tab, waitFor, waitForTabs } from "./harness.mjs";
import { shown, skip, waitForCode } from "./share_peer.mjs";

export const skipLive =
  skip || (process.env.JOTWICK_TEST_TRANSIT_RELAY ? false : "no transit relay (run via scripts/with-test-env.sh)");
export const RELAY_PORT = Number(process.env.JOTWICK_TEST_TRANSIT_RELAY?.split(":").at(-1));

// The far ends, { address, port }, of the TCP connections the process `pid`
// holds (those being made too), as /proc shows them; an address other than
// IPv4 or loopback stays as its hex.
export async function farEnds(pid) {
  const inodes = new Set();
  for (const fd of await readdir(`/proc/${pid}/fd`)) {
    const m = /^socket:\[(\d+)\]$/.exec(await readlink(`/proc/${pid}/fd/${fd}`).catch(() => ""));
    if (m) inodes.add(m[1]);
  }
  // Each 32-bit word in the host's order (little-endian here).
  const v4 = (word) => word.match(/../g).reverse().map((b) => parseInt(b, 16)).join(".");
  const address = (hex) => {
    if (hex.length === 8) return v4(hex);
    if (hex === "00000000000000000000000001000000") return "::1";
    if (hex.startsWith("0000000000000000FFFF0000")) return v4(hex.slice(24));
    return hex;
  };
  const ends = [];
  for (const file of ["/proc/net/tcp", "/proc/net/tcp6"]) {
    for (const row of (await readFile(file, "utf8")).trim().split("\n").slice(1)) {
      const [, , remote, state, , , , , , inode] = row.trim().split(/\s+/);
      if (state === "0A" || !inodes.has(inode)) continue; // listening
      const [hex, port] = remote.split(":");
      ends.push({ address: address(hex), port: parseInt(port, 16) });
    }
  }
  return ends;
}

// The host's tab: CRLF lines, a lone CR, NUL, U+2028 and an astral character,
// all of which must reach the guest and come back byte for byte.
export const HOST_BODY = "milk\r\neggs\r\nlone\rcr \u0000 sep\u2028 \u{1F600}\r\n";
export const HOST_SEED = { tabs: [tab("p1", "plan", HOST_BODY)], active_index: 0, version: 1 };
export const GUEST_SEED = { tabs: [tab("g1", "mine", "guest's own")], active_index: 0, version: 1 };

// The body the state file holds for the tab titled `title`.
export async function bodyOf(h, title) {
  const s = await h.readState();
  const t = s.tabs.find((x) => x.title === title);
  return t ? t.body : undefined;
}

// Both editors' texts once they agree (the drawn lines; bytes come from the
// state files).
export async function converged(a, b, timeout = 20000) {
  return waitFor(
    async () => {
      const [x, y] = [await shownText(a), await shownText(b)];
      return x === y && { text: x };
    },
    "both editors to show the same text",
    timeout,
  );
}

// Host shares its active tab to edit together; the guest, whose workspace
// has `guestTabs` tabs, joins as `guestName`.
export async function joinLive(host, guest, { hostName = "Maya", guestName = "Sam", guestTabs = 1, timeout = 30000 } = {}) {
  await host.page.click("#btn-share");
  await host.page.fill("#share-sender-name", hostName);
  await host.page.check("#share-how-live");
  await host.page.click("#btn-generate-code");
  const code = await waitForCode(host.page);
  await guest.page.click("#btn-share");
  await guest.page.click("#share-tab-guest");
  await guest.page.fill("#share-code-input", code);
  await guest.page.fill("#share-guest-name", guestName);
  await guest.page.click("#btn-receive-code");
  await waitForTabs(guest.page, guestTabs + 1, timeout);
  await waitFor(() => shown(host.page, "status-live"), "host's live mark", timeout);
  await waitFor(() => shown(guest.page, "status-live"), "guest's live mark", timeout);
}

// The editor's text as drawn, without the other side's cursor and its name.
export function shownText(page) {
  return page.$$eval("#editor .cm-line", (lines) =>
    lines
      .map((l) => {
        const c = l.cloneNode(true);
        for (const w of c.querySelectorAll(".cm-peer-cursor, .cm-placeholder")) w.remove();
        return c.textContent;
      })
      .join("\n"),
  );
}
