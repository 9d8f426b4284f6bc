// oz publish: local skills into a marketplace repository (bare repositories stand in for the
// servers; pre-receive hooks play the part of a server that refuses).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "formats/manifest.h"
#include "support/sandbox.h"

namespace oz::test {
namespace {

namespace fs = std::filesystem;

using Args = std::vector<std::string>;

// Temporary clone names end in a random suffix.
std::string stable(const std::string& text) {
  // The character class leaves out the slash, so only the directory name is replaced and the path
  // behind it survives: /skills-publish-a1B2/pdf becomes /skills-publish-X/pdf. Error texts can
  // then still be compared whole.
  return std::regex_replace(text, std::regex("skills-publish-[A-Za-z0-9-]+"), "skills-publish-X");
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// GoogleTest builds a new fixture object for each test, so the repositories, environment changes
// and home files made through `sb` start afresh. The helpers look into the bare repositories with
// git itself, which keeps the checks independent of what oz prints about its own work.
class PublishTest : public ::testing::Test {
 protected:
  // A bare marketplace repository. `prepare`, when given, fills the working tree of a first commit
  // (ignored files and links included), which becomes `branch` on the remote.
  std::string market(const std::string& name, const std::function<void(GitRepo&)>& prepare = {},
                     const std::string& branch = "main") const {
    // Without `prepare` the remote is returned as bareRemote made it and nothing is pushed to it.
    // An empty std::function counts as false here, which is how callers ask for an unseeded
    // marketplace.
    std::string bare = sb.bareRemote(name, branch);
    if (prepare) {
      GitRepo seed = sb.repo(name + "-seed");
      prepare(seed);
      // -f matters when the seed holds a .gitignore that matches its own files. With the pattern
      // "*" a plain add would stage nothing and the commit would fail.
      seed.git({"add", "-A", "-f"}).git({"commit", "-q", "-m", "seed"});
      // The full refs/heads/ name lets the push create a branch the remote does not have yet, and
      // HEAD makes the seed's local branch name irrelevant.
      seed.git({"push", "-q", "file://" + bare, "HEAD:refs/heads/" + branch});
    }
    return bare;
  }

  // git feeds the pushed refs to pre-receive on stdin, and a non-zero exit refuses the whole push.
  // What the script prints on stderr is relayed to the pushing client. Install the hook after
  // market(), or the seed push would have to pass it as well.
  static void hook(const std::string& bare, const std::string& body) {
    const std::string path = bare + "/hooks/pre-receive";
    writeText(path, "#!/bin/sh\n" + body);
    // git skips a hook file that is not executable, so the mode is set outright (0755) instead of
    // relying on what writeText leaves.
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  }

  // The output comes back as git printed it, so expectations on log or ls-tree lines end in a
  // newline, while `show` gives exactly the bytes of the file.
  std::string git(const std::string& bare, const Args& args) const {
    Args argv{"git", "--git-dir", bare};
    argv.insert(argv.end(), args.begin(), args.end());
    return sb.must(argv);
  }
  // A ref that does not exist gives an empty string instead of a failure. Comparing two tips
  // therefore also covers a branch without commits: "" before and "" after means that nothing
  // arrived.
  std::string tip(const std::string& bare, const std::string& ref) const {
    RunResult r = sb.run({"git", "--git-dir", bare, "rev-parse", "--verify", "-q", ref});
    return r.exitCode == 0 ? r.out : "";
  }
  std::string manifest(const std::string& bare, const std::string& ref = "main",
                       const std::string& path = ".skills-market/marketplace.json") const {
    return git(bare, {"show", ref + ":" + path});
  }
  // ASSERT macros cannot be used in a function that returns a value, so a wrong count is recorded
  // with EXPECT and the function goes on. With no plugin to return it hands back a default one,
  // which keeps the caller from dereferencing an empty list.
  formats::Plugin onlyPlugin(const std::string& bare, const std::string& ref = "main") const {
    auto decoded = formats::decodeMarketplaceConfig(manifest(bare, ref));
    EXPECT_TRUE(decoded && decoded->plugins && decoded->plugins->size() == 1);
    return decoded && decoded->plugins && !decoded->plugins->empty() ? decoded->plugins->front()
                                                                     : formats::Plugin{};
  }

  // Runs in the sandbox, so that no repository around the test run lends git its settings.
  RunResult publish(Args args, const std::string& cwd = "") const {
    args.insert(args.begin(), "publish");
    return sb.oz(args, cwd.empty() ? sb.work : cwd);
  }

  // A development repository whose skills come from a GitHub repository.
  GitRepo devRepo(const std::string& name = "dev") const {
    // Two skills in one directory, with pdf also holding a file besides its SKILL.md. The & and <>
    // in the second description show how the manifest escapes them. Adding a remote only records
    // the address, so nothing has to answer at it.
    GitRepo dev = sb.repo(name);
    dev.skill("pdf", "pdf", "1.0.0", "Reads PDFs").write("pdf/notes.md", "notes");
    dev.skill("xlsx", "xlsx", "0.3.0", "Sheets & <tables>").commit("skills");
    dev.git({"remote", "add", "origin", "https://github.com/team/" + name + ".git"});
    return dev;
  }

  Sandbox sb;
};

TEST_F(PublishTest, FirstPublishCopiesTheSkillsWritesTheManifestAndPushes) {
  const std::string bare = market("market");
  const std::string url = "file://" + bare;
  GitRepo dev = devRepo();
  // The link is made after the commit and stays uncommitted, yet the publish reports it: skills
  // are taken from the working directory, not from the last commit.
  fs::create_symlink("/etc", dev.dir() + "/pdf/escape");  // never published

  RunResult r = publish({url, "--dir", dev.dir()});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // The warning about the skipped link belongs to stdout, so a successful run leaves stderr empty.
  EXPECT_EQ(r.err, "");
  // Comparing the whole output also fixes the order of the steps: clone, copy, detection of
  // sources, manifest, commit, push. Only the clone's random name has to be masked first.
  EXPECT_EQ(stable(r.out), "Publishing skills to: " + url +
                               "\n"
                               "Found 2 skill(s) to publish\n"
                               "Cloning repository...\n"
                               "Copying skill files...\n"
                               "  ⚠ pdf: link escape skipped (it leaves the skill)\n"
                               "  Copied: pdf\n"
                               "  Copied: xlsx\n"
                               "Auto-detected source for pdf: https://github.com/team/dev.git\n"
                               "Auto-detected ref for pdf: main\n"
                               "Auto-detected source for xlsx: https://github.com/team/dev.git\n"
                               "Auto-detected ref for xlsx: main\n"
                               "Updated: " +
                               sb.tmp +
                               "/skills-publish-X/.skills-market/marketplace.json\n"
                               "\n"
                               "Committing changes...\n"
                               "Pushing to remote...\n"
                               "  Pushing to branch: main\n"
                               "\n"
                               "✓ Successfully published 2 skill(s)\n");

  EXPECT_EQ(manifest(bare), R"({
  "name": "market",
  "owner": {
    "name": "Test Author",
    "email": "author@example.com"
  },
  "description": "Skills collection",
  "version": "1.0.1",
  "plugins": [
    {
      "name": "pdf",
      "source": {
        "URL": "https://github.com/team/dev.git",
        "Ref": "main",
        "GitHub": {
          "repo": "",
          "ref": ""
        }
      },
      "skills": [
        "pdf"
      ],
      "description": "Reads PDFs"
    },
    {
      "name": "xlsx",
      "source": {
        "URL": "https://github.com/team/dev.git",
        "Ref": "main",
        "GitHub": {
          "repo": "",
          "ref": ""
        }
      },
      "skills": [
        "xlsx"
      ],
      "description": "Sheets \u0026 \u003ctables\u003e"
    }
  ]
})");
  EXPECT_EQ(git(bare, {"log", "-1", "--format=%s", "main"}), "Update skills: added 2 skill(s)\n");
  // The extra file proves that the skill's whole directory is copied, not just its SKILL.md.
  EXPECT_EQ(git(bare, {"show", "main:pdf/notes.md"}), "notes");
  EXPECT_TRUE(sb.tempLeftovers().empty());
}

TEST_F(PublishTest, RepublishKeepsOtherPluginsInPlaceAndRaisesTheVersion) {
  // The three plugins use three spellings of a source: a plain string, an object with url and ref,
  // and an object with github. pdf stands in the middle, so an implementation that removed and
  // appended it would be noticed. Version 1.2.9 must become 1.2.10, which shows that the patch
  // level is raised as a number, without a carry into 1.3.0.
  const std::string bare = market("market", [](GitRepo& seed) {
    seed.write(".skills-market/marketplace.json", R"({
      "name": "old-name", "owner": {"name": "Old Owner", "email": "old@example.com"},
      "description": "old", "version": "1.2.9", "extra": true,
      "plugins": [
        {"name": "other", "source": "./plugins/other", "skills": ["plugins/other"],
         "description": "Other"},
        {"name": "pdf", "source": {"url": "https://old.example.com/pdf.git", "ref": "v0"},
         "skills": ["old"], "description": "Old pdf", "category": "x"},
        {"name": "gh", "source": {"github": {"repo": "team/gh", "ref": "stable"}},
         "description": "GH"}
      ]})");
    seed.write("pdf/stale.md", "only in the marketplace");
  });
  const std::string url = "file://" + bare;
  GitRepo dev = sb.repo("dev");
  dev.skill("pdf", "pdf", "1.0.0", "Reads PDFs").write("pdf/notes.md", "notes").commit();
  dev.git({"remote", "add", "origin", "https://github.com/team/dev.git"});
  // Without a configured identity the owner comes from the manifest; git commits with these.
  writeText(sb.home + "/.gitconfig", "[protocol \"file\"]\n\tallow = always\n");
  // The loop sets four variables, a name and an address each for author and committer, since a git
  // commit needs both identities. "Env Author" must not turn up in the manifest, where the old
  // owner is expected.
  for (const std::string who : {"AUTHOR", "COMMITTER"}) {
    sb.setEnv("GIT_" + who + "_NAME", "Env Author");
    sb.setEnv("GIT_" + who + "_EMAIL", "env@example.com");
  }

