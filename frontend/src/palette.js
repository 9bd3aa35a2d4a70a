// Find in all tabs: a palette over the editor. What is typed filters the
// tabs by title (its letters in order) and is looked for in every tab's
// text; the service searches the texts it holds, tabs never shown included,
// and drops a search once a newer one comes. Up/Down choose, Enter goes to
// the tab (and selects the match), Escape gives the focus back.
import { $, app } from "./bridge.js";
import { flushUnsent, focusEditor, selectInLine } from "./editor.js";
import { commandsDone, switchTab } from "./commands.js";
import { bindField } from "./fields.js";
import { setDialogShown } from "./modal.js";

const palette = $("palette");
const input = $("palette-input");
const list = $("palette-results");
const status = $("palette-status");

const MAX_SHOWN = 200;

let results = [];
let chosen = -1;
// Numbers the queries sent; an answer to an older one is dropped.
let asked = 0;
let returnFocus = null;
// The search of what the field holds now; Enter waits for it, so that keys
// typed faster than the answers come still go where the last one points.
let latest = Promise.resolve();

export function isPaletteShown() {
  return !palette.hidden;
}

export async function openPalette() {
  if (isPaletteShown()) return;
  returnFocus = document.activeElement;
  setDialogShown(palette, true);
  input.focus();
  input.select();
  // What was typed in the editor is searched too.
  await flushUnsent();
  latest = search();
}

export function closePalette({ restoreFocus = true } = {}) {
  if (!isPaletteShown()) return;
  setDialogShown(palette, false);
  asked++;
  if (!restoreFocus) return;
  if (returnFocus && returnFocus.isConnected && returnFocus !== document.body) returnFocus.focus();
  else focusEditor();
}

// `text` with the UTF-16 ranges `marks` ([from, to) pairs) in <mark>; all
// of it as text, never as markup.
function marked(text, ranges) {
  const frag = document.createDocumentFragment();
  let at = 0;
  for (const [from, to] of ranges) {
    if (from > at) frag.append(text.slice(at, from));
    const m = document.createElement("mark");
    m.textContent = text.slice(from, to);
    frag.append(m);
    at = to;
  }
  if (at < text.length) frag.append(text.slice(at));
  return frag;
}

// The characters at UTF-16 `positions` of `text` as ranges, neighbours
// joined, so that "note" is one mark; a character outside the BMP is two
// units long.
function charRanges(text, positions) {
  const out = [];
  for (const p of positions) {
    const c = text.charCodeAt(p);
    const end = p + (c >= 0xd800 && c < 0xdc00 ? 2 : 1);
    const last = out[out.length - 1];
    if (last && last[1] === p) last[1] = end;
    else out.push([p, end]);
  }
  return out;
}

function option(r, i) {
  const li = document.createElement("li");
  li.id = "palette-opt-" + i;
  li.className = "palette__result";
  li.setAttribute("role", "option");
  li.dataset.index = String(i);
  const title = document.createElement("span");
  title.className = "palette__title";
  const where = document.createElement("span");
  where.className = "palette__where";
  if (r.marks) {
    title.append(marked(r.title, charRanges(r.title, r.marks)));
    where.textContent = "tab";
    li.append(title, where);
  } else {
    title.textContent = r.title;
    where.textContent = "line " + r.line;
    const line = document.createElement("span");
    line.className = "palette__line";
    line.append(marked(r.snippet, [[r.from, r.to]]));
    li.append(title, where, line);
  }
  return li;
}

function choose(i) {
  if (results.length === 0) {
    chosen = -1;
    input.removeAttribute("aria-activedescendant");
    return;
  }
  chosen = (i + results.length) % results.length;
  for (const el of list.querySelectorAll("[aria-selected=true]")) el.setAttribute("aria-selected", "false");
  const li = list.children[chosen];
  li.setAttribute("aria-selected", "true");
  input.setAttribute("aria-activedescendant", li.id);
  li.scrollIntoView({ block: "nearest" });
}

function draw(query, found) {
  results = found.slice(0, MAX_SHOWN);
  list.replaceChildren(...results.map(option));
  const q = query.trim() ? " for “" + query + "”" : "";
  if (results.length === 0) status.textContent = q ? "Nothing matches “" + query + "”." : "No tabs.";
  else if (results.length === MAX_SHOWN) status.textContent = "The first " + MAX_SHOWN + " results" + q + ".";
  else status.textContent = results.length + (results.length === 1 ? " result" : " results") + q + ".";
  choose(0);
}

async function search() {
  const ticket = ++asked;
  const query = input.value;
  let answer;
  try {
    answer = await app().FindInTabs(query);
  } catch (err) {
    console.error("Jotwick: find in all tabs failed", err);
    if (ticket === asked) status.textContent = "The search failed.";
    return;
  }
  if (ticket !== asked || answer.superseded || !isPaletteShown()) return;
  draw(query, answer.found);
}

async function go(i) {
  if (i === undefined) {
    const ticket = asked;
    await latest;
    if (ticket !== asked || !isPaletteShown()) return;
    i = chosen;
  }
  const r = results[i];
  if (!r) return;
  closePalette({ restoreFocus: false });
  await switchTab(r.id);
  await commandsDone();
  if (r.marks) focusEditor();
  else selectInLine(r.line, r.column, r.length);
}

export function bindPalette() {
  bindField(input, { enter: () => go(), escape: () => closePalette() });
  input.addEventListener("input", () => {
    latest = search();
  });
  input.addEventListener("keydown", (e) => {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      e.stopPropagation();
      choose(chosen + (e.key === "ArrowDown" ? 1 : -1));
    }
  });
  list.addEventListener("mousedown", (e) => e.preventDefault());  // the field keeps the focus
  list.addEventListener("click", (e) => {
    const li = e.target.closest(".palette__result");
    if (li) go(Number(li.dataset.index));
  });
  palette.querySelector(".palette__backdrop").addEventListener("click", () => closePalette());
}
