// The page-test harness's page runtime: event subscription and the window
// commands, which the harness records ("runtime <name>" on its stdout).
(() => {
  const jotwick = (window.jotwick = window.jotwick || {});
  const channel = jotwick._channel;
  if (!channel) return;
  const command = (name) => () => channel.send("runtime\n" + name);
  jotwick.runtime = {
    on: (name, cb) => channel.on(name, cb),
    minimize: command("minimize"),
    toggleMaximize: command("toggleMaximize"),
    quit: command("quit"),
  };

  // Drag regions: the element under the pointer carries the custom property
  // (it inherits, so descendants follow unless they say "no-drag").
  const inDragRegion = (el) =>
    el instanceof Element && getComputedStyle(el).getPropertyValue("--jotwick-drag").trim() === "drag";
  document.addEventListener("mousedown", (e) => {
    if (e.button === 0 && inDragRegion(e.target)) channel.send("runtime\ndrag");
  });
  document.addEventListener("dblclick", (e) => {
    if (inDragRegion(e.target)) jotwick.runtime.toggleMaximize();
  });
})();
