// Errors as values. An Error keeps its message and, when it adds context to another error, that
// error as its cause, so callers can both print one line and inspect what went wrong underneath.
#pragma once

#include <fmt/format.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace oz::core {

struct Error {
  std::string message;
  std::shared_ptr<const Error> cause;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = Result<void>;

template <class... Args>
Error fmtError(fmt::format_string<Args...> format, Args&&... args) {
  return Error{fmt::format(format, std::forward<Args>(args)...), nullptr};
}

// An error whose message is already composed around the cause's message; the cause stays attached.
Error wrapError(std::string message, Error cause);

// "context: cause" with the cause attached: the usual way to add context to an error.
Error wrap(std::string_view context, Error cause);

inline std::unexpected<Error> fail(Error error) {
  return std::unexpected(std::move(error));
}

template <class... Args>
std::unexpected<Error> failf(fmt::format_string<Args...> format, Args&&... args) {
  return std::unexpected(fmtError(format, std::forward<Args>(args)...));
}

// "OP PATH: reason" for a failed system call, the reason as the system words errno `err`.
Error osError(std::string_view op, std::string_view path, int err);

// The innermost cause of an error (the error itself when it wraps nothing).
const Error& rootCause(const Error& error);

}  // namespace oz::core
