// Reproducible skill sets through the real binary: a lock written from what is installed, the same
// skills restored from it on an empty HOME at the locked commit and content, tampered locks
// refused without leaving anything behind, and hand edits seen by verify and respected by update.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <vector>

#include "core/json.h"
#include "formats/lock_file.h"
#include "support/oz_test.h"
#include "support/sandbox.h"

namespace oz::test {
namespace {

namespace fs = std::filesystem;

// These tests drive the program through ok, fails and sb.oz, then compare three views of the same
// skills: the registry, the text of the lock and the files under target(). Where a whole set is
// needed, installSet supplies it from two git repositories, so that a plain source and a
// marketplace plugin both go through the lock. A test takes its snapshot of the registry or the
// lock before it changes anything, because later steps overwrite or delete the originals. Failures
// are judged by their messages and by what is left on disk.
class LockTest : public OzTest {
 protected:
  std::string lockFile() const { return sb.work + "/oz.lock.json"; }
  // Two skills from a repository and one from a marketplace plugin; returns the repository.
  GitRepo installSet() {
    GitRepo repo = sb.repo("skills");
    repo.skill("pdf", "pdf", "1.0.0").write("pdf/run.sh", "#!/bin/sh\n");
    // The executable bit is set in the index, so the commit can carry it whatever the mode of the
    // file on disk; --add is needed because run.sh is not tracked yet.
    repo.git({"update-index", "--add", "--chmod=+x", "pdf/run.sh"});
    repo.skill("docs", "docs", "2.0.0").commit();
    // Gives the working file the mode that the index already has. Without it, git would see run.sh
    // as changed wherever it tracks file modes.
    fs::permissions(repo.dir() + "/pdf/run.sh", fs::perms::owner_exec, fs::perm_options::add);
    ok({"install", repo.url()});

    GitRepo market = sb.repo("market");
    market.skill("plugins/tool", "tool", "0.1.0")
        .write(".claude-plugin/marketplace.json",
               R"({"name": "m", "plugins": [{"name": "mk", "source": "./",
                   "skills": ["plugins/tool"]}]})")
        .commit();
    ok({"market", "add", market.url()});
    // The argument is the plugin's name, mk, while the skill that gets recorded is tool and the
    // marketplace is market. Three different names let the tests notice if two of these fields are
    // swapped.
    ok({"install", "mk"});
    return repo;
  }
};

TEST_F(LockTest, AnUpdateKeepsSayingWhichPluginTheSkillCameFrom) {
  installSet();
  // This handle has to reach the repository that installSet made: the update can find 0.2.0 only
  // where tool was installed from.
  GitRepo market = sb.repo("market");
  market.skill("plugins/tool", "tool", "0.2.0").commit();
  ok({"update", "tool"});
  const state::Skill tool = registry().skills.at("tool");
  EXPECT_EQ(tool.version, "0.2.0");
  EXPECT_EQ(tool.marketplace, "market");
  EXPECT_EQ(tool.plugin, "mk");
}

