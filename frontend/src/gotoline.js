// Go to line: a small field over the editor. Enter moves the cursor to the
// start of that line (the last line for a number beyond the end) and
// scrolls it into view; a number it cannot take is explained in the field.
import { $ } from "./bridge.js";
import { focusEditor, goToLine, lineCount } from "./editor.js";
import { bindField } from "./fields.js";

const box = $("goto-line");
const input = $("goto-line-input");
const why = $("goto-line-why");

function explain(text) {
  why.textContent = text;
  input.setAttribute("aria-invalid", text ? "true" : "false");
}

export function openGoToLine() {
  explain("");
  input.placeholder = "1–" + lineCount();
  box.hidden = false;
  input.focus();
  input.select();
}

export function closeGoToLine() {
  if (box.hidden) return;
  box.hidden = true;
  focusEditor();
}

export function isGoToLineShown() {
  return !box.hidden;
}

function go() {
  const typed = input.value.trim();
  if (!/^\d+$/.test(typed)) {
    explain(typed === "" ? "Type a line number." : "“" + typed + "” is not a line number.");
    return;
  }
  const n = Number(typed);
  if (n < 1) {
    explain("Lines start at 1.");
    return;
  }
  box.hidden = true;
  goToLine(n);
}

export function bindGoToLine() {
  bindField(input, { enter: go, escape: closeGoToLine });
  input.addEventListener("input", () => explain(""));
  // Clicking away leaves the field as it was.
  input.addEventListener("blur", () => {
    if (!box.hidden) box.hidden = true;
  });
}
