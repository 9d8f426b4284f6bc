// oz update through the real binary: real repositories change under installed skills (a new
// SKILL.md version, a new commit, a new tag, a branch or pinned commit moving on) and update has
// to see exactly that, for skills installed from repositories and from marketplaces.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "core/json.h"
#include "core/text.h"
#include "state/registry.h"
#include "support/oz_test.h"
#include "support/sandbox.h"

namespace oz::test {
namespace {

namespace fs = std::filesystem;

// Printed when the run looked at no skill, either because nothing is installed or because the
// given name matches nothing. A pinned skill that is passed over still counts as skipped, so that
// run prints 1 there.
const std::string kSummaryNone = "\nSummary: 0 updated, 0 up to date, 0 skipped\n";

// The string builders here spell out the expected output in full, so tests can compare whole
// streams with EXPECT_EQ and notice an extra, missing or reordered line. A change in the wording
// that update prints has to be made here as well.
class UpdateTest : public OzTest {
 protected:
  // Loads the registry, lets the caller change that copy and writes the whole of it back. Call it
  // between runs of oz, to reach records that the commands in these tests do not produce, such as
  // one without a tree or a version.
  void editRegistry(const std::function<void(state::Registry&)>& edit) const {
    state::Registry reg = registry();
    edit(reg);
    writeText(registryFile(), core::writeJson(state::toJson(reg), core::JsonStyle::Indented));
  }
  // The manifest in .claude-plugin/, where public marketplaces keep it; added as "market".
  GitRepo market(const std::string& plugins) {
    // The manifest is committed before the marketplace is added, but the skill directories it
    // names need not exist yet: callers commit them afterwards and before they install. The
    // repository name is fixed, so a test calls this once and changes the manifest later through
    // writeManifest.
    GitRepo repo = sb.repo("market");
    writeManifest(repo, plugins);
    EXPECT_EQ(sb.oz({"market", "add", repo.url()}).exitCode, 0);
    return repo;
  }
  // Replaces the whole manifest and commits it. The argument is the inside of the JSON array: one
  // plugin object, or several joined by commas.
  void writeManifest(GitRepo& repo, const std::string& plugins) {
    repo.write(".claude-plugin/marketplace.json", R"({"name": "m", "plugins": [)" + plugins + "]}");
    repo.commit("manifest");
  }
  // What updating one skill prints when it is reinstalled from a repository address.
  std::string reinstalled(const std::string& name, const std::string& url, const std::string& from,
                          const std::string& to) const {
    // The address line comes twice on this path and once for a plugin's skill, and the clone line
    // names no ref. That is why the two kinds of reinstall have separate builders.
    return "Checking " + name + "...\n  → Update available: " + from + " -> " + to +
           "\n  → Updating " + name + "...\nInstalling from: " + url + "\nInstalling from: " + url +
           "\nCloning " + url + "...\nInstalled: " + name + " -> " + target() + "/" + name +
           "\nInstallation complete!\n  ✓ Updated to " + to + "\n";
  }
  // The same for a skill reinstalled from its directory in a marketplace plugin's repository.
  std::string reinstalledFromPlugin(const std::string& name, const std::string& url,
                                    const std::string& ref, const std::string& from,
                                    const std::string& to) const {
    // The ref is printed even when it is empty: a plugin with source "./" gives "(ref: )", so
    // callers pass "" for it.
    return "Checking " + name + "...\n  → Update available: " + from + " -> " + to +
           "\n  → Updating " + name + "...\nInstalling from: " + url + "\nCloning " + url +
           " (ref: " + ref + ")...\nInstalled: " + name + " -> " + target() + "/" + name +
           "\nInstallation complete!\n  ✓ Updated to " + to + "\n";
  }
  // The version is the one recorded for the installed skill, which may be a SKILL.md version, a
  // tag or a short commit.
  static std::string upToDate(const std::string& name, const std::string& version) {
    return "Checking " + name + "...\n  ✓ Up to date (" + version + ")\n";
  }
};

// Going from 1.2.0 to 1.10.0 shows that versions are compared number by number: 10 is more than 2,
// while a comparison as text would put "1.10.0" before "1.2.0" and miss the update.
TEST_F(UpdateTest, ARepositorySkillIsReinstalledWhenItsSkillMdVersionRises) {
  GitRepo repo = sb.repo("skills");
  repo.skill("pdf", "pdf", "1.2.0").skill("other", "other", "1.0.0").commit();
  const std::string url = repo.url();
  ok({"install", url});

  // Skills are reported in the order of their names, so other comes before pdf although pdf was
  // written first.
  EXPECT_EQ(ok({"update"}).out, "Updating skills...\n" + upToDate("other", "1.0.0") +
                                    upToDate("pdf", "1.2.0") +
                                    "\nSummary: 0 updated, 2 up to date, 0 skipped\n");

  // Taken before the next commit. That commit moves the head of the repository both skills share,
  // so an unchanged sha and install time show that the record of other was not rewritten.
  const state::Skill otherBefore = registry().skills.at("other");
  repo.skill("pdf", "pdf", "1.10.0").write("pdf/new.txt", "new").commit();
  EXPECT_EQ(ok({"update"}).out, "Updating skills...\n" + upToDate("other", "1.0.0") +
                                    reinstalled("pdf", url, "1.2.0", "1.10.0") +
                                    "\nSummary: 1 updated, 1 up to date, 0 skipped\n");
  const state::Registry reg = registry();
  EXPECT_EQ(reg.skills.at("pdf").version, "1.10.0");
  // The registry keeps the first eight characters of the commit, hence the cut here and in the
  // other tests.
  EXPECT_EQ(reg.skills.at("pdf").sha, repo.head().substr(0, 8));
  EXPECT_EQ(readText(target() + "/pdf/new.txt"), "new");
  EXPECT_EQ(reg.skills.at("other").installedAt, otherBefore.installedAt) << "left alone";
  EXPECT_EQ(reg.skills.at("other").sha, otherBefore.sha);

  // A name limits both the checks and the summary to that skill, so this counts one up to date
  // where the full run counted two.
  EXPECT_EQ(ok({"update", "pdf"}).out, "Updating skills...\n" + upToDate("pdf", "1.10.0") +
                                           "\nSummary: 0 updated, 1 up to date, 0 skipped\n");
  EXPECT_TRUE(sb.tempLeftovers().empty());
}

// What a check found at a commit is kept: while the server names the same commit, its list of refs
// takes the place of a clone, on the branch looked for and on a default branch of another name.
TEST_F(UpdateTest, ARepositoryThatHasNotMovedIsNotClonedAgain) {
  // One repository has main as its branch and the other only trunk, so both the direct way and the
  // fallback to the default branch are covered.
  GitRepo onMain = sb.repo("on-main");
  onMain.skill("a", "a", "1.0.0").commit();
  GitRepo onTrunk = sb.repo("on-trunk");
  onTrunk.branch("trunk").skill("b", "b", "1.0.0").commit();
  ok({"install", onMain.url()});
  ok({"install", onTrunk.url()});
  const std::string log = sb.path("git.log");
  // Each git run adds its first argument, such as clone or ls-remote, to the log and then hands
  // over to the real git. The wrapper is put in place after the installs, so their clones are not
  // counted.
  wrapGit("echo \"$1\" >> " + log + "\nexec @GIT@ \"$@\"\n");
  // Counts the log lines equal to the given git command. The log keeps growing until a test
  // removes it, and a log that does not exist counts as zero runs.
  const auto runs = [&](const std::string& what) {
    int n = 0;
    for (const std::string& line : core::split(exists(log) ? readText(log) : "", "\n")) {
      n += line == what ? 1 : 0;
    }
    return n;
  };
  const std::string same = "Updating skills...\n" + upToDate("a", "1.0.0") +
                           upToDate("b", "1.0.0") +
                           "\nSummary: 0 updated, 2 up to date, 0 skipped\n";
  EXPECT_EQ(ok({"update"}).out, same);
  // One clone for on-main and two for on-trunk: the try at main that fails, then the one of its
  // default branch.
  EXPECT_EQ(runs("clone"), 3) << "the clone of main in on-trunk fails before its default's";
  // Starts the count afresh, so the numbers below cover the next update and the outdated run
  // together.
  fs::remove(log);
  EXPECT_EQ(ok({"update"}).out, same);
  EXPECT_EQ(ok({"outdated"}).out, "  a: up to date (1.0.0)\n  b: up to date (1.0.0)\n");
  EXPECT_EQ(runs("clone"), 0);
  // Two repositories asked once by each of the two commands. The absence of main in on-trunk costs
  // no second request.
  EXPECT_EQ(runs("ls-remote"), 4);

  // Both repositories move after their results were kept, so a result held for the old commit must
  // not hide the new version on either branch.
  onMain.skill("a", "a", "1.1.0").commit();
  onTrunk.skill("b", "b", "2.0.0").commit();
  EXPECT_EQ(ok({"outdated"}).out, "  a: 1.0.0 -> 1.1.0\n  b: 1.0.0 -> 2.0.0\n");
  EXPECT_TRUE(sb.tempLeftovers().empty());
}

// With no version in SKILL.md, the version shown is a tag or a short commit, but whether there is
// an update depends on the tree id of the skill's own directory. The test moves the two apart:
// first a new tag with the same tree, then a new tree without a tag.
TEST_F(UpdateTest, WithoutSkillMdVersionsTheSkillsOwnContentDecides) {
  GitRepo repo = sb.repo("plain");
  repo.skill("notes", "notes").commit().tag("v1.0");
  const std::string url = repo.url();
  ok({"install", url});
  // Kept as a copy so that its tree id can be compared with the one recorded after the reinstall.
  const state::Skill installed = registry().skills.at("notes");
  EXPECT_EQ(installed.version, "v1.0");
  EXPECT_EQ(installed.tree.size(), 40u) << "the full tree id of notes/";
  EXPECT_EQ(ok({"update"}).out, "Updating skills...\n" + upToDate("notes", "v1.0") +
                                    "\nSummary: 0 updated, 1 up to date, 0 skipped\n");

  // Only README.md changes. The repository would now be called v1.1, yet the tree of notes/ is the
  // same, so the skill stays at v1.0 and its recorded version is not renamed either.
  repo.write("README.md", "elsewhere").commit().tag("v1.1");
  EXPECT_EQ(ok({"update"}).out, "Updating skills...\n" + upToDate("notes", "v1.0") +
                                    "\nSummary: 0 updated, 1 up to date, 0 skipped\n")
      << "a commit that leaves notes/ as it was is no update";

  // This commit changes notes/ and has no tag, so the new version is the first eight characters of
  // the commit.
  repo.write("notes/more.md", "more").commit();
  const std::string head = repo.head().substr(0, 8);
  EXPECT_EQ(ok({"update"}).out, "Updating skills...\n" + reinstalled("notes", url, "v1.0", head) +
                                    "\nSummary: 1 updated, 0 up to date, 0 skipped\n")
      << "the version cache still holds v1.1; the record takes what the check found";
  state::Skill notes = registry().skills.at("notes");
  EXPECT_EQ(notes.version, head);
  EXPECT_EQ(notes.sha, head);
  EXPECT_NE(notes.tree, installed.tree);
  EXPECT_TRUE(exists(target() + "/notes/more.md"));
  // A further run has to find the skill up to date. If the reinstall recorded another tree or
  // version than the check works out, the skill would be updated again on each run.
  EXPECT_NE(ok({"update"}).out.find(upToDate("notes", head)), std::string::npos);

  // A record of an older oz: no tree, no sha, and a seven-character commit as its version.
  editRegistry([&](state::Registry& reg) {
    // With tree and sha empty, the version is all that is left to compare. Its seven characters
    // are the start of the current commit, and that has to count as the same commit. The output
    // repeats the seven characters as recorded.
    reg.skills.at("notes").tree = "";
    reg.skills.at("notes").sha = "";
    reg.skills.at("notes").version = repo.head().substr(0, 7);
  });
  EXPECT_NE(ok({"update"}).out.find(upToDate("notes", repo.head().substr(0, 7))),
            std::string::npos);
}

TEST_F(UpdateTest, InAMarketplaceOfUnversionedSkillsOnlyTheChangedOneUpdates) {
  // The source "./" means the marketplace's own repository, so the three skills share one
  // repository and one commit, and only their directories tell them apart.
  GitRepo repo = market(R"({"name": "tools", "source": "./",
      "skills": ["skills/alpha", "skills/beta", "skills/gamma"]})");
  for (const char* name : {"alpha", "beta", "gamma"}) {
    repo.skill(std::string("skills/") + name, name);
  }
  repo.commit();
  ok({"install", "tools"});
  // All three skills are installed at this commit, so without versions it is the version shown for
  // each of them.
  const std::string before = repo.head().substr(0, 8);
  EXPECT_EQ(registry().skills.at("beta").sha, before);

