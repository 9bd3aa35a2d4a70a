// Starting and watching a child process from a test: each child gets its
// own environment changes and output files, and every wait is bounded. The
// destructor kills and reaps a child that still runs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/util/temp_dir.h"

namespace jotwick::testing {

// Environment changes: a value sets the variable, nullopt removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

struct ChildOptions {
  EnvChanges env;
  // Where stdout and stderr go, as <dir>/<tag>.out and .err; a temporary
  // directory of the child's own when empty.
  std::string dir;
  std::string tag = "child";
  std::string cwd;  // the test's own when empty
};

class ChildProcess {
 public:
  // argv[0] is looked up on PATH when it has no "/".
  explicit ChildProcess(const std::vector<std::string>& argv, ChildOptions options = {});
  ChildProcess(const std::vector<std::string>& argv, EnvChanges env, std::string dir,
               std::string tag, std::string cwd = "")
      : ChildProcess(argv, ChildOptions{std::move(env), std::move(dir), std::move(tag),
                                        std::move(cwd)}) {}
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }
  // The exit status once the child ended within `timeout` (128+signal when
  // a signal ended it); nullopt when it still runs.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  void Signal(int sig);
  std::string Stdout() const;
  std::string Stderr() const;
  // Waits until stderr has a whole line containing `marker`; returns the
  // rest of that line, or nullopt when the child ended or time ran out.
  std::optional<std::string> WaitForStderrLine(const std::string& marker,
                                               std::chrono::milliseconds timeout);

 private:
  std::unique_ptr<TempDir> own_dir_;  // when no directory was given
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string out_path_, err_path_;
};

}  // namespace jotwick::testing
