/*
 * Changes process environment variables and remembers what each one held before its first change,
 * so that the destructor can put it back.
 */
#include "support/scoped_env.h"

#include <cstdlib>

namespace oz::test {

ScopedEnv::~ScopedEnv() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

void ScopedEnv::save(const std::string& name) {
  // Only the first save counts: after set A=1 and then A=2, the destructor must restore what A
  // held before both.
  if (saved_.contains(name)) return;
  const char* old = std::getenv(name.c_str());
  saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
}

void ScopedEnv::set(const std::string& name, const std::string& value) {
  save(name);
  ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnv::unset(const std::string& name) {
  save(name);
  ::unsetenv(name.c_str());
}

void ScopedEnv::setAll(const std::map<std::string, std::string>& env) {
  for (const auto& [name, value] : env) set(name, value);
}

}  // namespace oz::test
