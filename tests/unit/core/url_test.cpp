#include "core/url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace oz::core {
namespace {

TEST(SplitRefSuffixTest, URLsAreRebuiltOtherAddressesSplitAtTheLastSuffix) {
  struct Case {
    std::string input, address, ref;
  };
  const std::vector<Case> cases = {
      {"https://github.com/team/repo?ref=release", "https://github.com/team/repo", "release"},
      {"ssh://git@host.example:2222/team/repo.git?ref=dev", "ssh://host.example:2222/team/repo.git",
       "dev"},
      {"HTTPS://user:secret@Host/a%20b/r.git?x=1&ref=v%2F1&ref=v2#top", "https://Host/a b/r.git",
       "v/1"},
      {"https://h/r?ref=a+b", "https://h/r", "a b"},
      {"https://h/r?ref=%zz&ref=%00&ref=ok", "https://h/r", "ok"},  // pairs that do not decode
      {"https://h/r?other=1", "https://h/r", ""},
      {"https://h/r?ref", "https://h/r", ""},
      {"https://h?ref=x", "https://h", "x"},
      {"https://h/r#a?ref=x", "https://h/r", ""},  // the "?" lies in the fragment
      {"https://[::1]:8080/r?ref=x", "https://[::1]:8080/r", "x"},
      {"file:///srv/repo?ref=x", "file:///srv/repo", "x"},
      // Not URLs: the suffix is taken off as written.
      {"git@github.com:team/repo.git?ref=v1", "git@github.com:team/repo.git", "v1"},
      {"/srv/repos/skills?ref=feature%2Fx", "/srv/repos/skills", "feature%2Fx"},
      {"./a?ref=b?ref=c", "./a?ref=b", "c"},
      {"host:repo?ref=", "host:repo", ""},
      {"/srv/what?x", "/srv/what?x", ""},
      // Without "?" nothing is touched, URL or not.
      {"https://github.com/team/a%20b", "https://github.com/team/a%20b", ""},
      {"git@github.com:team/repo.git", "git@github.com:team/repo.git", ""},
      // URLs that do not parse stay as they are.
      {"https://h/r%2?ref=x", "https://h/r%2?ref=x", ""},
      {"https://h:port/r?ref=x", "https://h:port/r?ref=x", ""},
      {"https://h:99999/r?ref=x", "https://h:99999/r?ref=x", ""},
      {"https://a b/r?ref=x", "https://a b/r?ref=x", ""},
      {"https://u@v@h/r?ref=x", "https://u@v@h/r?ref=x", ""},
      {"https://[::1/r?ref=x", "https://[::1/r?ref=x", ""},
      {"https://h/r\n?ref=x", "https://h/r\n?ref=x", ""},
      {"https://h/a%00b?ref=x", "https://h/a%00b?ref=x", ""},
  };
  for (const Case& c : cases) {
    const RefAddress got = splitRefSuffix(c.input);
    EXPECT_EQ(got.address, c.address) << c.input;
    EXPECT_EQ(got.ref, c.ref) << c.input;
  }
}

}  // namespace
}  // namespace oz::core