TEST_F(LockTest, RestoreOnAnEmptyHomeInstallsTheLockedCommitAndContent) {
  GitRepo repo = installSet();
  // Must be read before the next commit, which moves the head of the repository away from the
  // commit that is locked.
  const std::string lockedHead = repo.head();
  ok({"lock", "--output", lockFile()});
  const std::string lock = readText(lockFile());
  const state::Registry before = registry();
  EXPECT_EQ(before.skills.at("pdf").commit, lockedHead);
  EXPECT_EQ(before.skills.at("pdf").subpath, "pdf");
  EXPECT_EQ(before.skills.at("tool").marketplace, "market");
  EXPECT_EQ(before.skills.at("tool").plugin, "mk");
  // The entry is matched as text, so the order of the fields and their indentation are fixed here
  // along with the values.
  EXPECT_NE(lock.find(R"("pdf": {
      "source": ")" + repo.url() +
                      R"(",
      "commit": ")" + lockedHead +
                      R"(",
      "subpath": "pdf",
      "version": "1.0.0",
      "digest": ")" + before.skills.at("pdf").digest +
                      R"(",
      "pinned": false
    })"),
            std::string::npos)
      << lock;

  // Upstream moves on, HOME's skills are wiped: the restore still gives the locked commit.
  repo.skill("pdf", "pdf", "9.0.0").write("docs/extra.md", "x").commit();
  // With both the files and the records gone, only the lock can say which skills and which commits
  // to bring back.
  fs::remove_all(target());
  fs::remove(registryFile());
  RunResult restored = ok({"install", "--lock", lockFile()});
  const state::Registry after = registry();
  for (const char* name : {"docs", "pdf", "tool"}) {
    EXPECT_EQ(after.skills.at(name).digest, before.skills.at(name).digest) << name;
    EXPECT_EQ(after.skills.at(name).commit, before.skills.at(name).commit) << name;
  }
  // extra.md exists only in the commit made after the lock, so its absence shows that docs was not
  // taken from the newer head.
  EXPECT_FALSE(exists(target() + "/docs/extra.md"));
  EXPECT_EQ(readText(lockFile()), lock) << "restore never writes the lock";
  ok({"lock", "--output", lockFile()});
  EXPECT_EQ(readText(lockFile()), lock) << "the same set gives the same bytes";

  // Restoring again finds everything in place.
  EXPECT_EQ(ok({"install", "--lock", lockFile()}).out,
            "  ✓ docs unchanged\n  ✓ pdf unchanged\n  ✓ tool unchanged\n");
  // On an empty directory the loop below would pass without checking a single entry, so there must
  // be something to look at first.
  EXPECT_FALSE(fs::is_empty(target()));
  for (const auto& entry : fs::directory_iterator(target())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
  }

  // --target restores the same content elsewhere and records it there.
  const std::string elsewhere = sb.work + "/elsewhere";
  // The files in target() stay where they are; only the records go, so the paths read below can
  // only come from this restore.
  fs::remove(registryFile());
  ok({"install", "--lock", lockFile(), "--target", elsewhere});
  const state::Registry moved = registry();
  for (const char* name : {"docs", "pdf", "tool"}) {
    EXPECT_EQ(moved.skills.at(name).path, elsewhere + "/" + name) << name;
    EXPECT_EQ(moved.skills.at(name).digest, before.skills.at(name).digest) << name;
    EXPECT_TRUE(exists(elsewhere + "/" + name + "/SKILL.md")) << name;
  }
}

