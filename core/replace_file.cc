#include "core/replace_file.h"

namespace jotwick::core {

Status ReplaceFile(FileSystem* fs, const std::string& dir, const std::string& file,
                   const std::string& tmp, std::string_view data,
                   const std::function<Status()>& before_rename) {
  // The temporary file is flushed to the disk before it replaces the real
  // one, so a power loss leaves either the old or the new file, whole.
  Status st = fs->WriteFileSynced(tmp, data, 0600);
  if (!st.ok()) return st;
  if (before_rename) {
    st = before_rename();
    if (!st.ok()) return st;
  }
  st = fs->Rename(tmp, file);
  if (!st.ok()) return st;
  // The rename is an entry of the directory; until the directory reaches the
  // disk a power loss may bring back the older file.
  return fs->SyncDir(dir);
}

}  // namespace jotwick::core