  // --dir may name a single skill instead of a directory of skills.
  const std::string pdfDir = dev.dir() + "/pdf";
  RunResult first = publish({url, "--dir", pdfDir});
  ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
  // Entries that are not being published keep their place and content but are rewritten in the one
  // source layout. The unknown keys "extra" and "category" are dropped, and gh, which had no
  // skills key, gets null. The marketplace's name and description are replaced, while the owner is
  // kept.
  const std::string expected = R"({
  "name": "market",
  "owner": {
    "name": "Old Owner",
    "email": "old@example.com"
  },
  "description": "Skills collection",
  "version": "1.2.10",
  "plugins": [
    {
      "name": "other",
      "source": {
        "URL": "./plugins/other",
        "Ref": "",
        "GitHub": {
          "repo": "",
          "ref": ""
        }
      },
      "skills": [
        "plugins/other"
      ],
      "description": "Other"
    },
    {
      "name": "pdf",
      "source": {
        "URL": "https://github.com/team/dev.git",
        "Ref": "main",
        "GitHub": {
          "repo": "",
          "ref": ""
        }
      },
      "skills": [
        "pdf"
      ],
      "description": "Reads PDFs"
    },
    {
      "name": "gh",
      "source": {
        "URL": "",
        "Ref": "",
        "GitHub": {
          "repo": "team/gh",
          "ref": "stable"
        }
      },
      "skills": null,
      "description": "GH"
    }
  ]
})";
  EXPECT_EQ(manifest(bare), expected);

  // Publishing what the marketplace already holds makes no release: no commit, the same version.
  // A file deleted locally stays in the marketplace, as does one that only the marketplace has, so
  // deleting one changes nothing there.
  dev.remove("pdf/notes.md").commit();
  // The run still succeeds and still reaches the push. The manifest must equal `expected` to the
  // byte: a version raised here would itself be a change and would create a commit.
  RunResult second = publish({url, "--dir", pdfDir});
  ASSERT_EQ(second.exitCode, 0) << second.out << second.err;
  EXPECT_TRUE(
      has(second.out, "\nCommitting changes...\nNo changes to commit\nPushing to remote...\n"))
      << second.out;
  EXPECT_EQ(manifest(bare), expected);
  // The log lists the newest commit first. One update above the seed means that the second run
  // added none.
  EXPECT_EQ(git(bare, {"log", "--format=%s", "main"}), "Update skills: added 1 skill(s)\nseed\n");
  EXPECT_EQ(git(bare, {"show", "main:pdf/notes.md"}), "notes");
  EXPECT_EQ(git(bare, {"show", "main:pdf/stale.md"}), "only in the marketplace");

  // A changed file is a release: the version rises by one patch level.
  dev.write("pdf/more.md", "more").commit();
  RunResult third = publish({url, "--dir", pdfDir});
  ASSERT_EQ(third.exitCode, 0) << third.out << third.err;
  std::string raised = expected;
  // Both version strings are handled by one replacement of six characters: "1.2.10" is cut out and
  // "1.2.11" put in its place. The rest of the manifest has to stay identical.
  raised.replace(raised.find("1.2.10"), 6, "1.2.11");
  EXPECT_EQ(manifest(bare), raised);
  // The count in the subject is of skills published, not of new ones, so replacing pdf gives the
  // same subject again.
  EXPECT_EQ(git(bare, {"log", "--format=%s", "main"}),
            "Update skills: added 1 skill(s)\nUpdate skills: added 1 skill(s)\nseed\n");
}

