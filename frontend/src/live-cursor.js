// Where the other side of a tab edited together has its selection, shown in
// our editor as a caret with its name and, when it selects text, a marked
// range (live.js sets it from the peer's cursor records).
import { StateEffect, StateField } from "@codemirror/state";
import { Decoration, EditorView, WidgetType } from "@codemirror/view";

// Sets where the other side's selection is: {anchor, head, name}.
export const setPeerSelection = StateEffect.define();

class PeerCursor extends WidgetType {
  constructor(name) {
    super();
    this.name = name;
  }
  eq(other) {
    return other.name === this.name;
  }
  toDOM() {
    const caret = document.createElement("span");
    caret.className = "cm-peer-cursor";
    caret.setAttribute("aria-hidden", "true");
    const label = document.createElement("span");
    label.className = "cm-peer-cursor__label";
    label.textContent = this.name;
    caret.append(label);
    return caret;
  }
  ignoreEvent() {
    return true;
  }
}

// {anchor, head, name} of the other side, mapped through every edit, drawn
// as a caret with the name and a marked range.
export const peerSelection = StateField.define({
  create: () => null,
  update(value, tr) {
    for (const e of tr.effects) if (e.is(setPeerSelection)) return e.value;
    if (!value || !tr.docChanged) return value;
    return { ...value, anchor: tr.changes.mapPos(value.anchor), head: tr.changes.mapPos(value.head) };
  },
  provide: (field) =>
    EditorView.decorations.from(field, (sel) => {
      if (!sel) return Decoration.none;
      const from = Math.min(sel.anchor, sel.head);
      const to = Math.max(sel.anchor, sel.head);
      const marks = [Decoration.widget({ widget: new PeerCursor(sel.name), side: 1 }).range(sel.head)];
      if (from < to) marks.push(Decoration.mark({ class: "cm-peer-selection" }).range(from, to));
      return Decoration.set(marks, true);
    }),
});
