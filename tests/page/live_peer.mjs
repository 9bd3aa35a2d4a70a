// Shared by the tests and the benchmark of editing a tab together: joining
// two pages' services by one code, and the editor's text without the other
// side's cursor.
import { waitFor, waitForTabs } from "./harness.mjs";
import { shown, waitForCode } from "./share_peer.mjs";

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
