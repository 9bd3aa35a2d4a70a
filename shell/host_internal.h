// The state of one running shell, shared by the files of its GTK side:
// application.cc (lifecycle and quitting), web_view.cc (the view, the page's
// scheme and the navigation policy), bridge_host.cc (calls and events),
// window_commands.cc (minimize, maximize, drag, quit from the page) and
// page_probe.cc (the loaded page offered to test and benchmark hosts),
// desktop_files.cc (the file chooser and dropped files).
//
// Threads: everything here runs on the main (GTK) thread except the bridge
// worker pool, which only runs ShellOptions::on_call, and the startup thread,
// which only runs ShellOptions::on_startup. Both come back through
// RunOnMain(), the one way onto the main thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/instance_lock.h"
#include "shell/shell.h"

namespace jotwick::shell {

struct Host;

// The loaded page handed to ShellOptions::on_page_loaded (page_probe.cc).
class HostPage final : public LoadedPage {
 public:
  explicit HostPage(Host* host) : host_(host) {}
  void RunScript(std::string body, std::function<void(std::string result)> done) override;
  void Quit() override;
  void DropFilesForTesting(const std::vector<std::string>& paths) override;

 private:
  Host* const host_;
};

// The state of one Run. Constant after Run sets them up: options, app, pool,
// signal_sources. Everything else is touched on the main thread only.
struct Host {
  const ShellOptions* options = nullptr;
  GtkApplication* app = nullptr;
  GThreadPool* pool = nullptr;
  std::vector<guint> signal_sources;
  std::optional<InstanceLock> lock;

  GtkWindow* window = nullptr;    // null before activation and once closed
  WebKitWebView* view = nullptr;  // owned by window
  bool quitting = false;  // the loop is ending: nothing brings the window back
  // Where a quit stands (application.cc): the page is asked for its unsent
  // edits, then the service makes the workspace durable; when that fails
  // the window stays and the page says why.
  enum class QuitStage { kNone, kAskingPage, kWriting, kRefused };
  QuitStage quit_stage = QuitStage::kNone;
  bool quit_by_signal = false;   // the quit in progress, or refused, began with a signal
  std::thread quit_thread;       // runs ShellOptions::on_quit
  // While the page is asked: the page has taken one more of the keys it
  // waits for, so the wait for its answer starts again (application.cc).
  std::function<void()> quit_page_progress;
  bool started = false;  // on_startup was handed to startup_thread
  std::thread startup_thread;
  bool page_loaded = false;  // on_page_loaded has been called
  int page_restarts = 0;     // reloads after the web process ended
  HostPage page{this};

  // Key presses that went to the window since the page's document began: a
  // quit's page waits until it has seen as many (window_commands.cc counts
  // them, and the last few, which WebKit may hand back to the window).
  uint64_t keys_pressed = 0;
  struct KeyPress {
    guint32 time = 0;
    guint keycode = 0;
  };
  std::array<KeyPress, 8> recent_keys{};

  // The last primary-button press, which a drag from the page continues.
  GdkDevice* press_device = nullptr;  // not owned; lives as long as the display
  guint press_button = 0;
  double press_x = 0, press_y = 0;
  guint32 press_time = 0;
};

// Runs `fn` on the main thread, always queued behind what is pending, from
// any thread (application.cc).
void RunOnMain(std::function<void()> fn);
// Every way out begins here (application.cc): the page hands over its
// unsent edits (at most a second), then the service makes them durable,
// then the application ends; when the write fails, the window stays. A
// signal while a quit begun by a signal has been refused ends at once.
enum class QuitFrom { kUser, kSignal };
void Quit(Host* host, QuitFrom from = QuitFrom::kUser);
// Ends now, without asking the page or the service: the page's Quit Anyway.
void QuitNow(Host* host);

// A web view of the page for `host`'s window, its scheme, policy and
// message handlers connected (web_view.cc).
WebKitWebView* MakeWebView(Host* host);

// bridge_host.cc: the pool that serves calls, the page's call handler, and
// the event sink handed to on_startup (it outlives every Run).
GThreadPool* NewCallPool(Host* host);
// Serves `method` on the pool like a page call and drops its answer: the
// application actions that call the service.
void CallWithoutReply(Host* host, std::string method);
void ConnectCalls(Host* host, WebKitUserContentManager* content);
EventSink* PageEvents();
// The Host of the Run in progress, null outside Run. Main thread only.
Host*& RunningHost();

// window_commands.cc: the page's window handler, and the press tracking a
// drag from the page needs.
void ConnectWindowCommands(Host* host, WebKitUserContentManager* content);
void TrackPresses(Host* host);

// desktop_files.cc: the file chooser behind the bridge call "ChooseFile"
// (its JSON arguments; `answer` is called once, on the main thread), and
// files dropped on the window, handed to the page as "file:dropped".
constexpr char kChooseFileMethod[] = "ChooseFile";
void ChooseFile(Host* host, std::string_view args_json, std::function<void(CallResult)> answer);
void ConnectFileDrops(Host* host);
// Sends the files of a GdkFileList value to the page; false when none is local.
gboolean DropFiles(Host* host, const GValue* value);

// color_scheme.cc: the desktop's light or dark preference, told to the
// page as "desktop:color-scheme" whenever it changes, and again by
// TellPageColorScheme (at every page load).
void WatchColorScheme();
void TellPageColorScheme();

// keyboard.cc: the page's shortcuts go straight to the web view, and the
// keyboard focus goes back to it whenever it would rest elsewhere.
void ConnectKeys(Host* host);

}  // namespace jotwick::shell
