/*
 * Composes error messages and links each error to its cause, cleaning outside text on the way so
 * that a message can be printed as it stands.
 */
#include "core/error.h"

#include <cstring>

#include "core/text.h"

namespace oz::core {

Error wrapError(std::string message, Error cause) {
  // The new error has the default `transient` and `exitStatus`; the cause's own values are reached
  // through the chain.
  return Error{std::move(message), std::make_shared<const Error>(std::move(cause))};
}

namespace detail {

ShownText shownText(std::string_view text) {
  // Clean text is only viewed, so the result must not outlive the caller's bytes.
  if (firstUnprintable(text) == std::string_view::npos) return ShownText{text, {}, false};
  return ShownText{{}, printable(text), true};
}

ShownText shownLines(std::string_view text) {
  if (firstUnprintable(text) == std::string_view::npos) return ShownText{text, {}, false};
  std::string cleaned;
  cleaned.reserve(text.size());
  for (size_t start = 0;;) {
    const size_t end = text.find('\n', start);
    // On the last line `end` is npos and substr clamps the huge count; after "a\n", `start` is 2,
    // the size, which yields an empty piece.
    cleaned += printable(text.substr(start, end - start));
    if (end == std::string_view::npos) break;
    cleaned.push_back('\n');
    start = end + 1;
  }
  return ShownText{{}, std::move(cleaned), true};
}

}  // namespace detail

Error wrap(std::string_view context, Error cause) {
  // Composed before `cause` is moved from below.
  std::string message = fmt::format("{}: {}", detail::shownText(context), cause.message);
  return wrapError(std::move(message), std::move(cause));
}

const Error& rootCause(const Error& error) {
  // The reference returned points into the chain, so it lasts only while `error` keeps that chain
  // alive.
  const Error* current = &error;
  while (current->cause) current = current->cause.get();
  return *current;
}

Error osError(std::string_view op, std::string_view path, int err) {
  return fmtError("{} {}: {}", op, path, std::strerror(err));
}

}  // namespace oz::core
