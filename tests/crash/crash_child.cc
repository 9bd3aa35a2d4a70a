// The process the crash test kills: the real service over a real store in a
// given directory, edited as fast as it will go through the bridge table,
// telling its parent over a pipe what it handed over and what reached disk.
//
// Messages, one line each, written with one write() so that lines from the
// driver and from the store's writer thread never mix:
//   S              the loaded workspace is installed
//   R <hash>       after a call: the state the service now holds (and handed over)
//   I <hash>       the store's writer is about to make this workspace durable
//                  (a whole state file, an append to the journal, a fold)
//   D              that write is durable (renamed into place, or flushed)
//   J <hash>       the closed tabs' writer is about to write this list text
//   K              that write has been renamed into place
//   B <f> <hash>   a save of user file <f> is about to start
//   E <f> <hash>   that save has been renamed into place
// A hash is HashText of a workspace's state-file text (indented form), of the
// closed-tabs file's text or of the user file. The store runs with a journal
// from 16 KiB of text on and folds it often, so that kills land in appends,
// in folds and just after them.
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "base/json_write.h"
#include "base/path.h"
#include "core/state_json.h"
#include "service/app.h"
#include "service/dispatch.h"
#include "store/fs.h"
#include "store/replace_file.h"
#include "store/storage.h"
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

// The real file system, reporting the closed-tabs file's writes: what is
// about to be written, and when the rename has put it in place.
class ReportingFileSystem : public store::FileSystem {
 public:
  Status CreateFileSynced(const std::string& path, std::string_view data, mode_t mode) override {
    const std::string dir = base::DirName(path);
    if (store::IsTempNameOf(path, dir + "/closed-tabs.json")) Send("J " + HashText(data));
    return FileSystem::CreateFileSynced(path, data, mode);
  }
  Status Rename(const std::string& from, const std::string& to) override {
    Status st = FileSystem::Rename(from, to);
    if (st.ok() && EndsWith(to, "/closed-tabs.json")) Send("K");
    return st;
  }
};

std::string Quoted(std::string_view s) {
  std::string out;
  base::AppendJsonString(s, &out);
  return out;
}

class Driver {
 public:
  Driver(service::App* app, std::string dir, std::string run, unsigned seed)
      : app_(app), dir_(std::move(dir)), run_(std::move(run)), rng_(seed) {}

  // One call through the bridge table, as the page makes them: tabs by id,
  // whole texts and keystrokes' edits, tabs added, closed, reopened and
  // activated, and file saves.
  void Step() {
    const core::State s = app_->workspace().GetState();
    const int64_t n = static_cast<int64_t>(s.tabs.size());
    const int pick = Uniform(0, 99);
    const int64_t idx = Uniform(0, static_cast<int>(n) - 1);
    const std::string id = Quoted(s.tabs[idx].id);
    const std::string tag = run_ + "o" + std::to_string(op_++);
    const std::string& body = s.tabs[idx].body.str();
    if (pick < 30 || (pick < 55 && body.empty())) {
      // Bodies grow and shrink so writes range from tiny to several hundred KB.
      const int lines = Uniform(0, 1 + (op_ * 37) % 3000);
      Call("SaveTabText", id + "," + Quoted(PatternText(tag, lines)) + "," + std::to_string(lines));
    } else if (pick < 55) {
      // A keystroke's worth: the next line of the tab's pattern, or its last
      // line taken away; either way the text stays a whole pattern.
      const std::string own_tag = body.substr(0, body.find(' '));
      int lines = 0;
      for (char c : body) lines += c == '\n';
      const int64_t len = static_cast<int64_t>(body.size());
      std::string changes;
      int64_t next = len;
      if (lines > 1 && Uniform(0, 2) == 0) {
        const std::string last = PatternText(own_tag, lines).substr(PatternText(own_tag, lines - 1).size());
        next = len - static_cast<int64_t>(last.size());
        changes = "[[" + std::to_string(next) + "," + std::to_string(len) + ",\"\"]]";
      } else {
        const std::string line = PatternText(own_tag, lines + 1).substr(body.size());
        next = len + static_cast<int64_t>(line.size());
        changes = "[[" + std::to_string(len) + "," + std::to_string(len) + "," + Quoted(line) + "]]";
      }
      Call("SaveTabEdits", id + "," + std::to_string(len) + "," + changes + "," + std::to_string(next) + "," +
                               std::to_string(lines));
    } else if (pick < 65 && n < 6) {
      Call("AddTab", "");
    } else if (pick < 73 && n > 1) {
      Call("CloseTabById", id);
    } else if (pick < 76 && n < 8) {
      Call("ReopenTab", "");
    } else if (pick < 78) {
      Call("ActivateTab", id);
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
    shell::CallResult r = service::Dispatch(*app_, method, "[" + args + "]");
    if (!r.ok) {
      std::fprintf(stderr, "crash child: %.*s refused: %s\n", static_cast<int>(method.size()),
                   method.data(), r.error.c_str());
      _exit(4);
    }
    return r;
  }

  int Uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  service::App* const app_;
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
  Result<std::unique_ptr<store::Storage>> store = store::Storage::OpenAt(dir, &fs, CrashTuning());
  if (!store.ok()) {
    std::fprintf(stderr, "crash child: %s\n", store.status().message().c_str());
    _exit(1);
  }
  (*store)->SetDurableHooksForTesting(
      [](const core::State& s) { Send("I " + HashText(core::EncodeState(s, core::Layout::kIndented))); },
      [] { Send("D"); });
  service::App app(std::move(store).value());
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
