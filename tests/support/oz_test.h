// The base of the end-to-end tests: a fresh sandbox per test and the few questions most of them
// ask of a run (did it succeed quietly, did it fail with exactly this error, what does the
// registry hold now).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "state/registry.h"
#include "support/sandbox.h"

namespace oz::test {

using Args = std::vector<std::string>;

class OzTest : public ::testing::Test {
 protected:
  std::string target() const { return sb.home + "/.oz/skills"; }
  std::string registryFile() const { return sb.home + "/.oz/registry.json"; }
  std::string settingsFile() const { return sb.home + "/.oz/settings.json"; }

  // The registry as the last run left it (a test failure when it does not read).
  state::Registry registry() const {
    auto decoded = state::decodeRegistry(readText(registryFile()));
    EXPECT_TRUE(decoded) << decoded.error().message;
    return decoded ? *decoded : state::Registry{};
  }
  // Runs oz and expects success with nothing on standard error.
  RunResult ok(const Args& args, const std::string& cwd = "") const {
    RunResult r = sb.oz(args, cwd);
    EXPECT_EQ(r.exitCode, 0) << ::testing::PrintToString(args) << "\n" << r.out << r.err;
    EXPECT_EQ(r.err, "");
    return r;
  }
  // Runs oz and expects exit status 1 with exactly "Error: <error>".
  RunResult fails(const Args& args, const std::string& error) const {
    RunResult r = sb.oz(args);
    EXPECT_EQ(r.exitCode, 1) << ::testing::PrintToString(args) << "\n" << r.out;
    EXPECT_EQ(r.err, "Error: " + error + "\n");
    return r;
  }

  // Puts a `git` script first on the sandbox's PATH; "@GIT@" in `body` names the real git.
  void wrapGit(std::string body) {
    std::string real = sb.must({"sh", "-c", "command -v git"});
    real.erase(real.find_last_not_of("\n") + 1);
    for (size_t at; (at = body.find("@GIT@")) != std::string::npos;) body.replace(at, 5, real);
    const std::string bin = sb.path("bin");
    std::filesystem::create_directories(bin);
    writeText(bin + "/git", "#!/bin/sh\n" + body);
    std::filesystem::permissions(bin + "/git", std::filesystem::perms::owner_all);
    sb.setEnv("PATH", bin + ":" + sb.env()["PATH"]);
  }

  Sandbox sb;
};

}  // namespace oz::test
