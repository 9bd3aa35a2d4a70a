// The file operations of the state store, behind one interface so that tests
// can inject failures and hold a write in progress. The base class is the
// real file system; a test overrides only the operations it wants to break.
// The real one holds no state and serves every thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "core/status.h"

namespace jotwick::core {

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The whole file. On failure *err holds the errno value (ENOENT when the
  // file does not exist).
  virtual Status ReadFile(const std::string& path, std::string* out, int* err);
  // Creates `path` and every missing directory above it with `mode`.
  virtual Status MkdirAll(const std::string& path, mode_t mode);
  // Creates (with `mode`) or empties `path`, writes `data`, flushes it to
  // stable storage and closes it.
  virtual Status WriteFileSynced(const std::string& path, std::string_view data, mode_t mode);
  virtual Status Rename(const std::string& from, const std::string& to);
  // Flushes a directory's entries (a rename in it) to stable storage.
  virtual Status SyncDir(const std::string& dir);
  // Keeps the file or directory at `path` under the further name `keep`,
  // never replacing an existing `keep` (*exists is set when that is why it
  // failed). `path` may vanish in the process; its content survives at `keep`.
  virtual Status KeepAs(const std::string& path, const std::string& keep, bool* exists);

  // The real file system, shared by every store.
  static FileSystem* Real();
};

// Joins with one "/" and cleans the result lexically: no doubled
// separators, no "." elements, ".." resolved against the element before it.
std::string JoinPath(std::string_view a, std::string_view b);
std::string CleanPath(std::string_view p);

}  // namespace jotwick::core
