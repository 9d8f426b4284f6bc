#include "core/error.h"

#include <cstring>

namespace oz::core {

Error wrap(std::string_view context, const Error& cause) {
  return fmtError("{}: {}", context, cause.message);
}

Error osError(std::string_view op, std::string_view path, int err) {
  return fmtError("{} {}: {}", op, path, std::strerror(err));
}

}  // namespace oz::core
