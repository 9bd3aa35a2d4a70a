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
  // How WriteFileSynced treats `mode` for a file it creates.
  enum class CreateMode {
    kLessUmask,  // `mode` less the process's creation mask
    kExact,      // private at first, then exactly `mode` before any byte is written
  };
  // Creates or empties `path`, never through a symbolic link (one planted
  // under a temporary name must not redirect the write), writes `data`,
  // flushes it to stable storage and closes it.
  virtual Status WriteFileSynced(const std::string& path, std::string_view data, mode_t mode,
                                 CreateMode how = CreateMode::kLessUmask);
  virtual Status Rename(const std::string& from, const std::string& to);
  virtual Status Remove(const std::string& path);
  // Flushes a directory's entries (a rename in it) to stable storage.
  virtual Status SyncDir(const std::string& dir);
  // Keeps the file or directory at `path` under the further name `keep`,
  // never replacing an existing `keep` (*exists is set when that is why it
  // failed). `path` may vanish in the process; its content survives at `keep`.
  virtual Status KeepAs(const std::string& path, const std::string& keep, bool* exists);

  // The real file system, shared by every store.
  static FileSystem* Real();
};

}  // namespace jotwick::core
