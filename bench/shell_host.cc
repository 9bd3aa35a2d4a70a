// The benchmark host: Jotwick's own shell and service with the product's
// window options, plus a probe.
//   shell_bench_host paint [no-cache|no-ephemeral|gpu|cairo-window]...
//     prints "painted <steady-clock ns>" once the page has painted (two
//     animation frames after the load finished) and stays open.
//   shell_bench_host loaded
//     prints "painted <steady-clock ns>" once the page shows its workspace
//     (every tab drawn, the active tab's text in the editor) and stays open.
//   shell_bench_host roundtrip
//     times bridge calls from inside the page and prints "probe: <JSON>".
//   shell_bench_host switch
//     once the workspace shows, clicks the second tab and times it until the
//     editor shows that tab's first screen (two frames after its text is in
//     the editor); prints "probe: <JSON>".
//   shell_bench_host typing
//     types into the active tab (the engine's insert command, one character
//     at a time) and times each until it is painted and until its autosave
//     is answered; then the same in a bare textarea styled as the editor and
//     holding the same text; prints "probe: <JSON>".
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "bench/typing_probe.h"
#include "service/app.h"
#include "service/dispatch.h"
#include "service/program.h"
#include "shell/shell.h"
#include "store/storage.h"

namespace {

// Per-call times of sequential calls, in microseconds, from inside the page.
constexpr char kRoundTrip[] = R"(
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  while (!(window.jotwick && window.jotwick.App)) await sleep(10);
  const App = window.jotwick.App;
  await App.GetState();
  const pct = (xs, p) => { const s = [...xs].sort((a, b) => a - b);
                           return s[Math.min(s.length - 1, Math.floor(p * s.length))]; };
  async function time(n, fn) {
    const xs = [];
    for (let i = 0; i < n; i++) {
      const t0 = performance.now();
      await fn(i);
      xs.push((performance.now() - t0) * 1000);
    }
    return { p50: pct(xs, 0.5), p99: pct(xs, 0.99), mean: xs.reduce((a, b) => a + b) / n };
  }
  const big = ("x".repeat(99) + "\n").repeat(1024);
  // The peer: the engine's own round trip through the same message handler
  // with the same 100 KB argument, answered at once (no such method).
  const handler = window.webkit.messageHandlers.jotwickCall;
  const echo = (i) => handler.postMessage({ method: "NoSuchMethod", args: JSON.stringify([big + i]) })
                          .catch(() => {});
  const rounds = async () => ({
    getState: await time(200, () => App.GetState()),
    saveTab: await time(200, (i) => App.SaveTab(0, big + i, 3)),
    echo: await time(200, echo),
  });
  const animated = await rounds();
  // The same with the page still: what the endless logo animation costs.
  for (const el of document.querySelectorAll("*")) el.style.animation = "none";
  await sleep(100);
  const still = await rounds();
  const grain = (() => { let a = performance.now(), b; do { b = performance.now(); } while (b === a);
                         return (b - a) * 1000; })();
  return JSON.stringify({ ...animated, still, grain });
)";

