// The body of the process that the crash test forks and kills.
#pragma once

#include <string>

namespace jotwick::crash {

// Runs the real service over a store in `dir` and edits tabs and saves user
// files as fast as it can, reporting on `out_fd` (see crash_child.cc) until
// it is killed; never returns. Call only in a freshly forked process.
// `run` makes every text of this run unique; `seed` picks the edits.
[[noreturn]] void RunCrashChild(const std::string& dir, int run, unsigned seed, int out_fd);

}  // namespace jotwick::crash
