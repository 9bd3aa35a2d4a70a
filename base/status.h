// Errors travel as values: a Status is either ok or carries one message and
// the kind of failure it is. Messages follow one convention: lower case,
// starting with the operation ("save: ", "open: ", "share: ", "jotwick: "),
// the cause wrapped after ": ". The kind is what callers decide on (the page
// gets it as a code); the message is only ever shown.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace jotwick {

class Status {
 public:
  // What kind of failure a Status is.
  enum class Kind {
    kOk,
    kError,    // anything not named below
    kNoTab,    // the tab a call names is not in the workspace (any more)
    kStale,    // the call was made against a text the tab no longer holds
    kIo,       // the file system refused (the platform's reason in the message)
    kRefused,  // the input is not acceptable (a binary file, a link not followed, ...)
  };

  Status() = default;  // ok

  static Status Error(std::string message, Kind kind = Kind::kError) {
    return Status(std::move(message), kind);
  }
  // "<prefix>: <cause's own text>" — the usual way to wrap a cause; the
  // cause's kind stays.
  static Status Wrap(std::string_view prefix, const Status& cause) {
    std::string m(prefix);
    m += ": ";
    m += cause.message();
    return Status(std::move(m), cause.kind());
  }
  // Turns an errno value into "<op> <path>: <reason>" the way the platform
  // words a failed file operation (e.g. "open /x/y: permission denied"); of
  // kind kIo.
  static Status FromErrno(std::string_view op, std::string_view path, int err);
  static Status FromErrno(std::string_view op, std::string_view path1, std::string_view path2,
                          int err);

  bool ok() const { return kind_ == Kind::kOk; }
  explicit operator bool() const { return ok(); }
  Kind kind() const { return kind_; }
  // "" when ok.
  const std::string& message() const { return message_; }

 private:
  Status(std::string m, Kind kind)
      : kind_(kind == Kind::kOk ? Kind::kError : kind), message_(std::move(m)) {}
  Kind kind_ = Kind::kOk;
  std::string message_;
};

// A value or the Status that explains its absence.
template <typename T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Status status) : status_(std::move(status)) {}  // NOLINT
  bool ok() const { return status_.ok(); }
  const Status& status() const { return status_; }
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }

 private:
  std::optional<T> value_;
  Status status_;
};

}  // namespace jotwick
