// The window shell: a GTK 4 window holding a WebKitGTK view of the embedded
// page, the bridge between page and service, and the single-instance rules.
// This header includes no GTK, so the entry and the tests stay toolkit-free.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "shell/bridge.h"

namespace jotwick::shell {

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 255;
};

// The memory settings of the web view. The product keeps the defaults; the
// benchmarks turn them off one at a time to see what each saves.
struct WebTuning {
  bool document_viewer_cache = true;  // WebKit's smallest cache model
  bool ephemeral_session = true;      // no disk-backed network session
  bool no_gpu_compositing = true;     // web view renders in software, no GL contexts
  bool cairo_window = false;          // GTK's cairo renderer for the window (off:
                                      // it saves memory but repaints on the main thread)
};

// The loaded page as the shell hands it to ShellOptions::on_page_loaded.
// Main thread only; valid until Run returns.
class LoadedPage {
 public:
  // Runs `body` as the body of an async function in the page and hands
  // `done` its result on the main thread: a string as it is, any other
  // value as JSON, or "error: <message>" when it threw. Return
  // JSON.stringify(...) to keep the order of an object's keys.
  virtual void RunScript(std::string body, std::function<void(std::string result)> done) = 0;
  // Quits as the page's quit command would.
  virtual void Quit() = 0;
  // Hands `paths` to the window's drop handler as a real drop of files
  // would: a drag and drop cannot be made under a bare X server.
  virtual void DropFilesForTesting(const std::vector<std::string>& paths) = 0;

 protected:
  ~LoadedPage() = default;
};

struct ShellOptions {
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  bool frameless = false;
  Rgba background;
  WebTuning web_tuning;

  // D-Bus name that makes a second launch in the same session hand over and
  // end. Reverse-domain form; fixed for every copy of the program.
  std::string application_id;
  // The primary instance holds an advisory lock in this directory for its
  // whole life, because bus uniqueness ends at the session's edge. Empty: no
  // lock.
  std::string lock_dir;
  // The process's command line, handed to the running instance by a second
  // launch. The shell itself reads nothing from it.
  std::vector<std::string> args;

  // Application actions beside `about` and `quit` (the application menu the
  // desktop shows, and D-Bus): each calls a service method without
  // arguments through on_call, as the page would, and drops the answer.
  struct AppAction {
    std::string name;    // the action, kebab-case: "forget-closed-tabs"
    std::string method;  // the service method: "ForgetClosedTabs"
  };
  std::vector<AppAction> app_actions;

  // What the application's `about` action shows.
  std::string about_title;
  std::string about_text;

  // Called once on a thread of its own after the window is made, while the
  // page loads. The sink stays valid for the life of the process.
  std::function<void(EventSink*)> on_startup;
  // Called on a thread of its own at every way out (the page's close, the
  // `quit` action, the window manager's close, SIGTERM, SIGINT, SIGHUP, the
  // session's end) once the page has sent its unsent edits, or did not
  // answer within a second: makes them durable. True: the application
  // ends. False: the window stays, or is shown again (the service has told
  // the page why), until the page quits again or quits anyway. Empty: it
  // just ends.
  std::function<bool()> on_quit;
  // Called once on the main thread after the window has closed and every
  // bridge call has been answered; only when on_startup was called.
  std::function<void()> on_shutdown;
  // Called on the main thread with a later launch's arguments and working
  // directory.
  std::function<void(std::vector<std::string> args, std::string cwd)> on_second_instance;
  // Serves one bridge call; called on worker threads, concurrently.
  std::function<CallResult(std::string_view method, std::string_view args_json)> on_call;
  // Test and benchmark hosts only: called on the main thread when the page
  // has finished loading for the first time. The product leaves it empty.
  std::function<void(LoadedPage& page)> on_page_loaded;
};

// Opens the window and blocks until the application quits. A second launch
// returns ok at once without a window. Errors: the shell could not start, or
// another instance holds the state directory's lock.
Status Run(const ShellOptions& options);

}  // namespace jotwick::shell
