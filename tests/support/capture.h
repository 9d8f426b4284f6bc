// Runs an operation with its standard output captured, for unit tests of operations that print
// their progress as they go.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "core/error.h"

namespace oz::test {

struct Printed {
  core::Status status;
  std::string out;
};

inline Printed capture(const std::function<core::Status()>& operation) {
  ::testing::internal::CaptureStdout();
  core::Status status = operation();
  std::fflush(stdout);
  return {status, ::testing::internal::GetCapturedStdout()};
}

}  // namespace oz::test
