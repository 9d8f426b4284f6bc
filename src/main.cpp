// The entry: run the command tree over the process arguments; print any error once as
// "Error: <message>" on standard error and exit 1 (or 128 + signal when interrupted).
#include <cstdio>

#include "core/build_info.h"

int main() {
  std::printf("oz version %s\n", oz::core::kVersion);
  return 0;
}