// beta is created without a version while alpha is valid. One bad skill stops the whole run, and
// the expected output ends before any "Cloning repository..." line, so alpha is not published
// alone.
TEST_F(PublishTest, ASkillThatDoesNotValidateStopsThePublishBeforeTheClone) {
  const std::string bare = market("market");
  const std::string before = tip(bare, "main");
  GitRepo dev = sb.repo("dev");
  dev.skill("alpha", "alpha", "1.0.0").skill("beta", "beta").commit();
  RunResult r = publish({"file://" + bare, "--dir", dev.dir()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "Publishing skills to: file://" + bare +
                       "\nFound 2 skill(s) to publish\nValidation errors:\n  - version is "
                       "required\n");
  EXPECT_EQ(r.err, "Error: skill beta: validation failed\n");
  EXPECT_EQ(tip(bare, "main"), before);
  EXPECT_TRUE(sb.tempLeftovers().empty()) << "nothing was cloned";
}

// Replacing an unreadable manifest would push a marketplace without its other plugins.
TEST_F(PublishTest, ManifestThatCannotBeReadStopsBeforeAnythingIsPushed) {
  // Three ways for the manifest to be unusable: text that is not JSON, JSON in which plugins has
  // the wrong type, and a directory in the manifest's place (writing marketplace.json/keep makes
  // it one). The first two must be reported as parse errors and the last as a read error.
  const struct {
    const char* name;
    std::function<void(GitRepo&)> prepare;
    const char* error;
  } cases[] = {
      {"not-json", [](GitRepo& s) { s.write(".skills-market/marketplace.json", "{ not json"); },
       "Error: failed to parse marketplace.json: "},
      {"wrong-type",
       [](GitRepo& s) { s.write(".skills-market/marketplace.json", R"({"plugins": "pdf"})"); },
       "Error: failed to parse marketplace.json: "},
      {"directory", [](GitRepo& s) { s.write(".skills-market/marketplace.json/keep", ""); },
       "Error: failed to read marketplace.json: "},
  };
  GitRepo dev = devRepo();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bare = market(c.name, c.prepare);
    const std::string before = tip(bare, "main");
    RunResult r = publish({"file://" + bare, "--dir", dev.dir()});
    EXPECT_EQ(r.exitCode, 1);
    // Only the beginning is compared, because the detail after the colon depends on the parser or
    // the system.
    EXPECT_TRUE(r.err.starts_with(c.error)) << r.err;
    // The unchanged tip alone could also come from a push that failed. The missing "Pushing" line
    // shows that no push was tried.
    EXPECT_FALSE(has(r.out, "Pushing")) << r.out;
    EXPECT_EQ(tip(bare, "main"), before);
  }
  EXPECT_TRUE(sb.tempLeftovers().empty());
}

