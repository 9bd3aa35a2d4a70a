// Helpers shared by the wormhole tests: running the Debian interop peers
// (python-spake2, the magic-wormhole CLI) as bounded child processes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace wormhole_test {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string TempPath(const std::string& stem) {
  std::string tmpl = "/tmp/jotwick-wh-" + stem + "-XXXXXX";
  int fd = mkstemp(tmpl.data());
  if (fd >= 0) close(fd);
  return tmpl;
}

// A child process whose stdout and stderr go to temporary files. The
// destructor kills and reaps it if it is still running.
class Process {
 public:
  explicit Process(const std::vector<std::string>& argv)
      : out_path_(TempPath("out")), err_path_(TempPath("err")) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out_path_.c_str(), O_WRONLY | O_TRUNC, 0);
    posix_spawn_file_actions_addopen(&fa, 2, err_path_.c_str(), O_WRONLY | O_TRUNC, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Process() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    unlink(out_path_.c_str());
    unlink(err_path_.c_str());
  }
  bool started() const { return pid_ > 0; }

  // The exit status, or std::nullopt if it is still running after `limit`.
  std::optional<int> Wait(std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!status_) {
      int st = 0;
      pid_t r = waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        break;
      }
      if (r < 0 || std::chrono::steady_clock::now() > end) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
  }

  std::string Stdout() const { return ReadFile(out_path_); }
  std::string Stderr() const { return ReadFile(err_path_); }

  // Waits until stderr contains `marker`; returns the rest of that line.
  std::optional<std::string> WaitForStderrLine(const std::string& marker,
                                               std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      std::string err = Stderr();
      size_t at = err.find(marker);
      if (at != std::string::npos) {
        size_t eol = err.find('\n', at);
        if (eol != std::string::npos) {
          return err.substr(at + marker.size(), eol - at - marker.size());
        }
      }
      if (Wait(std::chrono::milliseconds(0))) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

 private:
  std::string out_path_, err_path_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Runs a Python script with Debian's interpreter (which has python-spake2
// and magic-wormhole); returns its stdout, or std::nullopt if it failed.
inline std::optional<std::string> RunDebianPython(const std::string& script,
                                                  const std::vector<std::string>& args = {}) {
  std::string path = TempPath("py");
  std::ofstream(path) << script;
  std::vector<std::string> argv = {"/usr/bin/python3", path};
  argv.insert(argv.end(), args.begin(), args.end());
  Process p(argv);
  auto status = p.Wait(std::chrono::seconds(20));
  unlink(path.c_str());
  if (!status || *status != 0) return std::nullopt;
  return p.Stdout();
}

inline bool HaveDebianPythonModule(const std::string& module) {
  return RunDebianPython("import " + module + "\n").has_value();
}

// The local mailbox server's URL, or "" when the test environment has none.
inline std::string MailboxUrl() {
  const char* url = std::getenv("JOTWICK_TEST_MAILBOX_URL");
  return url ? url : "";
}

}  // namespace wormhole_test
