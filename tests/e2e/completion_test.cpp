// Shell completion as a shell runs it: the bash script sourced in a real bash, its function called
// the way bash calls it on Tab, and the candidates it leaves in COMPREPLY.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/text.h"
#include "support/oz_test.h"
#include "support/sandbox.h"

namespace oz::test {
namespace {

class CompletionTest : public OzTest {
 protected:
  CompletionTest() {
    sb.setEnv("PATH",
              std::filesystem::path(OZ_BINARY).parent_path().string() + ":" + sb.env()["PATH"]);
  }
  // The candidates bash offers for the command line `line`, the cursor at its end.
  std::vector<std::string> complete(const std::string& line) const {
    const std::string script =
        "source <(oz completion bash) || exit 3\n"
        "read -ra COMP_WORDS <<< \"$1\"\n"
        "[[ \"$1\" == *' ' ]] && COMP_WORDS+=('')\n"
        "COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))\n"
        "_oz\n"
        "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    RunResult r = sb.run({"bash", "--norc", "--noprofile", "-c", script, "bash", line});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> words = core::split(r.out, "\n");
    std::erase(words, "");
    return words;
  }
};

TEST_F(CompletionTest, BashOffersCommandsFlagsAndTheNamesOfTheState) {
  GitRepo repo = sb.repo("skills");
  repo.skill("alpha", "alpha", "1.0.0").skill("beta", "beta", "1.0.0").commit();
  ok({"install", repo.url()});
  for (std::string name : {"team", "tools", "off"}) {
    GitRepo market = sb.repo(name);
    market.write("marketplace.json", R"({"name": "m", "plugins": []})").commit();
    ok({"market", "add", market.url()});
  }
  ok({"market", "disable", "off"});

  using Words = std::vector<std::string>;
  const std::pair<std::string, Words> cases[] = {
      {"oz ou", {"outdated"}},
      {"oz market ", {"add", "list", "enable", "disable", "remove", "update", "help"}},
      {"oz market l", {"list"}},
      {"oz update --d", {"--dry-run"}},
      {"oz list --", {"--json", "--help"}},
      {"oz uninstall ", {"alpha", "beta"}},
      {"oz pin b", {"beta"}},
      {"oz outdated --json a", {"alpha"}},
      {"oz market enable ", {"off"}},
      {"oz market disable t", {"team", "tools"}},
      {"oz market remove ", {"team", "tools", "off"}},
      {"oz search pdf --marketplace ", {"team", "tools"}},
      {"oz install pdf@t", {"pdf@team", "pdf@tools"}},
      {"oz install pdf@o", {}},
      {"oz completion ", {"bash", "zsh", "fish"}},
      {"oz help mar", {"market"}},
  };
  for (const auto& [line, expected] : cases) {
    EXPECT_EQ(complete(line), expected) << line;
  }
  EXPECT_EQ(complete("oz __").size(), 0u) << "the hidden command is not offered";
}

}  // namespace
}  // namespace oz::test