TEST_F(PublishTest, NothingToCommitStillPushes) {
  // Everything the publish writes is ignored by the marketplace, so the commit finds nothing.
  const std::string bare = market("market", [](GitRepo& seed) { seed.write(".gitignore", "*\n"); });
  const std::string before = tip(bare, "main");
  RunResult r = publish({"file://" + bare, "--dir", devRepo().dir() + "/pdf"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // The closing line counts the skills handed over, so it says 1 although no commit was made.
  EXPECT_TRUE(
      r.out.ends_with("\nCommitting changes...\nNo changes to commit\nPushing to remote...\n"
                      "  Pushing to branch: main\n\n✓ Successfully published 1 skill(s)\n"))
      << r.out;
  EXPECT_EQ(tip(bare, "main"), before);
}

TEST_F(PublishTest, DefaultBranchMasterIsPushedToMaster) {
  GitRepo dev = devRepo();
  // The branch must follow the remote's default both when it has commits and when it has none,
  // where there is no existing branch to read the name from.
  for (bool seeded : {false, true}) {
    SCOPED_TRACE(seeded ? "with history" : "empty");
    const std::string name = seeded ? "seeded" : "empty";
    // Naming std::function in one arm gives the conditional a type the lambda can convert to. Its
    // empty value makes market() skip the seed commit.
    const std::string bare = market(name,
                                    seeded ? [](GitRepo& s) { s.write("README.md", "market"); }
                                           : std::function<void(GitRepo&)>{},
                                    "master");
    RunResult r = publish({"file://" + bare, "--dir", dev.dir()});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "Pushing to remote...\n  Pushing to branch: master\n\n✓ Successfully"))
        << r.out;
    // This lists every ref of the remote, so a stray refs/heads/main pushed beside master would
    // fail the test.
    EXPECT_EQ(git(bare, {"for-each-ref", "--format=%(refname)"}), "refs/heads/master\n");
    EXPECT_TRUE(has(manifest(bare, "master"), "\"version\": \"1.0.1\""));
  }
}

