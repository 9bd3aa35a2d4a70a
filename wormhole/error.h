// The wormhole client's own error value. Its text is the cause that callers
// print after their own prefix, so it is short, lower case and names what
// went wrong from the user's side ("decrypt message failed", "cancelled");
// its kind is what callers decide on. Nobody outside the client reads the
// text for that.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace wormhole {

enum class ErrorKind {
  // What the caller gave cannot be used: a code, a URL, a setting, a record
  // over the limit.
  kInvalid,
  // The server or the peer could not be reached: resolving, connecting,
  // the TLS and WebSocket handshakes, the search for a transit connection.
  kUnreachable,
  // An open connection broke, or went silent.
  kLost,
  // The other side ended it: the peer closed the connection, the server
  // closed the mailbox, the exchange ended before what was waited for.
  kClosed,
  // The server or the peer did not answer in time.
  kTimedOut,
  // The caller stopped it.
  kCancelled,
  // The server or the peer said no: a refusal, an error it sent, the text
  // not accepted.
  kRefused,
  // The other side broke the protocol: a malformed, unexpected or
  // undecryptable message, a wrong version.
  kProtocol,
  // The peer sent more at once than we hold for it.
  kFlooded,
  // The peer does not take what we send.
  kNotReading,
  // A message or record from the other side over our limit.
  kTooLarge,
  // This machine lacks what it takes (the crypto library).
  kUnavailable,
};

class Error {
 public:
  Error(ErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  ErrorKind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  bool operator==(const Error&) const = default;

 private:
  ErrorKind kind_;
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

// The causes more than one layer produces; formed here once.
inline Error Cancelled() { return Error(ErrorKind::kCancelled, "cancelled"); }
inline Error DecryptFailed() { return Error(ErrorKind::kProtocol, "decrypt message failed"); }

}  // namespace wormhole
