// Errors travel as values: a Status is either ok or carries one message.
// Messages follow one convention: lower case, starting with the operation
// ("save: ", "open: ", "share: ", "jotwick: "), the cause wrapped after ": ".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace jotwick {

class Status {
 public:
  Status() = default;  // ok

  static Status Error(std::string message) { return Status(std::move(message)); }
  // "<prefix>: <cause's own text>" — the usual way to wrap a cause.
  static Status Wrap(std::string_view prefix, const Status& cause) {
    std::string m(prefix);
    m += ": ";
    m += cause.message();
    return Status(std::move(m));
  }
  // Turns an errno value into "<op> <path>: <reason>" the way the platform
  // words a failed file operation (e.g. "open /x/y: permission denied").
  static Status FromErrno(std::string_view op, std::string_view path, int err);
  static Status FromErrno(std::string_view op, std::string_view path1, std::string_view path2,
                          int err);

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  // "" when ok.
  const std::string& message() const { return message_; }

 private:
  explicit Status(std::string m) : failed_(true), message_(std::move(m)) {}
  bool failed_ = false;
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
