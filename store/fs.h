// The file operations of the state store and of user-file saves, behind one
// interface so that tests can inject failures and hold a write in progress. The base class is the
// real file system; a test overrides only the operations it wants to break.
// The real one holds no state and serves every thread.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace jotwick::store {

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The whole file. On failure *err holds the errno value (ENOENT when the
  // file does not exist).
  virtual Status ReadFile(const std::string& path, std::string* out, int* err);
  // What `path` is: the link itself when `follow` is false and `path` is a
  // symbolic link (lstat), else what it leads to (stat). Tests fake owners
  // and modes here.
  virtual Status Stat(const std::string& path, bool follow, struct stat* st);
  // Creates `path` and every missing directory above it with `mode`.
  virtual Status MkdirAll(const std::string& path, mode_t mode);
  // Takes group and other access away from the directory `dir` when it has
  // any: it holds private notes.
  virtual Status RestrictToOwner(const std::string& dir);
  // The names in the directory `dir`, "." and ".." left out.
  virtual Status ListDir(const std::string& dir, std::vector<std::string>* names);
  // Creates `path`, which must not exist yet (O_EXCL|O_NOFOLLOW: a file or
  // link planted under that name is neither reused nor followed), gives it
  // exactly `mode` before any byte is written (the creation mask does not
  // apply), writes `data`, flushes it to stable storage and closes it. A
  // file it created is removed again when a later step fails.
  virtual Status CreateFileSynced(const std::string& path, std::string_view data, mode_t mode);
  // Appends `data` to `path` (made with exactly `mode` when missing; a link
  // under that name is not followed) and flushes it to stable storage
  // before returning. On failure the file is cut back to its length before
  // the call, so that a failed append leaves no torn bytes behind.
  virtual Status AppendSynced(const std::string& path, std::string_view data, mode_t mode);
  virtual Status Rename(const std::string& from, const std::string& to);
  virtual Status Remove(const std::string& path);
  // Flushes a directory's entries (a rename in it) to stable storage.
  virtual Status SyncDir(const std::string& dir);
  // Keeps the file or directory at `path` under the further name `keep`,
  // never replacing an existing `keep` (*exists is set when that is why it
  // failed). `path` may vanish in the process; its content survives at `keep`.
  // A kept regular file is made private (0600).
  virtual Status KeepAs(const std::string& path, const std::string& keep, bool* exists);

  // The real file system, shared by every store.
  static FileSystem* Real();
};

}  // namespace jotwick::store
