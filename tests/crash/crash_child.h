// The body of the process that the crash test forks and kills.
#pragma once

#include <string>

#include "store/storage.h"

namespace jotwick::crash {

// How the child's store writes, and how the test reads back what it left:
// a journal from 16 KiB of text on, folded after 30 ms without a change or
// once it holds 64 KiB, so that kills land in appends, in folds and just
// after them.
inline store::StorageTuning CrashTuning() {
  store::StorageTuning t;
  t.journal_from_bytes = 16u << 10;
  t.fold_after = std::chrono::milliseconds(30);
  t.fold_from_bytes = 64u << 10;
  return t;
}

// Runs the real service over a store in `dir` and edits tabs and saves user
// files as fast as it can, reporting on `out_fd` (see crash_child.cc) until
// it is killed; never returns. Call only in a freshly forked process.
// `run` makes every text of this run unique; `seed` picks the edits.
[[noreturn]] void RunCrashChild(const std::string& dir, int run, unsigned seed, int out_fd);

}  // namespace jotwick::crash
