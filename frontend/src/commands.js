// The tab commands: switch, new, close, reopen. Each sends the editor's unsent text
// to the tab it was typed in before the editor shows another tab.
import { app } from "./bridge.js";
import { ws, showState } from "./workspace.js";
import { flushUnsent } from "./editor.js";

// The tab switch in flight, if any (settles, never rejects).
let switchChain = Promise.resolve();

export function switching() {
  return switchChain;
}

// Switches run one after another: calls are served concurrently, so two
// quick switches could otherwise be answered, and drawn, in either order.
export function switchTab(i) {
  switchChain = switchChain.then(() => {
    if (i !== ws.state.active_index) return doSwitchTab(i);
  });
  return switchChain;
}

async function doSwitchTab(i) {
  await flushUnsent();
  try {
    showState(await app().SetActiveTab(i));
  } catch (err) {
    console.error("Jotwick: switch tab failed", err);
  }
}

export async function newTab() {
  await flushUnsent();
  try {
    const next = await app().NewTab();
    next.tabs[next.tabs.length - 1]._new = true;
    showState(next);
  } catch (err) {
    console.error("Jotwick: new tab failed", err);
  }
}

export async function closeTab(i) {
  await flushUnsent();
  try {
    showState(await app().CloseTab(i));
  } catch (err) {
    console.error("Jotwick: close tab failed", err);
  }
}

// Brings back the most recently closed tab, active. With nothing to reopen
// the service answers with the workspace as it is, and the page stays as it
// was: the editor keeps its cursor and nothing is redrawn.
export async function reopenClosedTab() {
  await flushUnsent();
  const before = ws.state.tabs.length;
  try {
    const next = await app().ReopenClosedTab();
    if (next.tabs.length === before) return;
    next.tabs[next.active_index]._new = true;
    showState(next);
  } catch (err) {
    console.error("Jotwick: reopen tab failed", err);
  }
}

export function stepTab(delta) {
  const n = ws.state.tabs.length;
  if (n === 0) return;
  switchTab((((ws.state.active_index + delta) % n) + n) % n);
}
