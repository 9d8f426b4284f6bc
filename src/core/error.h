// Errors as values. An error is the one line that main prints; context is added in front of the
// message of the error it wraps ("failed to clone repository: exit status 128"), since nothing
// ever looks beneath that line.
#pragma once

#include <fmt/format.h>

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace oz::core {

struct Error {
  std::string message;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = Result<void>;

template <class... Args>
Error fmtError(fmt::format_string<Args...> format, Args&&... args) {
  return Error{fmt::format(format, std::forward<Args>(args)...)};
}

// "context: cause": the usual way to add context to an error.
Error wrap(std::string_view context, const Error& cause);

inline std::unexpected<Error> fail(Error error) {
  return std::unexpected(std::move(error));
}

template <class... Args>
std::unexpected<Error> failf(fmt::format_string<Args...> format, Args&&... args) {
  return std::unexpected(fmtError(format, std::forward<Args>(args)...));
}

// "OP PATH: reason" for a failed system call, the reason as the system words errno `err`.
Error osError(std::string_view op, std::string_view path, int err);

}  // namespace oz::core
