#include "lifecycle/update.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace oz::lifecycle {
namespace {

TEST(UpdateComparisonTest, CommitLikeVersions) {
  struct Case {
    std::string text;
    bool commitLike;
  };
  const std::vector<Case> cases = {
      {"abc1234", true},                                     // seven, as git abbreviates
      {"0123abcd", true},                                    // the eight that installs record
      {"0123456789abcdef0123456789abcdef01234567", true},    // a full id
      {"0123456789abcdef0123456789abcdef012345678", false},  // one too many
      {"abc123", false},                                     // one too few
      {"20240115", false},                                   // a date: digits only
      {"1234567", false},
      {"ABC1234", false},  // git never writes upper case
      {"v1.2.3a", false},
      {"deadbeef", true},
      {"abcdefg", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isCommitLike(c.text), c.commitLike) << c.text;
}

TEST(UpdateComparisonTest, CommitIdsAreTheSameWhenOneIsAPrefixOfTheOther) {
  EXPECT_TRUE(sameCommit("0123abcd", "0123abcd"));
  EXPECT_TRUE(sameCommit("0123abc", "0123abcd"));
  EXPECT_TRUE(sameCommit("0123abcd9f", "0123abcd"));
  EXPECT_FALSE(sameCommit("0123abce", "0123abcd"));
  EXPECT_FALSE(sameCommit("", "0123abcd"));
  EXPECT_FALSE(sameCommit("0123abcd", ""));
}

TEST(UpdateComparisonTest, UpdateAvailable) {
  struct Case {
    std::string currentVersion, currentSha, latestVersion, latestSha;
    bool update;
  };
  const std::vector<Case> cases = {
      // Versions that are not commit ids are ordered, whatever the commits say.
      {"1.2.0", "aaaaaaaa", "1.10.0", "aaaaaaaa", true},
      {"1.2.0", "aaaaaaaa", "1.2.0", "bbbbbbbb", false},
      {"1.2.0", "", "1.1.9", "bbbbbbbb", false},
      {"1.0.0-beta", "", "1.0.0", "bbbbbbbb", false},
      {"20240115", "", "20240301", "bbbbbbbb", true},
      // Without a latest version the commits decide.
      {"1.2.0", "aaaaaaaa", "", "bbbbbbbb", true},
      {"1.2.0", "aaaaaaaa", "", "aaaaaaaa", false},
      {"v1.0", "aaaaaaaa", "", "aaaaaaaa", false},
      {"", "", "", "bbbbbbbb", false},  // no commit recorded: nothing to compare
      {"1.2.0", "", "", "bbbbbbbb", false},
      // A commit-like recorded version stands for the commit when none is recorded.
      {"abc1234", "", "", "abc12345", false},
      {"abc1234", "", "", "bbbbbbbb", true},
      {"aaaaaaaa", "", "1.0.0", "bbbbbbbb", true},
      {"aaaaaaaa", "", "1.0.0", "aaaaaaaa", false},
      // The recorded sha wins over a commit-like version.
      {"aaaaaaaa", "bbbbbbbb", "", "bbbbbbbb", false},
      // A commit-like latest version is compared by commit too.
      {"1.0.0", "aaaaaaaa", "bbbbbbbb", "bbbbbbbb", true},
      {"1.0.0", "aaaaaaaa", "aaaaaaaa", "aaaaaaaa", false},
      // An unknown latest commit is no update.
      {"1.0.0", "aaaaaaaa", "", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        updateAvailable({c.currentVersion, c.currentSha, ""}, {c.latestVersion, c.latestSha, ""}),
        c.update)
        << c.currentVersion << "/" << c.currentSha << " -> " << c.latestVersion << "/"
        << c.latestSha;
  }
}

TEST(UpdateComparisonTest, KnownTreesDecideWhereCommitsWould) {
  struct Case {
    Revision current, latest;
    bool update;
  };
  const std::vector<Case> cases = {
      // Another commit of the repository, the same content.
      {{"", "aaaaaaaa", "t1"}, {"", "bbbbbbbb", "t1"}, false},
      {{"", "aaaaaaaa", "t1"}, {"", "aaaaaaaa", "t2"}, true},
      {{"1.0.0", "aaaaaaaa", "t1"}, {"", "bbbbbbbb", "t2"}, true},
      // Two versions are still ordered as versions.
      {{"1.0.0", "aaaaaaaa", "t1"}, {"1.0.0", "bbbbbbbb", "t2"}, false},
      {{"1.0.0", "aaaaaaaa", "t1"}, {"1.1.0", "bbbbbbbb", "t1"}, true},
      // A tree known on one side only: the commits decide, as for an older record.
      {{"", "aaaaaaaa", ""}, {"", "bbbbbbbb", "t1"}, true},
      {{"", "aaaaaaaa", "t1"}, {"", "aaaaaaaa", ""}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(updateAvailable(c.current, c.latest), c.update)
        << c.current.sha << "/" << c.current.tree << " -> " << c.latest.sha << "/" << c.latest.tree;
  }
}

}  // namespace
}  // namespace oz::lifecycle
