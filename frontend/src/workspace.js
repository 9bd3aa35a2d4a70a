// The page's copy of the workspace. The service is the authority: every state
// it answers with replaces the copy whole, through showState, which redraws.
import { renderTabs } from "./tabbar.js";
import { loadActiveTabIntoEditor, pruneSessions } from "./editor.js";

export const ws = {
  state: { tabs: [], active_index: 0, version: 0 },
  // Set once the page has given up on the bridge; nothing leads back.
  offline: false,
};

export function activeTab() {
  return ws.state.tabs[ws.state.active_index];
}

// Takes a new state and redraws the tab bar and, unless told otherwise, puts
// the active tab into the editor.
export function showState(next, { editor = true } = {}) {
  ws.state = next;
  renderTabs();
  if (editor) loadActiveTabIntoEditor();
  pruneSessions();
}

export function isDialogShown() {
  return ["share-modal", "open-modal", "saveas-modal"].some((id) => !document.getElementById(id).hidden);
}
