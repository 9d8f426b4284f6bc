#include "core/error.h"

#include <cstring>

namespace oz::core {

Error wrapError(std::string message, Error cause) {
  return Error{std::move(message), std::make_shared<const Error>(std::move(cause))};
}

Error wrap(std::string_view context, Error cause) {
  std::string message = fmt::format("{}: {}", context, cause.message);
  return wrapError(std::move(message), std::move(cause));
}

const Error& rootCause(const Error& error) {
  const Error* current = &error;
  while (current->cause) current = current->cause.get();
  return *current;
}

Error osError(std::string_view op, std::string_view path, int err) {
  return fmtError("{} {}: {}", op, path, std::strerror(err));
}

}  // namespace oz::core
