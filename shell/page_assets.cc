/*
 * Resolves a URI path to bytes held in one of two GResources. LookupPageAsset rewrites the root
 * path, has PlainPath reject odd ones, takes the type from the extension, then picks the resource
 * by prefix. Nothing here keeps mutable state, so calls need no order.
 */
#include "shell/page_assets.h"

#include <gio/gio.h>

#include <array>
#include <utility>

extern "C" {
GResource* jotwick_frontend_get_resource(void);
GResource* jotwick_shell_scripts_get_resource(void);
}

namespace jotwick::shell {
namespace {

constexpr std::string_view kShellDir = "/_shell/";

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Only names the page tree could hold: segments of ordinary characters. What
// WebKit hands over is already normalised; this is the second line.
bool PlainPath(std::string_view path) {
  if (path.empty() || path[0] != '/') return false;
  size_t start = 1;
  // With <=, a trailing slash yields one last empty segment and is refused: "/a/" has size 3 and
  // start reaches 3.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view seg = path.substr(start, end - start);
    if (seg.empty() || seg == "." || seg == "..") return false;
    for (char c : seg) {
      // The cast keeps UTF-8 bytes from 0x80 up from counting as negative, hence as control
      // characters, where char is signed.
      if (c == '%' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
    }
    start = end + 1;
  }
  return true;
}

GBytes* Lookup(GResource* resource, const std::string& path) {
  return g_resource_lookup_data(resource, path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
}

}  // namespace

std::string_view MimeTypeFor(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes = {{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".otf", "font/otf"},
      {".ttf", "font/ttf"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
  }};
  // Matching is case-sensitive, and the leading dot keeps entries apart: "x.mjs" does not end in
  // ".js".
  for (const auto& [ext, type] : kTypes) {
    if (EndsWith(path, ext)) return type;
  }
  return "application/octet-stream";
}

GBytes* LookupPageAsset(std::string_view path, std::string_view* mime) {
  // Must precede PlainPath, which refuses a bare "/" for its empty segment.
  if (path == "/") path = "/index.html";
  if (!PlainPath(path)) return nullptr;
  // Set before the lookup, so a null return may still have changed it.
  if (mime) *mime = MimeTypeFor(path);
  if (path.substr(0, kShellDir.size()) == kShellDir) {
    std::string_view name = path.substr(kShellDir.size());
    // Other names under the prefix end here and never fall through to the page tree.
    if (name != "bridge.js" && name != "runtime.js") return nullptr;
    return Lookup(jotwick_shell_scripts_get_resource(),
                  "/app/jotwick/shell/" + std::string(name));
  }
  return Lookup(jotwick_frontend_get_resource(), "/app/jotwick/frontend" + std::string(path));
}

}  // namespace jotwick::shell
