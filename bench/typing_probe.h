// The typing measurement the window benchmarks share, as page script: it
// defines typeInto(field, saved), which types one "x" at a time at the start
// of `field` with the engine's own insert command (the path a keystroke's
// text takes), and times each from the insert until the second frame after
// it has begun (the insert is on screen) and, when `saved` is given, until
// the promise it returns settles (the page's autosave answered).
#pragma once

namespace jotwick::bench {

inline constexpr char kTypingProbe[] = R"js(
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const frames = (n) => new Promise((resolve) => {
    const step = () => (--n > 0 ? requestAnimationFrame(step) : resolve());
    requestAnimationFrame(step);
  });
  const ROUNDS = 12;
  const pct = (xs, p) => { const s = [...xs].sort((a, b) => a - b);
                           return s[Math.min(s.length - 1, Math.floor(p * s.length))]; };
  const summary = (xs) => (xs.length ? { p50: pct(xs, 0.5), p95: pct(xs, 0.95), n: xs.length }
                                     : null);
  async function typeInto(field, saved) {
    if (field.setSelectionRange) field.setSelectionRange(0, 0);
    field.focus();
    await sleep(300);
    const painted = [], save = [];
    for (let i = 0; i < ROUNDS + 2; i++) {
      const done = saved ? saved() : null;
      const t0 = performance.now();
      document.execCommand("insertText", false, "x");
      await frames(2);
      const t1 = performance.now();
      if (done) await done;
      const t2 = performance.now();
      if (i >= 2) { painted.push(t1 - t0); if (done) save.push(t2 - t0); }
      await sleep(100);  // a pause between keys, past the autosave's 50 ms
    }
    return { painted: summary(painted), save: summary(save) };
  }
)js";

}  // namespace jotwick::bench
