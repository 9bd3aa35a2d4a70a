// Lexical path helpers: nothing here touches the file system.
#pragma once

#include <string>
#include <string_view>

namespace jotwick::base {

// Cleans lexically: no doubled separators, no "." elements, ".." resolved
// against the element before it ("." for an empty result).
std::string CleanPath(std::string_view p);

// Joins with one "/" and cleans the result.
std::string JoinPath(std::string_view a, std::string_view b);

// A leading "~" becomes the user's home directory ($HOME) and the result is
// cleaned lexically; any other path, or any path when there is no home
// directory, comes back unchanged. "~other/x" is other/x under our own home:
// no other user's home is looked up.
std::string ExpandHome(std::string_view path);

// The last element, trailing separators ignored; "/" stays "/".
std::string BaseName(std::string_view path);

// Everything before the last separator, cleaned, so that "a/b/" names the
// directory a/b itself; "." without a separator.
std::string DirName(std::string_view path);

}  // namespace jotwick::base
