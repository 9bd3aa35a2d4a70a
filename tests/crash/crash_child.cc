// The process the crash test kills: the real service over a real store in a
// given directory, edited as fast as it will go through the bridge table,
// telling its parent over a pipe what it handed over and what reached disk.
//
// Messages, one line each, written with one write() so that lines from the
// driver and from the store's writer thread never mix:
//   S              the loaded workspace is installed
//   R <hash>       after a call: the state the service now holds (and handed over)
//   I <hash>       the writer is about to write this state text
//   D              that write has been renamed into place
//   J <hash>       the closed tabs' writer is about to write this list text
//   K              that write has been renamed into place
//   B <f> <hash>   a save of user file <f> is about to start
//   E <f> <hash>   that save has been renamed into place
// A hash is HashText of the state file's text (indented form), of the
// closed-tabs file's text or of the user file.
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "core/fs.h"
#include "core/path.h"
#include "core/replace_file.h"
#include "core/json_write.h"
#include "core/state_json.h"
#include "core/storage.h"
#include "gui/app.h"
#include "gui/dispatch.h"
#include "tests/crash/crash_child.h"
#include "tests/crash/crash_pattern.h"

namespace jotwick::crash {
namespace {

int kOut = -1;

void Send(const std::string& line) {
  const std::string msg = line + "\n";
  // A short pipe write is atomic; a failed one means the parent is gone.
  if (write(kOut, msg.data(), msg.size()) != static_cast<ssize_t>(msg.size())) _exit(3);
}

bool EndsWith(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The real file system, reporting the state file's and the closed-tabs
// file's writes: what is about
// to be written, and when the rename has put it in place.
class ReportingFileSystem : public core::FileSystem {
 public:
  Status CreateFileSynced(const std::string& path, std::string_view data, mode_t mode) override {
    const std::string dir = core::DirName(path);
    if (core::IsTempNameOf(path, dir + "/state.json")) Send("I " + HashText(data));
    if (core::IsTempNameOf(path, dir + "/closed-tabs.json")) Send("J " + HashText(data));
    return FileSystem::CreateFileSynced(path, data, mode);
  }
  Status Rename(const std::string& from, const std::string& to) override {
    Status st = FileSystem::Rename(from, to);
    if (st.ok() && EndsWith(to, "/state.json")) Send("D");
    if (st.ok() && EndsWith(to, "/closed-tabs.json")) Send("K");
    return st;
  }
};

std::string Quoted(std::string_view s) {
  std::string out;
  core::AppendJsonString(s, &out);
  return out;
}

class Driver {
 public:
  Driver(gui::App* app, std::string dir, std::string run, unsigned seed)
      : app_(app), dir_(std::move(dir)), run_(std::move(run)), rng_(seed) {}

  void Step() {
    const core::State s = app_->workspace().GetState();
    const int64_t n = static_cast<int64_t>(s.tabs.size());
    const int pick = Uniform(0, 99);
    const int64_t idx = Uniform(0, static_cast<int>(n) - 1);
    const std::string tag = run_ + "o" + std::to_string(op_++);
    if (pick < 55) {
      // Bodies grow and shrink so writes range from tiny to several hundred KB.
      const int lines = Uniform(0, 1 + (op_ * 37) % 3000);
      Call("SaveTab", std::to_string(idx) + "," + Quoted(PatternText(tag, lines)) + "," +
                          std::to_string(lines));
    } else if (pick < 65 && n < 6) {
      Call("NewTab", "");
    } else if (pick < 73 && n > 1) {
      Call("CloseTab", std::to_string(idx));
    } else if (pick < 76 && n < 8) {
      Call("ReopenClosedTab", "");
    } else if (pick < 78) {
      Call("SetActiveTab", std::to_string(idx));
    } else {
      SaveFile(s, idx, tag);
    }
    Send("R " + HashText(core::EncodeState(app_->workspace().GetState(), core::Layout::kIndented)));
  }

  // Runs after each user file's rename, before the save records its outcome.
  void FileWritten() { Send(file_done_); }

 private:
  // Alternates between two user files, with new contents every time; uses
  // SaveCurrentFile when the tab is already bound to one of them.
  void SaveFile(const core::State& s, int64_t idx, const std::string& tag) {
    const std::string text = PatternText(tag, Uniform(1, 4000));
    const std::string& bound = s.tabs[idx].file_path;
    const bool current = !bound.empty() && Uniform(0, 1) == 1;
    const std::string name = current ? bound.substr(bound.size() - 5, 1) : (Uniform(0, 1) ? "a" : "b");
    const std::string path = current ? bound : dir_ + "/files/" + name + ".txt";
    const std::string hash = HashText(text);
    file_done_ = "E " + name + " " + hash;
    Send("B " + name + " " + hash);
    const std::string args = current
        ? std::to_string(idx) + "," + Quoted(text)
        : std::to_string(idx) + "," + Quoted(path) + "," + Quoted(text);
    const shell::CallResult r = Call(current ? "SaveCurrentFile" : "SaveFileAs", args);
    if (r.json != "\"\"") {
      std::fprintf(stderr, "crash child: save failed: %s\n", r.json.c_str());
      _exit(4);
    }
  }

  shell::CallResult Call(std::string_view method, const std::string& args) {
    shell::CallResult r = gui::Dispatch(*app_, method, "[" + args + "]");
    if (!r.ok) {
      std::fprintf(stderr, "crash child: %.*s refused: %s\n", static_cast<int>(method.size()),
                   method.data(), r.error.c_str());
      _exit(4);
    }
    return r;
  }

  int Uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  gui::App* const app_;
  const std::string dir_;
  const std::string run_;
  std::mt19937 rng_;
  int op_ = 0;
  std::string file_done_;
};

}  // namespace

void RunCrashChild(const std::string& dir, int run, unsigned seed, int out_fd) {
  kOut = out_fd;
  // Never outlive the test that drives us.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  signal(SIGPIPE, SIG_IGN);

  static ReportingFileSystem fs;
  Result<std::unique_ptr<core::Storage>> store = core::Storage::OpenAt(dir, &fs);
  if (!store.ok()) {
    std::fprintf(stderr, "crash child: %s\n", store.status().message().c_str());
    _exit(1);
  }
  gui::App app(std::move(store).value());
  Driver driver(&app, dir, "r" + std::to_string(run), seed);
  app.workspace().SetAfterFileWriteForTesting([&driver] { driver.FileWritten(); });
  app.Startup(nullptr);
  Send("S");
  // Bounded even if no kill ever comes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) driver.Step();
  _exit(5);
}

}  // namespace jotwick::crash
