// Shell completion as the shells run it: each script sourced in a real bash, zsh and fish, asked
// for the candidates of a command line the way a Tab asks.
#include <gtest/gtest.h>

#include <algorithm>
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
  // The candidates `shell` offers for the command line `line`, the cursor at its end. bash and
  // zsh: the script sourced and its function called the way the shell calls it on Tab (zsh's
  // compadd and compdef stood in for, as they need an interactive completion system); fish: its
  // own `complete -C`, which asks the completions a Tab would.
  std::vector<std::string> complete(const std::string& line,
                                    const std::string& shell = "bash") const {
    RunResult r;
    if (shell == "bash") {
      const std::string script =
          "source <(oz completion bash) || exit 3\n"
          "read -ra COMP_WORDS <<< \"$1\"\n"
          "[[ \"$1\" == *' ' ]] && COMP_WORDS+=('')\n"
          "COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))\n"
          "_oz\n"
          "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
      r = sb.run({"bash", "--norc", "--noprofile", "-c", script, "bash", line});
    } else if (shell == "zsh") {
      const std::string script =
          "compdef() { :; }\n"
          "compadd() { [[ $1 == -a ]] && print -rl -- \"${(@P)2}\"; }\n"
          "source <(oz completion zsh) || exit 3\n"
          "words=(${(z)1})\n"
          "[[ $1 == *' ' ]] && words+=('')\n"
          "CURRENT=${#words}\n"
          "_oz\n";
      r = sb.run({"zsh", "-f", "-c", script, "zsh", line});
    } else {
      const std::string script =
          "oz completion fish | source; or exit 3\n"
          "complete -C $argv[1] | string replace -r '\\t.*' ''\n"
          "true\n";  // string replace fails when no line had a description
      r = sb.run({"fish", "--no-config", "-c", script, line});
    }
    EXPECT_EQ(r.exitCode, 0) << shell << ": " << r.err;
    EXPECT_EQ(r.err, "") << shell;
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
  ok({"agent", "enable", "claude"});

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
      {"oz agent enable cu", {"cursor"}},
      {"oz agent disable ", {"claude"}},
  };
  for (const auto& [line, expected] : cases) {
    EXPECT_EQ(complete(line), expected) << line;
  }
  EXPECT_EQ(complete("oz __").size(), 0u) << "the hidden command is not offered";
}

// The zsh and fish scripts hand the same words to the same hidden command; what matters is that
// each passes the line as its shell splits it, the word being completed included (empty or not).
TEST_F(CompletionTest, ZshAndFishOfferWhatBashDoes) {
  GitRepo repo = sb.repo("skills");
  repo.skill("alpha", "alpha", "1.0.0").skill("beta", "beta", "1.0.0").commit();
  ok({"install", repo.url()});
  using Words = std::vector<std::string>;
  const std::pair<std::string, Words> cases[] = {
      {"oz ou", {"outdated"}},
      {"oz market l", {"list"}},
      {"oz uninstall ", {"alpha", "beta"}},
      {"oz pin b", {"beta"}},
      {"oz update --d", {"--dry-run"}},
  };
  for (const std::string shell : {"zsh", "fish"}) {
    for (const auto& [line, expected] : cases) {
      Words offered = complete(line, shell);
      std::ranges::sort(offered);  // fish sorts its candidates its own way
      EXPECT_EQ(offered, expected) << shell << ": " << line;
    }
  }
}

}  // namespace
}  // namespace oz::test