  repo.write("skills/beta/extra.md", "x").commit();
  const std::string after = repo.head().substr(0, 8);
  // The head has moved for all three, but alpha and gamma are still reported at the old commit
  // because their directories did not change.
  EXPECT_EQ(ok({"update"}).out, "Updating skills...\n" + upToDate("alpha", before) +
                                    reinstalledFromPlugin("beta", repo.url(), "", before, after) +
                                    upToDate("gamma", before) +
                                    "\nSummary: 1 updated, 2 up to date, 0 skipped\n");
  EXPECT_EQ(registry().skills.at("beta").version, after);
  EXPECT_EQ(registry().skills.at("alpha").sha, before) << "left alone";
}

// A pinned skill gets a single line and no "Checking" line, and it is counted as skipped rather
// than up to date.
TEST_F(UpdateTest, PinnedSkillsAreSkippedUnlessForced) {
  GitRepo repo = sb.repo("skills");
  repo.skill("pdf", "pdf", "1.0.0").commit();
  ok({"install", repo.url()});
  ok({"pin", "pdf"});
  // Committed after the pin, so there is a newer version for the plain update to leave alone and
  // for the forced one to install.
  repo.skill("pdf", "pdf", "2.0.0").commit();

  EXPECT_EQ(ok({"update"}).out,
            "Updating skills...\nSkipping pdf (pinned)\n\nSummary: 0 updated, 0 up to date, "
            "1 skipped\n");
  EXPECT_EQ(registry().skills.at("pdf").version, "1.0.0");

  EXPECT_EQ(ok({"update", "pdf", "--force"}).out,
            "Updating skills...\n" + reinstalled("pdf", repo.url(), "1.0.0", "2.0.0") +
                "\nSummary: 1 updated, 0 up to date, 0 skipped\n");
  const state::Skill pdf = registry().skills.at("pdf");
  EXPECT_EQ(pdf.version, "2.0.0");
  // A forced update also removes the pin.
  EXPECT_FALSE(pdf.pinned);
}

// Three skills fail at different points: alpha when its repository is cloned, beta because its
// record names no source, and delta when its files are written. Each failure is printed under its
// skill on standard output, while standard error gets only the total. The summary has no number
// for failures, so four skills give 0, 1 and 0.
TEST_F(UpdateTest, FailuresAreReportedPerSkillAndFailTheRunAfterTheSummary) {
  GitRepo gone = sb.repo("gone");
  gone.skill("alpha", "alpha", "1.0.0").commit();
  GitRepo kept = sb.repo("kept");
  kept.skill("gamma", "gamma", "1.0.0").skill("delta", "delta", "1.0.0").commit();
  ok({"install", gone.url()});
  ok({"install", kept.url()});
  // Removed after the install, so the record is intact and only the check has nothing to clone.
  fs::remove_all(gone.dir());
  kept.skill("delta", "delta", "1.1.0").commit();
  // A plain file stands where delta's parent directory would have to be, so its check succeeds and
  // finds 1.1.0, but the reinstall cannot write there.
  writeText(sb.path("a-file"), "in the way");
  editRegistry([&](state::Registry& reg) {
    // Indexing creates the record, and only a path and a version are filled in, so beta has no
    // source to check against.
    state::Skill& beta = reg.skills["beta"];
    beta.path = target() + "/beta";
    beta.version = "1";
    reg.skills.at("delta").path = sb.path("a-file") + "/delta";
  });

  RunResult r = sb.oz({"update"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error: update failed for 3 skill(s)\n");
  const std::string out = r.out;
  EXPECT_NE(out.find("Checking alpha...\n  ✗ Error checking updates: failed to clone repository: "
                     "exit status 128: fatal: Could not read from remote repository.\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Checking beta...\n  ✗ Error checking updates: 技能 'beta' "
                     "未从市场安装，无法检查更新\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("  → Updating delta...\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  ✗ Update failed: "), std::string::npos) << out;
  // gamma comes last by name, after the three that fail, so this also shows that a failure does
  // not end the run.
  EXPECT_TRUE(
      out.ends_with(upToDate("gamma", "1.0.0") + "\nSummary: 0 updated, 1 up to date, 0 skipped\n"))
      << out;
  // A reinstall that fails leaves the old version in the registry.
  EXPECT_EQ(registry().skills.at("delta").version, "1.0.0");
  EXPECT_TRUE(sb.tempLeftovers().empty());
}

// Checks made side by side print what checks made one after another print, byte for byte on
// both streams: a marketplace's skills sharing one clone, skills sharing a repository, an update,
// a failure with its retry on standard error, a pinned skill and an up-to-date one.
TEST_F(UpdateTest, ChecksSideBySidePrintWhatChecksOneAfterAnotherPrint) {
  GitRepo tools = market(R"({"name": "tools", "source": "./",
      "skills": ["skills/alpha", "skills/beta"]})");
  tools.skill("skills/alpha", "alpha").skill("skills/beta", "beta").commit();
  ok({"install", "tools"});
  GitRepo docs = sb.repo("docs");
  docs.skill("pdf", "pdf", "1.0.0").skill("xlsx", "xlsx", "1.0.0").commit();
  ok({"install", docs.url()});
  GitRepo gone = sb.repo("gone");
  gone.skill("gone", "gone", "1.0.0").commit();
  ok({"install", gone.url()});
  GitRepo held = sb.repo("held");
  held.skill("held", "held", "1.0.0").commit();
  ok({"install", held.url()});
  ok({"pin", "held"});
  // These two commits come after all the installs, so beta and xlsx have updates while alpha and
  // pdf, in the same two repositories, have none.
  tools.write("skills/beta/extra.md", "x").commit();
  docs.skill("xlsx", "xlsx", "1.1.0").commit();
  // Puts the retry setting in before the last closing brace: {"a": 1} becomes {"a": 1, "network":
  // {"retry": 1}}. The leading comma needs the file to hold at least one setting already.
  writeText(settingsFile(), [&] {
    std::string settings = readText(settingsFile());
    return settings.substr(0, settings.rfind('}')) + R"(, "network": {"retry": 1}})";
  }());
  // A git run with "gone" anywhere in its arguments fails with a host lookup error, which oz tries
  // again, and other runs reach the real git. The single retry puts "retrying (1/1)" on standard
  // error, so the order of that stream is tested too.
  wrapGit(
      "case \"$*\" in *gone*) echo 'fatal: unable to access x: Could not resolve host: x' >&2;"
      " exit 128;; esac\nexec @GIT@ \"$@\"\n");

  // outdated reads the same checks and writes nothing.
  const RunResult listedOneByOne = sb.oz({"outdated", "--jobs", "1"});
  const RunResult listedSideBySide = sb.oz({"outdated", "--jobs", "4"});
  EXPECT_EQ(listedOneByOne.exitCode, 1);
  EXPECT_NE(listedOneByOne.out.find("  xlsx: 1.0.0 -> 1.1.0\n"), std::string::npos)
      << listedOneByOne.out;
  EXPECT_EQ(listedSideBySide.exitCode, listedOneByOne.exitCode);
  EXPECT_EQ(listedSideBySide.out, listedOneByOne.out);
  EXPECT_EQ(listedSideBySide.err, listedOneByOne.err);

  // Unlike outdated, update changes what it reads. The state is saved first so that both runs
  // start from the same registry and the same kept results.
  const fs::path state = sb.home + "/.oz";
  const fs::path saved = sb.path("saved");
  fs::copy(state, saved, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  const RunResult oneByOne = sb.oz({"update", "--jobs", "1"});
  // Read now, because the state directory is replaced before the second run.
  const std::string registryOneByOne = readText(registryFile());
  // The directory is removed before the copy, so files that only the first run created do not stay
  // behind for the second.
  fs::remove_all(state);
  fs::copy(saved, state, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  const RunResult sideBySide = sb.oz({"update", "--jobs", "4"});

  EXPECT_EQ(oneByOne.exitCode, 1);
  EXPECT_NE(oneByOne.err.find("retrying (1/1)"), std::string::npos) << oneByOne.err;
  EXPECT_NE(oneByOne.out.find("  ✓ Updated to 1.1.0\n"), std::string::npos) << oneByOne.out;
  EXPECT_NE(oneByOne.out.find("Skipping held (pinned)\n"), std::string::npos) << oneByOne.out;
  EXPECT_EQ(sideBySide.exitCode, oneByOne.exitCode);
  EXPECT_EQ(sideBySide.out, oneByOne.out);
  EXPECT_EQ(sideBySide.err, oneByOne.err);
  // Only the commits are compared, since the install times of two separate runs may differ.
  for (const char* name : {"alpha", "beta", "pdf", "xlsx"}) {
    EXPECT_EQ(registry().skills.at(name).sha,
              state::decodeRegistry(registryOneByOne)->skills.at(name).sha)
        << name;
  }
  EXPECT_TRUE(sb.tempLeftovers().empty());
}

TEST_F(UpdateTest, AJobsValueThatIsNotAWholeNumberOfOneOrMoreIsRefused) {
  for (const char* command : {"update", "outdated"}) {
    // One value for each way to be wrong: zero, a negative number, no number, a number with text
    // after it, and one too large for a 32-bit integer, whose limit is 2147483647.
    for (const char* jobs : {"0", "-2", "x", "3x", "99999999999"}) {
      fails({command, "--jobs", jobs}, std::string("invalid value for --jobs: ") + jobs +
                                           " (a whole number of 1 or more is expected)");
    }
  }
}

TEST_F(UpdateTest, ANameThatIsNotInstalledAndARegistryThatDoesNotLoad) {
  // Run before anything is installed: an empty registry is no error and gives the heading and a
  // summary of zeros.
  EXPECT_EQ(ok({"update"}).out, "Updating skills...\n" + kSummaryNone);
  GitRepo repo = sb.repo("skills");
  repo.skill("pdf", "pdf", "1.0.0").commit();
  ok({"install", repo.url()});
  // Names are matched with their case, so PDF does not select pdf. A name that matches nothing
  // still exits with success.
  EXPECT_EQ(ok({"update", "PDF"}).out, "Updating skills...\n" + kSummaryNone);

  // The heading is printed before the registry is loaded, so it is all that standard output holds
  // when loading fails.
  writeText(registryFile(), "{broken");
  RunResult r = sb.oz({"update"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "Updating skills...\n");
  EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
}

// The tag 0.1.0 marks the older of two commits. The install takes the newer one, so pinning to
// 0.1.0 has to replace the installed files and not just mark the record.
TEST_F(UpdateTest, PinInstallsTheVersionItNamesAndUnpinKeepsIt) {
  GitRepo repo = sb.repo("skills");
  repo.skill("alpha", "alpha", "0.1.0").commit().tag("0.1.0");
  repo.skill("alpha", "alpha", "1.1.0").commit();
  const std::string url = repo.url();
  ok({"install", url});

  RunResult r = ok({"pin", "alpha", "0.1.0"});
  EXPECT_TRUE(r.out.starts_with("Pinning skill: alpha\nInstalling from: " + url)) << r.out;
  EXPECT_TRUE(r.out.ends_with("Installation complete!\n✓ Pinned alpha to version 0.1.0\n"));
  state::Skill alpha = registry().skills.at("alpha");
  EXPECT_TRUE(alpha.pinned);
  EXPECT_EQ(alpha.version, "0.1.0");
  EXPECT_NE(readText(target() + "/alpha/SKILL.md").find("version: 0.1.0"), std::string::npos)
      << "the files are those of 0.1.0";

  // The whole registry text is compared, so a failed pin may not change the version, the pin or
  // anything else in it.
  const std::string before = readText(registryFile());
  fails({"pin", "alpha", "9.9.9"}, "version 9.9.9 not found in " + url);
  EXPECT_EQ(readText(registryFile()), before) << "a version that cannot be installed pins nothing";
  // There is no "Installing from" line here: the version asked for is already the recorded one, so
  // nothing is cloned.
  EXPECT_EQ(ok({"pin", "alpha", "0.1.0"}).out,
            "Pinning skill: alpha\n✓ Pinned alpha to version 0.1.0\n")
      << "the installed version is pinned as it is";

  EXPECT_EQ(ok({"pin", "alpha", "--unpin"}).out, "Pinning skill: alpha\n✓ Unpinned alpha\n");
  alpha = registry().skills.at("alpha");
  EXPECT_FALSE(alpha.pinned);
  EXPECT_EQ(alpha.version, "0.1.0");
  // Unpinning keeps the 0.1.0 files, and the head of the repository is still at 1.1.0, so the next
  // update offers that version again.
  EXPECT_NE(ok({"update"}).out.find("  → Update available: 0.1.0 -> 1.1.0\n"), std::string::npos);
}

TEST_F(UpdateTest, PinningAMarketplaceSkillInstallsFromItsPluginsDirectory) {
  GitRepo repo = market(R"({"name": "beta", "source": "./", "skills": ["skills/beta"]})");
  // SKILL.md has no version here, so the text of notes.md is what tells the tagged commit from the
  // later one.
  repo.skill("skills/beta", "beta").write("skills/beta/notes.md", "old").commit().tag("v1");
  repo.write("skills/beta/notes.md", "new").commit();
  ok({"install", "beta"});
  EXPECT_EQ(readText(target() + "/beta/notes.md"), "new");

  RunResult r = ok({"pin", "beta", "v1"});
  EXPECT_TRUE(r.out.ends_with("✓ Pinned beta to version v1\n")) << r.out;
  EXPECT_EQ(readText(target() + "/beta/notes.md"), "old");
  const state::Skill beta = registry().skills.at("beta");
  EXPECT_TRUE(beta.pinned);
  EXPECT_EQ(beta.version, "v1");
  EXPECT_EQ(beta.source, repo.url());

  // With no version recorded, the line names the installed commit.
  editRegistry([](state::Registry& reg) { reg.skills.at("beta").version = ""; });
  // A pin without a version keeps what is installed. As the version was just emptied, the message
  // falls back to the recorded commit.
  EXPECT_EQ(ok({"pin", "beta"}).out,
            "Pinning skill: beta\n✓ Pinned beta to version " + beta.sha + "\n");
}

TEST_F(UpdateTest, MarketplaceSkillsInTheirDirectoriesOfTheMarketplaceRepository) {
  // Two ways for a plugin to name its skills: documents points at a directory and its skills are
  // found below it, while pdf lists a path from the root of the repository.
  GitRepo repo = market(R"({"name": "documents", "source": "./plugins/documents"},
      {"name": "pdf", "source": "./", "skills": ["skills/pdf"]})");
  repo.skill("plugins/documents/skills/xlsx", "xlsx", "1.0.0");
  repo.skill("plugins/documents/skills/docx", "docx", "1.0.0");
  repo.skill("skills/pdf", "pdf", "0.9.0").commit();
  const std::string url = repo.url();
  ok({"install", "documents"});
  ok({"install", "pdf"});
  const state::Skill docxBefore = registry().skills.at("docx");

  repo.skill("plugins/documents/skills/xlsx", "xlsx", "1.1.0");
  // Again a step that needs numeric comparison: 0.10.0 is newer than 0.9.0, though it sorts before
  // it as text.
  repo.skill("skills/pdf", "pdf", "0.10.0").write("skills/pdf/new.txt", "new").commit();
  EXPECT_EQ(ok({"update"}).out, "Updating skills...\n" + upToDate("docx", "1.0.0") +
                                    reinstalledFromPlugin("pdf", url, "", "0.9.0", "0.10.0") +
                                    reinstalledFromPlugin("xlsx", url, "", "1.0.0", "1.1.0") +
                                    "\nSummary: 2 updated, 1 up to date, 0 skipped\n");
  const state::Registry reg = registry();
  EXPECT_EQ(reg.skills.at("xlsx").version, "1.1.0");
  EXPECT_EQ(reg.skills.at("xlsx").source, url);
  EXPECT_EQ(reg.skills.at("pdf").version, "0.10.0");
  EXPECT_EQ(reg.skills.at("pdf").sha, repo.head().substr(0, 8));
  EXPECT_EQ(readText(target() + "/pdf/new.txt"), "new");
  EXPECT_EQ(reg.skills.at("docx").installedAt, docxBefore.installedAt) << "left alone";
  EXPECT_FALSE(exists(target() + "/skills")) << "only the skill's own directory is copied";
  EXPECT_TRUE(sb.tempLeftovers().empty());
}

TEST_F(UpdateTest, AGitHubSourceIsFollowedAtItsRef) {
  sb.serveAs("https://github.com/", "file://" + sb.work + "/gh/");
  GitRepo gh = sb.repo("gh/owner/tools");
  // Creating the branch also switches to it, which is why the test checks out main before it
  // commits there.
  gh.skill("skills/fmt", "fmt", "1.0.0").commit().branch("stable");
  market(R"({"name": "fmt", "source": {"source": "github", "repo": "owner/tools",
      "ref": "stable"}})");
  ok({"install", "fmt"});
  const std::string url = "https://github.com/owner/tools";
  EXPECT_EQ(registry().skills.at("fmt").source, url);

  // 3.0.0 is higher than any version on stable, so an update that followed main by mistake would
  // be offered here.
  gh.checkout("main").skill("skills/fmt", "fmt", "3.0.0").commit();
  EXPECT_EQ(ok({"update"}).out, "Updating skills...\n" + upToDate("fmt", "1.0.0") +
                                    "\nSummary: 0 updated, 1 up to date, 0 skipped\n")
      << "main is not the plugin's ref";

  gh.checkout("stable").skill("skills/fmt", "fmt", "1.1.0").commit();
  EXPECT_EQ(ok({"update"}).out, "Updating skills...\n" +
                                    reinstalledFromPlugin("fmt", url, "stable", "1.0.0", "1.1.0") +
                                    "\nSummary: 1 updated, 0 up to date, 0 skipped\n");
  EXPECT_EQ(registry().skills.at("fmt").version, "1.1.0");
  EXPECT_EQ(registry().skills.at("fmt").sha, gh.head().substr(0, 8));
}

// A marketplace skill's repository is not cloned again while it stays at a commit already checked
// and the plugin is written as it was; a move of the plugin's ref, or a plugin that now takes the
// skill from elsewhere, is seen.
TEST_F(UpdateTest, APluginWhoseRepositoryAndEntryHaveNotMovedIsNotClonedAgain) {
  sb.serveAs("https://github.com/", "file://" + sb.work + "/gh/");
  GitRepo gh = sb.repo("gh/owner/tools");
  gh.skill("skills/fmt", "fmt", "1.0.0").skill("next/fmt", "fmt", "2.0.0").commit();
  gh.branch("stable");
  // Builds the same plugin entry each time except for the directory its skill is taken from, so a
  // later manifest can differ in that alone.
  const auto fmtPlugin = [](const std::string& dir) {
    return R"({"name": "fmt", "skills": [")" + dir +
           R"("], "source": {"source": "github", "repo": "owner/tools", "ref": "stable"}})";
  };
  const std::string pdfPlugin =
      R"({"name": "pdf", "source": "./", "skills": ["skills/pdf", "skills/doc"]})";
  GitRepo repo = market(pdfPlugin + "," + fmtPlugin("skills/fmt"));
  repo.skill("skills/pdf", "pdf", "1.0.0").skill("skills/doc", "doc", "1.0.0").commit();
  ok({"install", "fmt"});
  ok({"install", "pdf"});
  const std::string log = sb.path("git.log");
  wrapGit("echo \"$1\" >> " + log + "\nexec @GIT@ \"$@\"\n");
  // git's first argument in each run since the last call, counted.
  const auto runs = [&] {
    const std::string text = exists(log) ? readText(log) : "";
    fs::remove(log);
    std::map<std::string, int> n;
    for (const std::string& line : core::split(text, "\n")) ++n[line];
    return n;
  };
  const std::string same = "Updating skills...\n" + upToDate("doc", "1.0.0") +
                           upToDate("fmt", "1.0.0") + upToDate("pdf", "1.0.0") +
                           "\nSummary: 0 updated, 3 up to date, 0 skipped\n";
  EXPECT_EQ(ok({"update"}).out, same);
  // Three skills but two clones: doc and pdf both come from the marketplace repository.
  EXPECT_EQ(runs()["clone"], 2) << "one per repository";
  EXPECT_EQ(ok({"update"}).out, same);
  auto counted = runs();
  EXPECT_EQ(counted["clone"], 0);
  EXPECT_EQ(counted["ls-remote"], 2) << "one per repository";

  // The repository is still on stable, the ref the plugin names, so this commit has to be noticed.
  gh.skill("skills/fmt", "fmt", "1.1.0").commit();
  const std::string url = "https://github.com/owner/tools";
  EXPECT_EQ(ok({"update"}).out, "Updating skills...\n" + upToDate("doc", "1.0.0") +
                                    reinstalledFromPlugin("fmt", url, "stable", "1.0.0", "1.1.0") +
                                    upToDate("pdf", "1.0.0") +
                                    "\nSummary: 1 updated, 2 up to date, 0 skipped\n");
  // Called only to empty the log, so that the clones of the reinstall do not count in the next
  // check.
  runs();
  EXPECT_EQ(ok({"update"}).out, "Updating skills...\n" + upToDate("doc", "1.0.0") +
                                    upToDate("fmt", "1.1.0") + upToDate("pdf", "1.0.0") +
                                    "\nSummary: 0 updated, 3 up to date, 0 skipped\n");
  EXPECT_EQ(runs()["clone"], 0);

  // The same commit of owner/tools, but the plugin now takes fmt from next/.
  writeManifest(repo, pdfPlugin + "," + fmtPlugin("next/fmt"));
  fs::remove(sb.home + "/.oz/marketplace-cache.json");  // an hour later
  // next/fmt has been at 2.0.0 since the first commit, and owner/tools has not moved since the
  // last check. A kept result looked up by commit alone would still answer 1.1.0, so the plugin's
  // entry has to count as well.
  EXPECT_EQ(ok({"outdated"}).out,
            "  doc: up to date (1.0.0)\n  fmt: 1.1.0 -> 2.0.0\n  pdf: up to date (1.0.0)\n");
}

TEST_F(UpdateTest, AUrlSourcePinnedToACommitMovesOnlyWithTheManifest) {
  // Both versions exist before the install. The head is already at 2.0.0, so getting 1.0.0 shows
  // that the commit in the manifest decides.
  GitRepo lint = sb.repo("lint");
  lint.skill("skills/lint", "lint", "1.0.0").commit();
  const std::string first = lint.head();
  lint.skill("skills/lint", "lint", "2.0.0").commit();
  const std::string second = lint.head();
  auto plugin = [&](const std::string& sha) {
    return R"({"name": "lint-tools", "source": {"source": "url", "url": ")" + lint.url() +
           R"(", "sha": ")" + sha + R"("}})";
  };
  GitRepo repo = market(plugin(first));
  ok({"install", "lint-tools"});
  EXPECT_EQ(registry().skills.at("lint").version, "1.0.0");

  // The newer commit in the repository is no update as long as the manifest names the first one.
  EXPECT_EQ(ok({"update"}).out, "Updating skills...\n" + upToDate("lint", "1.0.0") +
                                    "\nSummary: 0 updated, 1 up to date, 0 skipped\n");

  writeManifest(repo, plugin(second));
  fs::remove(sb.home + "/.oz/marketplace-cache.json");  // an hour later
  // The clone line shows the full commit as its ref, while the registry keeps its first eight
  // characters.
  EXPECT_EQ(ok({"update"}).out,
            "Updating skills...\n" +
                reinstalledFromPlugin("lint", lint.url(), second, "1.0.0", "2.0.0") +
                "\nSummary: 1 updated, 0 up to date, 0 skipped\n");
  EXPECT_EQ(registry().skills.at("lint").sha, second.substr(0, 8));
  EXPECT_TRUE(sb.tempLeftovers().empty());
}

}  // namespace
}  // namespace oz::test
