#include "base/status.h"

#include <cctype>
#include <cstring>

namespace jotwick {
namespace {

// strerror's text starts with a capital ("Permission denied"); our messages
// are lower case throughout, so the first letter is folded.
std::string Reason(int err) {
  std::string r = std::strerror(err);
  if (!r.empty()) r[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(r[0])));
  return r;
}

}  // namespace

Status Status::FromErrno(std::string_view op, std::string_view path, int err) {
  std::string m(op);
  m += ' ';
  m += path;
  m += ": ";
  m += Reason(err);
  return Status(std::move(m), Kind::kIo);
}

Status Status::FromErrno(std::string_view op, std::string_view path1, std::string_view path2,
                         int err) {
  std::string m(op);
  m += ' ';
  m += path1;
  m += ' ';
  m += path2;
  m += ": ";
  m += Reason(err);
  return Status(std::move(m), Kind::kIo);
}

}  // namespace jotwick