// Runs after the shared typing probe: types into the active tab, then into
// a bare textarea styled as the editor, laid over it and holding the same
// text (up to 100 KB: on this machine one insert into a 1 MB textarea
// already takes seconds, into 10 MB minutes).
constexpr char kTyping[] = R"js(
  const first = () => document.querySelector("#editor .cm-line");
  while (!(first() && first().textContent.length)) await sleep(20);
  await sleep(500);
  const editor = document.getElementById("editor");
  const saveText = document.getElementById("status-save-text");
  const saved = () => new Promise((resolve) => {
    const mo = new MutationObserver(() => {
      if (saveText.textContent.startsWith("saved")) { mo.disconnect(); resolve(); }
    });
    mo.observe(saveText, { childList: true, characterData: true, subtree: true });
    setTimeout(() => { mo.disconnect(); resolve(); }, 60000);
  });
  const ours = await typeInto(editor, saved);
  const typed = first().textContent.startsWith("x".repeat(ROUNDS + 2));
  const text = (await window.jotwick.App.GetState()).tabs[0].body;
  let bare = null;
  if (text.length <= 200e3) {
    const ta = document.createElement("textarea");
    const cs = getComputedStyle(editor), scroller = getComputedStyle(editor.parentElement);
    const r = document.getElementById("editor-area").getBoundingClientRect();
    ta.style.cssText = `position:fixed;left:${r.left}px;top:${r.top}px;width:${r.width}px;` +
        `height:${r.height}px;z-index:99;box-sizing:border-box;border:0;outline:none;` +
        `resize:none;overflow-x:hidden;white-space:pre-wrap;` +
        `font-family:${scroller.fontFamily};font-size:${scroller.fontSize};` +
        `line-height:${scroller.lineHeight};padding:${cs.padding};color:${cs.color};` +
        `caret-color:${cs.caretColor};background:${getComputedStyle(document.body).backgroundColor}`;
    ta.spellcheck = false;
    ta.value = text;
    document.body.append(ta);
    await sleep(200);
    bare = (await typeInto(ta, null)).painted;
  }
  return JSON.stringify({ units: text.length, typed, ours, bare });
)js";

constexpr char kLoaded[] = R"js(
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  while (!(document.querySelector("#tabbar .tab:not(.tab--new)") &&
           document.querySelector("#editor .cm-line")?.textContent.length)) await sleep(5);
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
)js";

constexpr char kSwitch[] = R"js(
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const buttons = () => document.querySelectorAll("#tabbar .tab:not(.tab--new)");
  while (!(buttons().length > 1 && document.querySelector("#editor .cm-line")?.textContent.length)) await sleep(5);
  await sleep(500);
  const target = buttons()[1];
  const t0 = performance.now();
  target.click();
  const editor = document.querySelector(".cm-editor");
  while (!(editor.dataset.tab === target.dataset.id &&
           document.querySelector("#editor .cm-line")?.textContent.length)) {
    await new Promise((r) => requestAnimationFrame(r));
  }
  await frames();
  return JSON.stringify({ ms: performance.now() - t0 });
)js";

constexpr char kPaint[] =
    "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));";

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s paint|loaded|roundtrip|typing|switch [tuning...]\n", argv[0]);
    return 2;
  }
  // "loaded" reports like "paint", only later.
  const bool loaded = std::strcmp(argv[1], "loaded") == 0;
  const bool paint = loaded || std::strcmp(argv[1], "paint") == 0;
  const bool typing = std::strcmp(argv[1], "typing") == 0;
  const bool switching = std::strcmp(argv[1], "switch") == 0;
  jotwick::shell::WebTuning tuning;
  for (int i = 2; i < argc; ++i) {
    std::string off = argv[i];
    if (off == "no-cache") tuning.document_viewer_cache = false;
    if (off == "no-ephemeral") tuning.ephemeral_session = false;
    if (off == "gpu") tuning.no_gpu_compositing = false;
    if (off == "cairo-window") tuning.cairo_window = true;
  }

  auto program = jotwick::service::Program::Make({argv[0]});
  if (!program.ok()) {
    std::fprintf(stderr, "bench host: %s\n", program.status().message().c_str());
    return 1;
  }
  jotwick::shell::ShellOptions o = (*program)->WindowOptions();
  o.web_tuning = tuning;
  const std::string typing_probe = std::string(jotwick::bench::kTypingProbe) + kTyping;
  const std::string script = loaded      ? kLoaded
                             : paint     ? kPaint
                             : typing    ? typing_probe
                             : switching ? kSwitch
                                         : kRoundTrip;
  o.on_page_loaded = [script, paint](jotwick::shell::LoadedPage& page) {
    page.RunScript(script, [paint, &page](std::string r) {
      if (paint) {
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
        std::printf("painted %lld\n", static_cast<long long>(ns));
      } else {
        std::printf("probe: %s\n", r.c_str());
        page.Quit();
      }
      std::fflush(stdout);
    });
  };
  jotwick::Status s = jotwick::shell::Run(o);
  if (!s.ok()) {
    std::fprintf(stderr, "bench host: %s\n", s.message().c_str());
    return 1;
  }
  return 0;
}
