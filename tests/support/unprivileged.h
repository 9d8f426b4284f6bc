// Permission failures cannot be provoked as root, who may open, list and remove anything. This
// runs a piece of a test in a child process that has no such privilege: when the tests run as
// root, the child hands `tree` to an unprivileged user and becomes that user first.
#pragma once

#include <functional>
#include <string>

namespace oz::test {

// Runs `body` in the child and returns the text it returned (or a line saying why it could not
// run). GoogleTest assertions do not work inside `body`: return what the test should compare.
std::string runUnprivileged(const std::string& tree, const std::function<std::string()>& body);

}  // namespace oz::test
