// Importing a user's text file into a tab and writing a tab out to one, by a
// path the user typed. Files are read and written whole and never held open.
// Nothing here holds state except the per-target ordering of saves, so every
// function may run on any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/status.h"

namespace jotwick::core {

// A leading "~" becomes the user's home directory ($HOME) and the result is
// cleaned lexically; any other path, or any path when there is no home
// directory, comes back unchanged. "~other/x" is other/x under our own home:
// no other user's home is looked up.
std::string ExpandHome(std::string_view path);

// True when the first 8192 bytes look binary: a byte 0, or more than 30% of
// the decoding steps are bytes that are not part of valid UTF-8.
bool IsBinaryData(std::string_view data);

// The file's bytes, unchanged. Refuses files that look binary and anything
// that is neither a regular file nor a directory (a FIFO or a device would
// block or never end). Never changes the file.
Result<std::string> OpenFile(std::string_view path);

// Writes `text` through "<target>.jotwick.tmp" next to the target, flushed
// to disk and renamed over it, creating missing directories (0755). A file
// that is replaced keeps its permission bits; a new one gets 0644 less the
// creation mask. Saves to the same target run one at a time in the order
// they were called, so the latest call's text is what the file holds.
// `while_ordered`, when given, runs after a successful rename and before the
// next save of the same target may start: the caller records the outcome
// there, so its records follow the same order as the file's contents.
Status SaveFile(std::string_view path, std::string_view text,
                const std::function<void()>& while_ordered = nullptr);

// `s` in double quotes, with \" and \\, escapes for control characters, for
// bytes that are not valid UTF-8 (\xhh) and for non-printable characters
// (\uhhhh, \Uhhhhhhhh); printable characters outside ASCII stay as they are.
std::string QuoteText(std::string_view s);

}  // namespace jotwick::core
