/*
 * Runs a command with posix_spawnp, its output sent to two files, and follows it by polling. The
 * constructor settles the output paths, builds the environment and argument arrays and spawns; the
 * readers reopen those files on each call, so output can be read while the child still runs. Wait
 * stores the status once it has reaped the child, and that stored status stops later signals from
 * reaching a pid the kernel may have reused.
 */
#include "tests/util/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "tests/util/files.h"
#include "tests/util/wait.h"

extern char** environ;

namespace jotwick::testing {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, ChildOptions options) {
  std::string dir = options.dir;
  if (dir.empty()) {
    own_dir_ = std::make_unique<TempDir>("jotwick-child");
    dir = own_dir_->path();
  }
  out_path_ = dir + "/" + options.tag + ".out";
  err_path_ = dir + "/" + options.tag + ".err";
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    // An inherited entry that the options name is dropped whatever the change is. With A set to
    // "1" and B to nullopt, both old entries go and only A=1 is added back below.
    if (!options.env.count(entry.substr(0, entry.find('=')))) envs.push_back(entry);
  }
  for (const auto& [name, value] : options.env) {
    if (value) envs.push_back(name + "=" + *value);
  }
  std::vector<char*> envp, args;
  // These pointers refer into envs and argv_copy, so neither vector may grow or go away before the
  // spawn.
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& a : argv_copy) args.push_back(a.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() {
  if (started() && !status_) {
    kill(pid_, SIGKILL);
    Wait(std::chrono::seconds(10));
  }
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
  if (status_ || !started()) return status_;
  WaitUntil(
      [&] {
        int st = 0;
        if (waitpid(pid_, &st, WNOHANG) != pid_) return false;
        // An exit with 3 gives 3; an end by SIGKILL (9) gives 137.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return true;
      },
      timeout, std::chrono::milliseconds(5));
  return status_;
}

void ChildProcess::Signal(int sig) {
  if (started() && !status_) kill(pid_, sig);
}

std::string ChildProcess::Stdout() const { return ReadFile(out_path_); }
std::string ChildProcess::Stderr() const { return ReadFile(err_path_); }

std::optional<std::string> ChildProcess::WaitForStderrLine(const std::string& marker,
                                                           std::chrono::milliseconds timeout) {
  std::optional<std::string> line;
  WaitUntil(
      [&] {
        const std::string err = Stderr();
        const size_t at = err.find(marker);
        // A marker whose line has no newline yet counts as not found, so a half-written value is
        // never returned.
        const size_t eol = at == std::string::npos ? at : err.find('\n', at);
        if (eol != std::string::npos) {
          line = err.substr(at + marker.size(), eol - at - marker.size());
          return true;
        }
        return Wait(std::chrono::milliseconds(0)).has_value();  // ended without it
      },
      timeout);
  return line;
}

}  // namespace jotwick::testing
