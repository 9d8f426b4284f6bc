// Environment variables of the test process itself, set for one test and restored afterwards, so
// that code under test which reads HOME, PATH or TMPDIR sees a sandbox while the next test in the
// same process starts from the original environment.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace oz::test {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();

  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);
  // Every variable of `env` (for example a Sandbox's env()).
  void setAll(const std::map<std::string, std::string>& env);

 private:
  void save(const std::string& name);

  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace oz::test
