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
#include <tuple>
#include <type_traits>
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

// An argument of a message whose line breaks are meant to stay: a report the user reads line by
// line (git's account of a refused push), a message oz composed of several lines. Each line is
// still cleaned as any other argument is.
struct Lines {
  std::string_view text;
};

namespace detail {

// A text argument as it will be shown: the caller's own bytes when they are clean, which a listing
// of thousands of names nearly always is, so nothing is copied; the cleaned copy otherwise.
struct ShownText {
  std::string_view text;
  std::string cleaned;
  bool dirty = false;
};

// `text` as printable() (core/text.h) shows it; the same line by line, keeping the line breaks.
ShownText shownText(std::string_view text);
ShownText shownLines(std::string_view text);

template <class T>
auto shown(const T& value) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return shownText(std::string_view(value));
  } else {
    return value;
  }
}

}  // namespace detail

// Nearly every name, path and reason in a message came from outside (a manifest, a SKILL.md, a
// lock, a server), and main prints the message as the run's last line: each text argument is
// cleaned as printable() cleans it, line breaks included, so that none can add a line that reads
// as oz's own; the format's own line breaks stay.
template <class... Args>
Error fmtError(fmt::format_string<Args...> format, Args&&... args) {
  auto values = std::make_tuple(detail::shown(args)...);
  return std::apply(
      [&](auto&... shown) {
        return Error{
            fmt::vformat(static_cast<fmt::string_view>(format), fmt::make_format_args(shown...))};
      },
      values);
}

// An error whose message is already composed around the cause's message; the cause stays attached.
// The message is taken as it is: text from outside in it must have been cleaned already.
Error wrapError(std::string message, Error cause);

// "context: cause" with the cause attached: the usual way to add context to an error. The context
// is cleaned as a whole, as fmtError cleans an argument; the cause's message was cleaned when it
// was made and keeps its line breaks.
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

template <>
struct fmt::formatter<oz::core::detail::ShownText> : fmt::formatter<std::string_view> {
  auto format(const oz::core::detail::ShownText& shown, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(
        shown.dirty ? std::string_view(shown.cleaned) : shown.text, ctx);
  }
};

// Wherever they are formatted, each line cleaned.
template <>
struct fmt::formatter<oz::core::Lines> : fmt::formatter<oz::core::detail::ShownText> {
  auto format(const oz::core::Lines& lines, format_context& ctx) const {
    return fmt::formatter<oz::core::detail::ShownText>::format(
        oz::core::detail::shownLines(lines.text), ctx);
  }
};
