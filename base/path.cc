/*
 * Builds and takes apart slash-separated paths as plain text. CleanPath does the main work: it
 * splits at each slash, keeps the surviving elements on a stack and joins them again. JoinPath,
 * DirName and a successful ExpandHome pass their results through it, while BaseName only cuts.
 */
#include "base/path.h"

#include <cstdlib>
#include <vector>

namespace jotwick::base {

std::string CleanPath(std::string_view p) {
  const bool rooted = !p.empty() && p[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    const std::string_view e = p.substr(i, j - i);
    if (e.empty() || e == ".") {
      // dropped
    } else if (e == "..") {
      // A kept ".." cannot be popped, so "../../a" stays whole, while "a/../b" gives "b" and
      // "/../a" gives "/a".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(e);  // a relative path may climb above its start
      }
    } else {
      parts.push_back(e);
    }
    i = j + 1;
  }
  std::string out;
  if (rooted) out.push_back('/');
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back('/');
    out.append(parts[k]);
  }
  if (out.empty()) out.push_back('.');
  return out;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  std::string joined(a);
  joined += '/';
  joined += b;
  return CleanPath(joined);
}

std::string ExpandHome(std::string_view path) {
  if (path.empty() || path.front() != '~') return std::string(path);
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::string(path);
  return JoinPath(home, path.substr(1));
}

std::string BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || path.size() == 1) return std::string(path);
  return std::string(path.substr(slash + 1));
}

std::string DirName(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The slash is kept in the piece so that "/a" gives "/"; an empty piece would be cleaned to ".".
  return CleanPath(path.substr(0, slash + 1));
}

}  // namespace jotwick::base
