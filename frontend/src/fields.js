// The one way a text field takes Enter and Escape: the keys stop at the
// field (no shortcut and no other Escape handler sees them) and run the
// field's own action.
export function bindField(input, { enter, escape }) {
  input.addEventListener("keydown", (e) => {
    e.stopPropagation();
    if (e.key === "Enter" && enter) {
      e.preventDefault();
      enter(e);
    } else if (e.key === "Escape" && escape) {
      e.preventDefault();
      escape(e);
    }
  });
}
