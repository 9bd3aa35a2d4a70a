// The keys at a glance: an overlay that lists the keyboard router's table,
// group by group. It draws from the rows it is given, so it shows exactly
// the keys the router acts on.
import { $ } from "./bridge.js";
import { focusEditor } from "./editor.js";
import { setDialogShown } from "./modal.js";

const overlay = $("keys-overlay");
const list = $("keys-overlay-list");
const closeBtn = $("keys-overlay-close");
let drawn = false;

function draw(rows) {
  const groups = new Map();
  for (const row of rows) {
    if (!groups.has(row.group)) groups.set(row.group, []);
    groups.get(row.group).push(row);
  }
  for (const [name, members] of groups) {
    const section = document.createElement("section");
    section.className = "keys-overlay__group";
    const heading = document.createElement("h2");
    heading.className = "keys-overlay__heading";
    heading.textContent = name;
    const table = document.createElement("dl");
    table.className = "keys-overlay__rows";
    for (const row of members) {
      const key = document.createElement("dt");
      const kbd = document.createElement("kbd");
      kbd.className = "kbd";
      kbd.textContent = row.label;
      key.append(kbd);
      const what = document.createElement("dd");
      what.textContent = row.when ? row.what + " (" + row.when + ")" : row.what;
      table.append(key, what);
    }
    section.append(heading, table);
    list.append(section);
  }
  drawn = true;
}

export function openKeysOverlay(rows) {
  if (!drawn) draw(rows);
  setDialogShown(overlay, true);
  closeBtn.focus();
}

export function closeKeysOverlay() {
  if (overlay.hidden) return;
  setDialogShown(overlay, false);
  focusEditor();
}

export function bindKeysOverlay() {
  closeBtn.addEventListener("click", closeKeysOverlay);
  overlay.querySelector(".open-modal__backdrop").addEventListener("click", closeKeysOverlay);
}
