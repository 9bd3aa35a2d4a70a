// Test-only hooks into the shell, for the test and benchmark hosts. Nothing
// in the product's configuration reaches them.
#pragma once

#include <functional>
#include <string>

namespace jotwick::shell {

// Once the page has finished loading, runs `body` as the body of an async
// function in the page and hands `done` its result: a string as it is, any
// other value as JSON, or "error: <message>" when it threw. Return
// JSON.stringify(...) to keep the order of an object's keys. `done` runs on the main thread. Set it
// before Run.
void SetPageProbeForTesting(std::string body, std::function<void(std::string result)> done);

// The memory settings of the web view, each on by default; the benchmarks
// turn them off one at a time to see what each saves.
struct WebTuningForTesting {
  bool document_viewer_cache = true;  // WebKit's smallest cache model
  bool ephemeral_session = true;      // no disk-backed network session
  bool no_gpu_compositing = true;     // web view renders in software, no GL contexts
  bool cairo_window = false;          // GTK's cairo renderer for the window (off:
                                      // it saves memory but repaints on the main thread)
};
void SetWebTuningForTesting(WebTuningForTesting tuning);

// Quits the running shell as the page's quit command would. Main thread only.
void QuitForTesting();

}  // namespace jotwick::shell
