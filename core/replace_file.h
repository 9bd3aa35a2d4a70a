// The crash-safe replace of a file in the state directory, shared by every
// file the program keeps there (the state file, the closed-tabs file).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/fs.h"
#include "core/status.h"

namespace jotwick::core {

// Puts `data` in place of `file`, which lies in `dir`, through the temporary
// file `tmp` beside it, so that a crash or a power loss at any moment leaves
// either the old or the new file, each whole. `before_rename`, when set, runs
// once the new text is safely on the disk and before it replaces the file; an
// error from it stops the replace. Returns the first failing step's error; on
// failure `file` is untouched (`tmp` may stay behind, to be rewritten later).
Status ReplaceFile(FileSystem* fs, const std::string& dir, const std::string& file,
                   const std::string& tmp, std::string_view data,
                   const std::function<Status()>& before_rename = {});

}  // namespace jotwick::core
