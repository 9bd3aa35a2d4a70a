// The files the web view may load: the embedded page tree and the shell's own
// two bridge scripts, each with its MIME type. GLib only, no GTK.
#pragma once

#include <glib.h>

#include <string>
#include <string_view>

namespace jotwick::shell {

// The scheme and origin every page file is served from.
inline constexpr char kScheme[] = "jotwick";
inline constexpr char kOrigin[] = "jotwick://app";
inline constexpr char kIndexUrl[] = "jotwick://app/index.html";

// Sent with every file: the page runs only its own files, never inline script
// or eval, and reaches nothing outside its origin. Inline styles are allowed:
// the editor writes its own style sheet into the page at run time (the page
// itself puts every outside text in as text, never as markup).
inline constexpr char kContentSecurityPolicy[] =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "font-src 'self'; connect-src 'self'; object-src 'none'; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'none'";

// The MIME type for a file name, by its extension; "application/octet-stream"
// when unknown.
std::string_view MimeTypeFor(std::string_view path);

// The bytes served for a URI path ("/", "/main.js", "/_shell/bridge.js"), or
// null when there is no such file or the path is not a plain one (empty, "."
// or ".." segments, escapes, backslashes). The caller owns the reference.
// `mime`, when given, gets the file's MIME type.
GBytes* LookupPageAsset(std::string_view path, std::string_view* mime = nullptr);

}  // namespace jotwick::shell