TEST_F(LockTest, ATamperedOrHostileLockRestoresNothingOfThatSkill) {
  GitRepo repo = sb.repo("skills");
  repo.skill("pdf", "pdf", "1.0.0").commit();
  const std::string head = repo.head();
  // It has the shape of a sha256 digest, 64 hexadecimal digits, so that the pdf entry gets as far
  // as the comparison with the content.
  const std::string digest = "sha256:" + std::string(64, '0');
  // Values go into the JSON without escaping, which works because none of them contains a quote or
  // a backslash.
  auto entry = [&](const std::string& name, const std::string& commit, const std::string& subpath) {
    return "\"" + name + R"(": {"source": ")" + repo.url() + R"(", "commit": ")" + commit +
           R"(", "subpath": ")" + subpath + R"(", "digest": ")" + digest + "\"}";
  };
  // Apart from the digest they share, each entry after the first has one field that is wrong: a
  // name that is a parent directory, a subpath that climbs out, a commit cut to 8 characters, a
  // name with shell syntax. The url and the head are real, so a refusal cannot come from a missing
  // repository.
  writeText(lockFile(), R"({"lockVersion": 1, "skills": {)" + entry("pdf", head, "pdf") + ", " +
                            entry("..", head, "pdf") + ", " + entry("up", head, "../..") + ", " +
                            entry("short", head.substr(0, 8), "pdf") + ", " +
                            entry("p;touch${IFS}PWNC", head, "pdf") + "}}");
  // A count of 5 means that one refused entry does not stop the others from being examined and
  // reported.
  RunResult r = fails({"install", "--lock", lockFile()}, "restore failed for 5 skill(s)");
  // The digest that was found is not known in advance, so the match ends at its prefix.
  EXPECT_NE(r.out.find("  ✗ pdf: content does not match the lock (expected " + digest +
                       ", found sha256:"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  ✗ ..: invalid skill name '..'\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  ✗ p;touch${IFS}PWNC: invalid skill name 'p;touch${IFS}PWNC'\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("  ✗ up: subpath '../..' leaves the repository\n"), std::string::npos);
  EXPECT_NE(r.out.find("  ✗ short: commit '" + head.substr(0, 8) + "' is not a full commit id\n"),
            std::string::npos);
  EXPECT_TRUE(fs::is_empty(target())) << "no staging directory, no skill left";
  EXPECT_FALSE(exists(registryFile()));

  // An unknown lock version or broken JSON refuses the file as a whole, so there must be no line
  // for a skill on standard output.
  for (const std::string& bad :
       {std::string(R"({"lockVersion": 2, "skills": {}})"), std::string("{not json")}) {
    writeText(lockFile(), bad);
    RunResult refused = sb.oz({"install", "--lock", lockFile()});
    EXPECT_EQ(refused.exitCode, 1) << bad;
    EXPECT_EQ(refused.out, "") << bad;
  }
}

TEST_F(LockTest, HandEditsAreReportedAndKeptByUpdateUnlessForced) {
  GitRepo repo = sb.repo("skills");
  repo.skill("pdf", "pdf", "1.0.0").skill("docs", "docs", "1.0.0").commit();
  ok({"install", repo.url()});
  writeText(target() + "/pdf/SKILL.md", "edited by hand\n");
  fs::remove_all(target() + "/docs");
  RunResult verified = fails({"verify"}, "verify failed for 2 skill(s)");
  EXPECT_EQ(verified.out, "  ✗ docs: missing\n  ✗ pdf: modified\n");

  // A newer version upstream gives update a reason to replace pdf; otherwise leaving the edited
  // file alone would prove nothing.
  repo.skill("pdf", "pdf", "1.1.0").commit();
  RunResult updated = ok({"update", "pdf"});
  EXPECT_NE(updated.out.find("  ⚠ pdf has local changes; skipped (use --force to overwrite)\n"),
            std::string::npos)
      << updated.out;
  EXPECT_NE(updated.out.find("Summary: 0 updated, 0 up to date, 1 skipped"), std::string::npos);
  EXPECT_EQ(readText(target() + "/pdf/SKILL.md"), "edited by hand\n");

  ok({"update", "pdf", "--force"});
  EXPECT_EQ(ok({"verify", "pdf"}).out, "  ✓ pdf\n");

  // A skill recorded before digests existed can be neither verified nor locked.
  state::Registry reg = registry();
  reg.skills.at("pdf").digest.clear();
  writeText(registryFile(), core::writeJson(state::toJson(reg), core::JsonStyle::Indented));
  // Having no digest is not counted as a failure by verify, whereas lock below refuses the same
  // record.
  EXPECT_EQ(ok({"verify", "pdf"}).out, "  ○ pdf: no digest recorded\n");
  fails({"lock", "--output", lockFile()},
        "cannot lock pdf: reinstall it first (oz update pdf --force)");
}

// "-" puts the lock on standard output, byte for byte what the file would hold and nothing else, so
// that it can be piped.
TEST_F(LockTest, TheLockGoesToStandardOutputForADash) {
  installSet();
  ok({"lock", "--output", lockFile()});
  // Run in sb.work so that a file literally named "-" would appear there, where the last check
  // looks for it.
  RunResult printed = ok({"lock", "--output", "-"}, sb.work);
  EXPECT_EQ(printed.out, readText(lockFile()));
  auto decoded = formats::decodeLockFile(printed.out);
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(decoded->skills.size(), 3u);
  EXPECT_FALSE(exists(sb.work + "/-"));
}

// Modes and kinds of file that make a skill unsafe, though its digest (bytes, links and whether
// the owner may execute) is unchanged: verify reports them as modifications.
TEST_F(LockTest, VerifyReportsUnsafeModesAndFilesThatAreNoContent) {
  // The skill's name is also its directory name. make receives the installed copy, not the draft
  // it was installed from.
  struct Case {
    std::string skill;
    std::function<void(const std::string& dir)> make;
    std::string found;  // the parenthesis of the line, empty for a skill still as installed
  };
  // Returns the action instead of performing it. The file and mode are captured by value because
  // the parameters are gone by the time it runs, and an ASSERT in it leaves only that action, not
  // the test.
  const auto chmod = [](const std::string& file, mode_t mode) {
    return [=](const std::string& dir) { ASSERT_EQ(::chmod((dir + file).c_str(), mode), 0); };
  };
  // Each mode keeps the owner's execute bit, so the digest stays the same: 0757 is 0755 plus write
  // for others, 04755 adds setuid and 02755 adds setgid.
  std::vector<Case> cases = {
      {"intact", [](const std::string&) {}, ""},
      {"world-file", chmod("/run.sh", 0757), "run.sh is world-writable"},
      {"world-dir", chmod("/sub", 0757), "sub is world-writable"},
      {"setuid", chmod("/run.sh", 04755), "run.sh is setuid"},
      {"setgid", chmod("/run.sh", 02755), "run.sh is setgid"},
      {"fifo",
       [](const std::string& dir) { ASSERT_EQ(::mkfifo((dir + "/sub/pipe").c_str(), 0644), 0); },
       "sub/pipe is a FIFO"},
      {"socket",
       [](const std::string& dir) {
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         const std::string path = dir + "/s";
         // The strict comparison leaves room for the terminating zero, which the copy below
         // includes with size() + 1.
         ASSERT_LT(path.size(), sizeof address.sun_path);
         std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         ASSERT_GE(fd, 0);
         // bind creates the socket's file, and closing the descriptor afterwards does not remove
         // it, so verify still finds it.
         EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         ::close(fd);
       },
       "s is a socket"},
  };
  // Only root may make a device node; this one lives in the sandbox.
  if (::geteuid() == 0) {
    cases.push_back({"device",
                     [](const std::string& dir) {
                       ASSERT_EQ(::mknod((dir + "/null").c_str(), S_IFCHR | 0600, makedev(1, 3)),
                                 0);
                     },
                     "null is a device"});
  }
  const std::string drafts = sb.work + "/drafts";
  for (const Case& c : cases) {
    const std::string dir = drafts + "/" + c.skill;
    fs::create_directories(dir + "/sub");
    writeText(dir + "/SKILL.md", "---\nname: " + c.skill + "\ndescription: d\n---\n");
    writeText(dir + "/run.sh", "#!/bin/sh\n");
    // Set explicitly so that every skill is installed with an executable run.sh; the later mode
    // changes then differ only in the bits under test.
    ASSERT_EQ(::chmod((dir + "/run.sh").c_str(), 0755), 0);
    writeText(dir + "/sub/notes.md", "notes");
  }
  ok({"install", drafts});
  // A map sorts the lines by skill name, the order in which verify prints them; cases is in
  // another order.
  std::map<std::string, std::string> lines;
  std::string json = "[\n";
  int bad = 0;
  // All changes come after the install and before the single verify, which must report every one
  // of them in the same run.
  for (const Case& c : cases) c.make(target() + "/" + c.skill);
  for (const Case& c : cases) {
    lines[c.skill] = c.found.empty() ? "  ✓ " + c.skill + "\n"
                                     : "  ✗ " + c.skill + ": modified (" + c.found + ")\n";
    // Without root there are seven cases and intact is the only good one, so bad ends at 6; the
    // device makes it 7.
    bad += c.found.empty() ? 0 : 1;
  }
  std::string expected;
  for (const auto& [skill, line] : lines) expected += line;
  RunResult verified = fails({"verify"}, "verify failed for " + std::to_string(bad) + " skill(s)");
  EXPECT_EQ(verified.out, expected);
  EXPECT_EQ(ok({"verify", "intact"}).out, "  ✓ intact\n");

  RunResult listed = sb.oz({"verify", "--json"});
  EXPECT_EQ(listed.exitCode, 1);
  auto doc = core::parseJson(listed.out);
  ASSERT_TRUE(doc) << listed.out;
  ASSERT_EQ(doc->items.size(), cases.size());
  for (const core::JsonValue& item : doc->items) {
    // Exactly two members, the name and then the status: the reason in parentheses appears in the
    // text output only.
    ASSERT_EQ(item.members.size(), 2u);
    const std::string& skill = item.members[0].value.text;
    EXPECT_EQ(item.members[1].value.text, skill == "intact" ? "ok" : "modified") << skill;
  }
}

}  // namespace
}  // namespace oz::test
