#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace tollgard::util {

// Identities that callers test for instead of comparing message texts.
enum class ErrorCode {
  kNone,
  kNotFound,  // a single-row lookup matched nothing ("记录不存在")
  kNoRow,     // the database engine found no row where one was required
  kConstraint,
};

// What went wrong, as far as a caller must tell failures apart: the HTTP
// layer turns the kind into a status in one place.
enum class ErrorKind {
  kInternal,      // storage or program failure (the default)
  kInvalid,       // the input was refused
  kNotFound,      // what was named does not exist
  kConflict,      // the input clashes with what is stored
  kUnauthorized,  // no or wrong credentials
  kForbidden,     // known caller, not allowed
  kUnavailable,   // a peer or resource is not reachable now
  kThrottled,     // too many failed attempts: try again later
};

// An error value: a message to show, an optional cause it wraps (kept reachable),
// a kind and an optional identity. Cheap to copy; the cause is shared.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message, ErrorCode code = ErrorCode::kNone)
      : message_(std::move(message)), code_(code), kind_(KindOf(code)) {}
  Error(std::string message, ErrorKind kind) : message_(std::move(message)), kind_(kind) {}

  const std::string& message() const { return message_; }
  ErrorCode code() const { return code_; }
  // A wrapping error has the kind of the error it wraps.
  ErrorKind kind() const { return kind_; }
  const std::shared_ptr<const Error>& cause() const { return cause_; }
  // The input field a refusal is about (a JSON key such as "remote_port" or
  // "frps.bind_port"), so a form can show it under that field; "" for none.
  // A wrapping error is about no field of its own.
  const std::string& field() const { return field_; }
  Error& SetField(std::string field) {
    field_ = std::move(field);
    return *this;
  }

  // True when this error or any error it wraps carries `code`.
  bool Is(ErrorCode code) const;

  // "prefix: <cause text>", keeping `cause` reachable through cause().
  friend Error wrap(std::string_view prefix, Error cause);

 private:
  static ErrorKind KindOf(ErrorCode code) {
    switch (code) {
      case ErrorCode::kNotFound:
        return ErrorKind::kNotFound;
      case ErrorCode::kConstraint:
        return ErrorKind::kConflict;
      default:
        return ErrorKind::kInternal;
    }
  }

  std::string message_;
  ErrorCode code_ = ErrorCode::kNone;
  ErrorKind kind_ = ErrorKind::kInternal;
  std::shared_ptr<const Error> cause_;
  std::string field_;
};

Error wrap(std::string_view prefix, Error cause);

template <typename T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message, ErrorCode code = ErrorCode::kNone) {
  return std::unexpected<Error>(Error(std::move(message), code));
}
inline std::unexpected<Error> fail(Error error) {
  return std::unexpected<Error>(std::move(error));
}
// A refusal of the caller's input, with the text to show.
inline std::unexpected<Error> invalid(std::string message) {
  return std::unexpected<Error>(Error(std::move(message), ErrorKind::kInvalid));
}
// A refusal of the caller's input field `field`, with the text to show.
inline std::unexpected<Error> invalidField(std::string field, std::string message) {
  return std::unexpected<Error>(Error(std::move(message), ErrorKind::kInvalid).SetField(std::move(field)));
}
// A failure of the given kind, with the text to show.
inline std::unexpected<Error> refuse(ErrorKind kind, std::string message) {
  return std::unexpected<Error>(Error(std::move(message), kind));
}

}  // namespace tollgard::util

// TRY(expr): evaluates a Result; on error returns it from the enclosing function,
// otherwise yields the value (for Result<void>, nothing).
#define TRY(expr)                                                                               \
  ({                                                                                            \
    auto&& tollgard_try_result_ = (expr);                                                       \
    if (!tollgard_try_result_) [[unlikely]]                                                     \
      return std::unexpected<::tollgard::util::Error>(std::move(tollgard_try_result_).error()); \
    std::move(tollgard_try_result_).value();                                                    \
  })

// TRY_WRAP(expr, "前缀"): like TRY, but the returned error is wrapped with the prefix.
#define TRY_WRAP(expr, prefix)                                                        \
  ({                                                                                  \
    auto&& tollgard_try_result_ = (expr);                                             \
    if (!tollgard_try_result_) [[unlikely]]                                           \
      return std::unexpected<::tollgard::util::Error>(                                \
          ::tollgard::util::wrap((prefix), std::move(tollgard_try_result_).error())); \
    std::move(tollgard_try_result_).value();                                          \
  })
