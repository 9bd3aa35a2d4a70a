// Importing a user's text file into a tab and writing a tab out to one, by a
// path the user typed. Files are read and written whole and never held open.
// Nothing here holds state except the per-target ordering of saves, so every
// function may run on any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/status.h"
#include "store/fs.h"

namespace jotwick::store {

// The file's bytes, unchanged. Refuses files that look binary and anything
// that is neither a regular file nor a directory (a FIFO or a device would
// block or never end). Never changes the file.
Result<std::string> OpenFile(std::string_view path);

// Writes `text` through a fresh temporary file next to the target, flushed
// to disk and renamed over it (ReplaceFile), creating missing directories
// (0755). A file that is replaced keeps its permission bits; a new one gets
// 0644 less the creation mask. A target that is a symbolic link stays one:
// the file it leads to is replaced. Saves to the same target run one at a time in the order
// they were called, so the latest call's text is what the file holds.
// `while_ordered`, when given, runs after a successful rename and before the
// next save of the same target may start: the caller records the outcome
// there, so its records follow the same order as the file's contents.
// Every write, flush and rename goes through `fs`.
Status SaveFile(std::string_view path, std::string_view text, FileSystem* fs = FileSystem::Real(),
                const std::function<void()>& while_ordered = nullptr);

// The saves of the file at `path` that hold or wait for their turn.
size_t SavesInLineForTesting(std::string_view path);

}  // namespace jotwick::store
