// Errors as values. An Error keeps its message and, when it adds context to another error, that
// error as its cause: main prints the one line, and code that must act on what went wrong
// underneath (a retry after a network failure) reaches it through the cause chain instead of
// reading the composed line.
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
  std::shared_ptr<const Error> cause{};
  // A failure that may pass when the same step is simply tried again (a network run that stalled
  // or lost its connection). Set where the failure is first seen; read on the root cause.
  bool transient = false;
  // The exit status of a run that this error ends. A verdict that is no failure (`outdated
  // --exit-code` finding stale skills) has an empty message and its own status: nothing printed.
  int exitStatus = 1;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = Result<void>;

template <class... Args>
Error fmtError(fmt::format_string<Args...> format, Args&&... args) {
  return Error{fmt::format(format, std::forward<Args>(args)...)};
}

// An error whose message is already composed around the cause's message; the cause stays attached.
Error wrapError(std::string message, Error cause);

// "context: cause" with the cause attached: the usual way to add context to an error.
Error wrap(std::string_view context, Error cause);

// The innermost cause of an error (the error itself when it wraps nothing).
const Error& rootCause(const Error& error);

inline std::unexpected<Error> fail(Error error) {
  return std::unexpected(std::move(error));
}

template <class... Args>
std::unexpected<Error> failf(fmt::format_string<Args...> format, Args&&... args) {
  return std::unexpected(fmtError(format, std::forward<Args>(args)...));
}

// Ends the run with `status` and prints nothing.
inline std::unexpected<Error> exitWith(int status) {
  return std::unexpected(Error{.message = {}, .exitStatus = status});
}

// "OP PATH: reason" for a failed system call, the reason as the system words errno `err`.
Error osError(std::string_view op, std::string_view path, int err);

}  // namespace oz::core
