// Helpers shared by the wormhole tests: running the Debian interop peers
// (python-spake2, the magic-wormhole CLI) as bounded child processes of the
// shared runner.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/util/child_process.h"
#include "tests/util/files.h"

namespace wormhole_test {

using Process = jotwick::testing::ChildProcess;
using jotwick::testing::ReadFile;

inline std::string TempPath(const std::string& stem) {
  std::string tmpl = "/tmp/jotwick-wh-" + stem + "-XXXXXX";
  int fd = mkstemp(tmpl.data());
  if (fd >= 0) close(fd);
  return tmpl;
}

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
