// The one crash-safe way a file is replaced, used by the state store and by
// saves of the user's files alike: the new bytes go to a fresh temporary
// file beside the target, reach stable storage, and are then renamed over
// the target in one step; the folder is flushed last. A crash at any moment
// leaves either the old file or the new one, whole.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "base/status.h"
#include "store/fs.h"

namespace jotwick::store {

// A fresh, unpredictable name beside `target` ("<target>.jotwick-<16 hex
// digits>.tmp"): in the target's folder, so that the rename never crosses
// file systems, and random, so that nobody can plant a file or link under it
// in advance.
std::string TempNameFor(const std::string& target);
// Whether `path` is a name TempNameFor(target) gives: a left-over temporary
// file of `target` once no replace of it runs.
bool IsTempNameOf(std::string_view path, std::string_view target);

// Removes the left-over temporary files of `target` (IsTempNameOf) from its
// folder. Only for a file whose replaces all run in this process and none of
// which runs yet: what is there then was left by a crash.
void RemoveLeftOverTemps(FileSystem* fs, const std::string& target);

// The step of ReplaceFile that failed.
enum class ReplaceStep { kNone, kWrite, kBeforeRename, kRename, kSyncDir };

// Writes `data` to TempNameFor(target) with exactly `mode`, flushed; runs
// `before_rename` (when given; a failure stops the replace); renames the
// temporary file over `target`; flushes the folder. The temporary file is
// removed on every failure after its creation. *failed (when given) says
// which step the returned error comes from; a failed folder flush comes
// after the target was replaced. Every file operation goes through `fs`.
Status ReplaceFile(FileSystem* fs, const std::string& target, std::string_view data, mode_t mode,
                   const std::function<Status()>& before_rename = nullptr,
                   ReplaceStep* failed = nullptr);

}  // namespace jotwick::store
