// The wormhole client's own error value. Its text is the cause that callers
// print after their own prefix, so it is short, lower case and names what
// went wrong from the user's side ("decrypt message failed", "cancelled").
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace wormhole {

class Error {
 public:
  explicit Error(std::string text) : text_(std::move(text)) {}
  const std::string& text() const { return text_; }
  bool operator==(const Error&) const = default;

 private:
  std::string text_;
};

// A value, or the Error that explains its absence.
template <typename T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}   // NOLINT: implicit by design
  Result(Error error) : error_(std::move(error)) {}  // NOLINT
  bool ok() const { return value_.has_value(); }
  // Only meaningful when !ok().
  const Error& error() const { return *error_; }
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }

 private:
  std::optional<T> value_;
  std::optional<Error> error_;
};

// The cause texts more than one layer produces; formed here once.
inline constexpr char kCancelled[] = "cancelled";
inline constexpr char kDecryptFailed[] = "decrypt message failed";

}  // namespace wormhole
