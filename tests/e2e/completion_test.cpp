// Shell completion as the shells run it: each script sourced in a real bash, zsh and fish, asked
// for the candidates of a command line the way a Tab asks, and, where what the shell makes of a
// candidate is the point, a real Tab pressed at an interactive shell on a terminal.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>

#include "core/text.h"
#include "support/oz_test.h"
#include "support/sandbox.h"

namespace oz::test {
namespace {

namespace fs = std::filesystem;

// An interactive program on a pseudo-terminal of its own, in the sandbox's environment and work
// directory: keys go in as a keyboard sends them, and what it shows comes back.
class Terminal {
 public:
  Terminal(const Sandbox& sb, const std::vector<std::string>& argv) {
    std::vector<std::string> envStrings;
    for (const auto& [name, value] : sb.env()) envStrings.push_back(name + "=" + value);
    envStrings.push_back("TERM=dumb");
    std::vector<char*> envp;
    for (std::string& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    struct winsize size {};
    size.ws_row = 40;
    size.ws_col = 250;
    pid_ = ::forkpty(&fd_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      if (::chdir(sb.work.c_str()) == 0) ::execve(args[0], args.data(), envp.data());
      ::_exit(127);
    }
    EXPECT_GT(pid_, 0) << "forkpty";
  }
  ~Terminal() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) ::close(fd_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  void type(std::string_view keys) const {
    while (!keys.empty()) {
      const ssize_t n = ::write(fd_, keys.data(), keys.size());
      if (n <= 0) return;
      keys.remove_prefix(static_cast<size_t>(n));
    }
  }

  // Reads on until the screen shows `text` at or after `from`, and returns where; npos when the
  // program ended first or nothing came for a long while (a stuck shell, not a slow one).
  size_t waitFor(std::string_view text, size_t from = 0) {
    for (;;) {
      if (const size_t at = screen_.find(text, from); at != std::string::npos) return at;
      pollfd ready{.fd = fd_, .events = POLLIN, .revents = 0};
      if (::poll(&ready, 1, 60'000) <= 0) return std::string::npos;
      char buffer[4096];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) return std::string::npos;
      screen_.append(buffer, static_cast<size_t>(n));
    }
  }
  const std::string& screen() const { return screen_; }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string screen_;
};

std::string programPath(const Sandbox& sb, const std::string& name) {
  std::string path = sb.must({"sh", "-c", "command -v " + name});
  path.erase(path.find_last_not_of('\n') + 1);
  return path;
}

// Files whose names begin with "PWN" anywhere in the sandbox: what a name that ran would leave.
std::vector<std::string> planted(const Sandbox& sb) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(sb.root)) {
    if (entry.path().filename().string().starts_with("PWN")) found.push_back(entry.path());
  }
  return found;
}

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

// Candidates go one a line, and a listing of them goes to the terminal as it is.
TEST_F(CompletionTest, ANameWithAControlCharacterIsNotOffered) {
  fs::create_directories(sb.home + "/.oz");
  writeText(registryFile(),
            R"({"skills": {"r\nline": {}, "r\u001b]0;title\u0007": {}, "rest": {}}})");
  EXPECT_EQ(complete("oz uninstall r"), std::vector<std::string>{"rest"});
}

// A name oz would refuse now may still be in a registry an older oz wrote, and a marketplace is
// named as its owner likes: a Tab at a real shell must put such a name on the command line quoted,
// so that Enter runs oz with exactly that name and nothing else runs at all.
TEST_F(CompletionTest, ATabInsertsANameQuotedSoThatNothingElseRuns) {
  struct Shell {
    std::string name;
    std::vector<std::string> argv;
    std::string setup;  // the completion sourced, and Ctrl-T bound to show the line being edited
  };
  const Shell shells[] = {
      {"bash",
       {programPath(sb, "bash"), "--norc", "--noprofile", "-i"},
       R"(PS1='$ '; unset HISTFILE; source <(oz completion bash); )"
       R"(bind -x '"\C-t": printf "\nBUF<%s>\n" "$READLINE_LINE"')"},
      {"zsh",
       {programPath(sb, "zsh"), "-f", "-i"},
       R"(PS1='$ '; autoload -U compinit; compinit -u -D; source <(oz completion zsh); )"
       R"(shown() { print -r -- ''; print -r -- "BUF<$BUFFER>"; }; zle -N shown; bindkey '^T' shown)"},
      {"fish",
       {programPath(sb, "fish"), "--no-config", "-i"},
       R"(function fish_prompt; echo '$ '; end; oz completion fish | source; )"
       R"(bind \ct 'echo; echo BUF\<(commandline)\>')"},
  };
  struct Case {
    std::string typed;  // then Tab
    std::string name;   // the one candidate
    std::string ran;    // what oz says when it ran with exactly that name
  };
  const Case cases[] = {
      {"oz uninstall p", "p;touch${IFS}PWNC", "✓ Uninstalled p;touch${IFS}PWNC"},
      {"oz uninstall q", "q$(touch PWNQ)", "✓ Uninstalled q$(touch PWNQ)"},
      {"oz uninstall t", "two words", "✓ Uninstalled two words"},
      {"oz market remove m", "m`touch PWNM`", "✓ Removed marketplace: m`touch PWNM`"},
  };
  for (const Shell& shell : shells) {
    SCOPED_TRACE(shell.name);
    std::string skills;
    for (const std::string name : {"p;touch${IFS}PWNC", "q$(touch PWNQ)", "two words"}) {
      skills +=
          (skills.empty() ? "\"" : ", \"") + name + "\": {\"path\": \"" + sb.work + "/gone\"}";
    }
    fs::create_directories(sb.home + "/.oz");
    writeText(registryFile(), "{\"skills\": {" + skills + "}}");
    fs::remove(settingsFile());
    ok({"market", "add", sb.work + "/m", "--name", "m`touch PWNM`"});

    Terminal terminal(sb, shell.argv);
    terminal.type(shell.setup + "\recho RE''ADY\r");
    size_t at = terminal.waitFor("READY");
    ASSERT_NE(at, std::string::npos) << terminal.screen();
    for (const Case& c : cases) {
      terminal.type(c.typed + "\t\x14");
      const size_t shown = terminal.waitFor("BUF<", at);
      const size_t end = shown == std::string::npos ? shown : terminal.waitFor(">", shown);
      ASSERT_NE(end, std::string::npos) << c.typed << "\n" << terminal.screen();
      const std::string line = terminal.screen().substr(shown + 4, end - shown - 4);
      const std::string before = c.typed.substr(0, c.typed.rfind(' ') + 1);
      // The shell's own quoting, whichever form it takes; Enter shows that it reads back as the
      // name.
      std::string inserted = line.substr(std::min(before.size(), line.size()));
      inserted.erase(inserted.find_last_not_of(' ') + 1);
      EXPECT_TRUE(line.starts_with(before)) << line;
      EXPECT_NE(inserted, c.name) << c.typed << ": inserted as it is";
      terminal.type("\r");
      at = terminal.waitFor(c.ran, end);
      if (at == std::string::npos) {
        ADD_FAILURE() << c.typed << ": " << line << "\n" << terminal.screen();
        break;
      }
    }
    EXPECT_EQ(planted(sb), std::vector<std::string>{});
    EXPECT_TRUE(registry().skills.empty());
  }
}

}  // namespace
}  // namespace oz::test