TEST_F(PublishTest, RefusedPushCarriesGitsReport) {
  GitRepo dev = devRepo();
  // The plain address gets one push attempt, the Gerrit one two, and the error text says which of
  // these happened. Each expected error stops at the opening quote, since the address that follows
  // differs from case to case.
  const struct {
    const char* name;
    bool gerrit;
    const char* out;
    const char* error;
  } cases[] = {
      {"plain", false, "Pushing to remote...\n  Pushing to branch: main\n",
       "Error: failed to git push: exit status 1: error: failed to push some refs to '"},
      {"review", true,
       "Pushing to remote...\n  (Gerrit detected, trying refs/for/main)\n"
       "  refs/for/main failed, trying direct branch push...\n",
       "Error: failed to git push (both methods): exit status 1: error: failed to push some "
       "refs to '"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bare = market(c.name, [](GitRepo& s) { s.write("README.md", "market"); });
    // The hook refuses whatever ref is pushed, so in the Gerrit case both the review ref and the
    // direct branch fail.
    hook(bare, "echo 'policy: nothing is accepted here' >&2\nexit 1\n");
    std::string url = "file://" + bare;
    if (c.gerrit) {
      // The publish sees an ssh address with a Gerrit host and port, while serveAs lets the local
      // bare repository answer for it. No server is contacted.
      url = std::string("ssh://gerrit.example.com:29418/team/") + c.name;
      sb.serveAs(url, "file://" + bare);
    }
    const std::string before = tip(bare, "main");
    RunResult r = publish({url, "--dir", dev.dir()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.ends_with(c.out)) << r.out;
    EXPECT_TRUE(r.err.starts_with(c.error)) << r.err;
    // Two voices must reach the user: the server's own words, which the hook wrote to stderr, and
    // git's verdict on the ref, checked next.
    EXPECT_TRUE(has(r.err, "policy: nothing is accepted here")) << r.err;
    EXPECT_TRUE(has(r.err, "pre-receive hook declined")) << r.err;
    EXPECT_EQ(tip(bare, "main"), before);
  }
  EXPECT_TRUE(sb.tempLeftovers().empty());
}

TEST_F(PublishTest, GerritGetsTheReviewRefFirst) {
  GitRepo dev = devRepo();
  // The cases cover a review ref that is accepted, one that is refused so that the direct push has
  // to succeed, and a remote with both main and master, where master is chosen. The bare
  // repository is no Gerrit server, so it simply stores refs/for/main as a ref, which lets the
  // test read what landed there.
  const struct {
    const char* name;
    bool rejectReviews;
    bool withMaster;
    const char* out;
    const char* landsOn;
  } cases[] = {
      {"reviewed", false, false,
       "  (Gerrit detected, trying refs/for/main)\n\n✓ Successfully published 2 skill(s)\n",
       "refs/for/main"},
      {"direct", true, false,
       "  (Gerrit detected, trying refs/for/main)\n"
       "  refs/for/main failed, trying direct branch push...\n"
       "  Direct push succeeded\n\n✓ Successfully published 2 skill(s)\n",
       "refs/heads/main"},
      {"both-branches", false, true,
       "  (Gerrit detected, trying refs/for/master)\n\n✓ Successfully published 2 skill(s)\n",
       "refs/for/master"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bare = market(c.name, [](GitRepo& s) { s.write("README.md", "market"); });
    // master is created at main's commit, so this needs the seed that market() has already pushed.
    if (c.withMaster) git(bare, {"branch", "master", "main"});
    if (c.rejectReviews) {
      // The hook reads one line per pushed ref. refs/for/main matches the pattern and ends the
      // script with 1; refs/heads/main matches nothing, the loop runs out and the script returns
      // 0.
      hook(bare,
           "while read old new ref; do\n"
           "  case \"$ref\" in refs/for/*) echo 'no review here' >&2; exit 1;; esac\n"
           "done\n");
    }
    const std::string url = std::string("ssh://gerrit.example.com:29418/team/") + c.name;
    sb.serveAs(url, "file://" + bare);
    const std::string seed = tip(bare, "main");

    RunResult r = publish({url, "--dir", dev.dir()});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(r.out.ends_with(std::string("Pushing to remote...\n") + c.out)) << r.out;
    // tip() gives "" for a missing ref, which also differs from the seed. Reading the manifest
    // from the same ref in the next check is what shows that the publish landed there.
    EXPECT_NE(tip(bare, c.landsOn), seed);
    EXPECT_TRUE(has(manifest(bare, c.landsOn), "\"name\": \"" + std::string(c.name) + "\""));
  }
}

// Installing resolves an entry against the repository its source names, so the recorded path
// must lead to the skill there.
TEST_F(PublishTest, SourceAndRefPerSkill) {
  GitRepo dev = devRepo();  // origin https://github.com/team/dev.git

  // Here the skill lies one level down in its repository. It is copied to pdf/ in the marketplace,
  // but the entry must record skills/pdf, the path inside the source repository.
  GitRepo nested = sb.repo("nested");
  nested.skill("skills/pdf", "pdf", "1.0.0").commit();
  nested.git({"remote", "add", "origin", "git@github.com:team/nested.git"});

  // The repository itself is the skill, with SKILL.md at its root, and it is on a branch other
  // than main so that the detected ref can be told apart from the marketplace's.
  GitRepo root = sb.repo("pdf");
  root.skill("", "pdf", "1.0.0").commit().branch("topic");
  root.git({"remote", "add", "origin", "https://github.com/team/pdf.git"});

  GitRepo local = sb.repo("local");
  local.skill("pdf", "pdf", "1.0.0").commit();
  local.git({"remote", "add", "origin", "/srv/git/local"});

  const std::string plain = sb.work + "/plain";
  // This directory belongs to no git repository, so there is neither an origin nor a branch to
  // detect.
  fs::create_directories(plain + "/pdf");
  writeText(plain + "/pdf/SKILL.md", "---\nname: pdf\nversion: 1\ndescription: d\n---\n");

  const std::string kMarket = "MARKET";  // stands for the marketplace's own address
  // Each case gives the flags, the lines expected about detection, and the source and path to be
  // recorded. The two can differ: for repo-root the messages name the skill's own origin and the
  // ref topic, yet the entry points at the marketplace and its branch master, because no path
  // "pdf" exists in a repository whose root is the skill.
  const struct {
    const char* name;
    Args args;
    const char* branch;  // of the marketplace
    std::string messages;
    formats::PluginSource source;
    std::string skillPath;
  } cases[] = {
      {"flags",
       {"--dir", dev.dir() + "/pdf", "--source", "https://x.example.com/y.git", "--ref", "v1"},
       "main",
       "",
       {.URL = "https://x.example.com/y.git", .Ref = "v1"},
       "pdf"},
      {"source-flag",
       {"--dir", dev.dir() + "/pdf", "--source", "https://x.example.com/y.git"},
       "main",
       "Auto-detected ref for pdf: main\n",
       {.URL = "https://x.example.com/y.git", .Ref = "main"},
       "pdf"},
      {"no-git",
       {"--dir", plain},
       "main",
       "Warning: Could not auto-detect git info for pdf, using fallback\n",
       {.URL = kMarket, .Ref = "main"},
       "pdf"},
      {"nested",
       {"--dir", nested.dir() + "/skills"},
       "main",
       "Auto-detected source for pdf: git@github.com:team/nested.git\n"
       "Auto-detected ref for pdf: main\n",
       {.URL = "git@github.com:team/nested.git", .Ref = "main"},
       "skills/pdf"},
      {"repo-root",
       {"--dir", root.dir()},
       "master",
       "Auto-detected source for pdf: https://github.com/team/pdf.git\n"
       "Auto-detected ref for pdf: topic\n",
       {.URL = kMarket, .Ref = "master"},
       "pdf"},
      {"local-origin",
       {"--dir", local.dir()},
       "main",
       "Auto-detected source for pdf: /srv/git/local\nAuto-detected ref for pdf: main\n",
       {.URL = "/srv/git/local", .Ref = "main"},
       "pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bare = market(c.name, {}, c.branch);
    const std::string url = "file://" + bare;
    Args args{url};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = publish(args);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // The messages are held between the copy line and the "Updated: " line, so an empty string
    // asserts that nothing about detection was printed, as when both flags are given.
    EXPECT_TRUE(has(r.out, "  Copied: pdf\n" + c.messages + "Updated: ")) << r.out;

    formats::PluginSource want = c.source;
    // The real address exists only once market() has run inside the loop, so the table carries a
    // marker that is swapped here.
    if (want.URL == kMarket) want.URL = url;
    formats::Plugin plugin = onlyPlugin(bare, c.branch);
    EXPECT_EQ(plugin.name, "pdf");
    EXPECT_EQ(plugin.source, want);
    EXPECT_EQ(plugin.skills, std::vector<std::string>{c.skillPath});
    // Files, also for a skill that is a whole checkout (its .git stays behind).
    EXPECT_EQ(
        git(bare, {"ls-tree", "-r", "--format=%(objecttype) %(path)", c.branch, "pdf/SKILL.md"}),
        "blob pdf/SKILL.md\n");
  }
}

TEST_F(PublishTest, DotAndDotDotNameTheSkillAfterTheDirectory) {
  GitRepo dev = devRepo();
  // The directory only serves as a place to run from. It is empty, so git would not commit it.
  fs::create_directories(dev.dir() + "/pdf/sub");
  // "." from pdf and ".." from pdf/sub both lead to the same skill directory. The name has to come
  // from the resolved path, or the skill would be called "." or "..".
  for (const auto& [dir, cwd] :
       {std::pair<std::string, std::string>{".", dev.dir() + "/pdf"},
        std::pair<std::string, std::string>{"..", dev.dir() + "/pdf/sub"}}) {
    SCOPED_TRACE(dir);
    const std::string bare = market(dir == "." ? "dot" : "dotdot");
    RunResult r = publish({"file://" + bare, "--dir", dir}, cwd);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "Found 1 skill(s) to publish\n")) << r.out;
    EXPECT_TRUE(has(r.out, "  Copied: pdf\n")) << r.out;
    // Exactly two entries at the top: a skill copied under the name "." would have spilled its
    // files, such as SKILL.md, into the root of the marketplace.
    EXPECT_EQ(git(bare, {"ls-tree", "--name-only", "main"}), ".skills-market\npdf\n");
    formats::Plugin plugin = onlyPlugin(bare);
    EXPECT_EQ(plugin.name, "pdf");
    EXPECT_EQ(plugin.skills, std::vector<std::string>{"pdf"});
  }
}

TEST_F(PublishTest, EndsEarlyWithoutSkillsOrWithoutTheMarketplace) {
  fs::create_directories(sb.work + "/empty");
  const std::string missing = sb.work + "/missing";
  // No repository is created at this address. The first two runs end before they need it, which
  // shows that the local checks come ahead of the clone.
  const std::string url = "file://" + sb.remotes + "/none.git";

  RunResult noDir = publish({url, "--dir", missing});
  EXPECT_EQ(noDir.exitCode, 1);
  EXPECT_EQ(noDir.err, "Error: development directory does not exist: " + missing + "\n");

  RunResult none = publish({url}, sb.work + "/empty");
  // Finding no skills is not an error, unlike a directory that does not exist.
  EXPECT_EQ(none.exitCode, 0) << none.err;
  EXPECT_EQ(none.out, "Publishing skills to: " + url + "\nNo skills found to publish\n");

  RunResult noClone = publish({url, "--dir", devRepo().dir()});
  EXPECT_EQ(noClone.exitCode, 1);
  EXPECT_TRUE(noClone.out.ends_with("Found 2 skill(s) to publish\nCloning repository...\n"))
      << noClone.out;
  // 128 is git's exit status for fatal errors. Of git's report one line is carried into the
  // message.
  EXPECT_EQ(noClone.err,
            "Error: failed to clone repository: exit status 128: fatal: Could not read from "
            "remote repository.\n");
  EXPECT_TRUE(sb.tempLeftovers().empty());
}

// The marketplace is someone else's repository: a link it commits must not carry our writes out.
TEST_F(PublishTest, WritesStayInsideTheClone) {
  const std::string outside = sb.work + "/outside";
  fs::create_directories(outside);
  GitRepo dev = devRepo();
  // The first two cases commit a symbolic link where the publish wants to write; git stores the
  // link itself, so the clone recreates it. The third leaves by way of the flag: from
  // tmp/skills-publish-X, the path ../../work/outside climbs to the sandbox root and down to
  // work/outside, which is the resolved path the error shows.
  const struct {
    const char* name;
    std::function<void(GitRepo&)> prepare;
    Args extra;
    std::string error;
  } cases[] = {
      {"skill-link",
       [&](GitRepo& s) { fs::create_symlink(outside, s.dir() + "/pdf"); },
       {},
       "Error: failed to copy skill pdf: " + sb.tmp +
           "/skills-publish-X/pdf does not lie inside the repository\n"},
      {"market-link",
       [&](GitRepo& s) { fs::create_symlink(outside, s.dir() + "/.skills-market"); },
       {},
       "Error: failed to create marketplace directory: " + sb.tmp +
           "/skills-publish-X/.skills-market does not lie inside the repository\n"},
      {"market-flag",
       [](GitRepo& s) { s.write("README.md", "market"); },
       {"--marketplace-dir", "../../work/outside"},
       "Error: failed to create marketplace directory: " + sb.root +
           "/work/outside does not lie inside the repository\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bare = market(c.name, c.prepare);
    Args args{"file://" + bare, "--dir", dev.dir()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    RunResult r = publish(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(stable(r.err), c.error);
    // The failure alone would not prove much, since files could have been written through the link
    // before it was reported.
    EXPECT_TRUE(fs::is_empty(outside));
  }
}

TEST_F(PublishTest, ManifestIsWrittenOnlyWhereMarketplaceDirSays) {
  const std::string bare = market("market", [](GitRepo& seed) {
    seed.write(".claude-plugin/marketplace.json",
               R"({"name": "m", "version": "3.0.0", "plugins": [{"name": "other"}]})");
  });
  const std::string url = "file://" + bare;
  GitRepo dev = devRepo();
  const std::string original = manifest(bare, "main", ".claude-plugin/marketplace.json");

  // Without the flag the publish starts a new manifest in .skills-market. It takes neither the
  // plugin "other" nor version 3.0.0 from .claude-plugin, hence one plugin and 1.0.1.
  ASSERT_EQ(publish({url, "--dir", dev.dir() + "/pdf"}).exitCode, 0);
  EXPECT_EQ(manifest(bare, "main", ".claude-plugin/marketplace.json"), original);
  EXPECT_EQ(onlyPlugin(bare).name, "pdf");
  EXPECT_TRUE(has(manifest(bare), "\"version\": \"1.0.1\""));

  // With the flag the existing manifest is the one continued: 3.0.0 rises to 3.0.1 and pdf is
  // appended behind "other". The skill's files are already in place from the first run, so only
  // the manifest changes.
  ASSERT_EQ(
      publish({url, "--dir", dev.dir() + "/pdf", "--marketplace-dir", ".claude-plugin"}).exitCode,
      0);
  auto updated =
      formats::decodeMarketplaceConfig(manifest(bare, "main", ".claude-plugin/marketplace.json"));
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->version, "3.0.1");
  ASSERT_TRUE(updated->plugins);
  // The size has to be asserted, not just expected, because the lines below index into the list.
  ASSERT_EQ(updated->plugins->size(), 2u);
  EXPECT_EQ((*updated->plugins)[0].name, "other");
  EXPECT_EQ((*updated->plugins)[1].name, "pdf");
}

// The manifest cache would hide a skill published a moment ago for an hour.
TEST_F(PublishTest, InstallRightAfterPublishSeesTheNewSkill) {
  const std::string bare = market("market");
  const std::string url = "file://" + bare;
  ASSERT_EQ(publish({url, "--dir", devRepo().dir()}).exitCode, 0);
  ASSERT_EQ(sb.oz({"market", "add", url}).exitCode, 0);
  // This search is what loads the manifest without docx into the cache. Without it the last search
  // would read a fresh manifest anyway and the test would prove nothing.
  RunResult before = sb.oz({"search", "docx"});
  ASSERT_EQ(before.exitCode, 0) << before.err;
  // The check looks for the description, since the word docx could appear in the output merely as
  // the search term.
  EXPECT_FALSE(has(before.out, "Word files")) << before.out;

  GitRepo more = sb.repo("more");
  more.skill("docx", "docx", "2.0.0", "Word files").commit("docx");
  more.git({"remote", "add", "origin", "https://github.com/team/more.git"});
  ASSERT_EQ(publish({url, "--dir", more.dir()}).exitCode, 0);

  // No `market update` runs in between, so the second publish itself must have made the cached
  // manifest give way.
  RunResult after = sb.oz({"search", "docx"});
  ASSERT_EQ(after.exitCode, 0) << after.err;
  EXPECT_TRUE(has(after.out, "Word files")) << after.out;
}

}  // namespace
}  // namespace oz::test
