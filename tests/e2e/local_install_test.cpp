// oz install with a local directory: a git repository there is cloned like any repository, a
// plain directory is copied as it stands, and both are recorded by their absolute paths so that
// update finds them again from anywhere.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/digest.h"
#include "support/oz_test.h"
#include "support/sandbox.h"

namespace oz::test {
namespace {

namespace fs = std::filesystem;

class LocalInstallTest : public OzTest {};

TEST_F(LocalInstallTest, AGitRepositoryIsClonedAndRecordedByItsAbsolutePath) {
  GitRepo repo = sb.repo("mine");
  repo.skill("pdf", "pdf", "1.0.0").commit();
  repo.write("pdf/uncommitted.md", "not part of any commit");

  for (const auto& at : {std::pair<std::string, std::string>{"./mine", sb.work},
                         {"..", repo.dir() + "/pdf"},
                         {".", repo.dir()}}) {
    SCOPED_TRACE(at.first);
    RunResult r = ok({"install", at.first}, at.second);
    EXPECT_NE(r.out.find("Cloning file://" + repo.dir() + "...\n"), std::string::npos) << r.out;
    const state::Skill pdf = registry().skills.at("pdf");
    EXPECT_EQ(pdf.source, repo.dir());
    EXPECT_EQ(pdf.version, "1.0.0");
    EXPECT_EQ(pdf.commit, repo.head());
    EXPECT_FALSE(exists(target() + "/pdf/uncommitted.md")) << "what is committed, as from a remote";
  }

  repo.skill("pdf", "pdf", "1.1.0").commit();
  EXPECT_EQ(ok({"outdated"}).out, "  pdf: 1.0.0 -> 1.1.0\n");
  ok({"update"});
  EXPECT_EQ(registry().skills.at("pdf").version, "1.1.0");
  EXPECT_EQ(registry().skills.at("pdf").source, repo.dir());
}

TEST_F(LocalInstallTest, APlainDirectoryIsCopiedAsItStandsAndReadAgainByUpdate) {
  const std::string dir = sb.home + "/drafts";
  fs::create_directories(dir + "/skills/alpha");
  fs::create_directories(dir + "/skills/beta");
  writeText(dir + "/skills/alpha/SKILL.md",
            "---\nname: alpha\nversion: 1.0.0\ndescription: a\n---\nAlpha\n");
  writeText(dir + "/skills/beta/SKILL.md", "---\nname: beta\ndescription: b\n---\nBeta\n");
  writeText(dir + "/skills/beta/notes.md", "first");

  ok({"install", "~/drafts"});
  state::Registry reg = registry();
  EXPECT_EQ(reg.skills.at("alpha").source, dir);
  EXPECT_EQ(reg.skills.at("alpha").version, "1.0.0");
  EXPECT_EQ(reg.skills.at("beta").version, "");
  EXPECT_EQ(reg.skills.at("beta").sha, "");
  EXPECT_EQ(readText(target() + "/beta/notes.md"), "first");
  // Without a version, a short form of the content digest names what is installed.
  auto shortDigest = [](const std::string& path) {
    return core::directoryDigest(path)->substr(0, 14);
  };
  const std::string first = shortDigest(target() + "/beta");
  EXPECT_EQ(ok({"outdated", "--exit-code"}).out,
            "  alpha: up to date (1.0.0)\n  beta: up to date (" + first + ")\n");

  // Without a version the content decides; with one, the version does, as for repositories.
  writeText(dir + "/skills/beta/notes.md", "second");
  writeText(dir + "/skills/alpha/SKILL.md",
            "---\nname: alpha\nversion: 1.2.0\ndescription: a\n---\nAlpha\n");
  RunResult r = sb.oz({"outdated", "--exit-code"});
  EXPECT_EQ(r.exitCode, 2);
  const std::string second = shortDigest(dir + "/skills/beta");
  EXPECT_NE(first, second);
  EXPECT_EQ(r.out, "  alpha: 1.0.0 -> 1.2.0\n  beta: " + first + " -> " + second + "\n");
  ok({"update"});
  EXPECT_EQ(readText(target() + "/beta/notes.md"), "second");
  EXPECT_EQ(registry().skills.at("alpha").version, "1.2.0");
  EXPECT_EQ(ok({"outdated", "--exit-code"}).out,
            "  alpha: up to date (1.2.0)\n  beta: up to date (" + second + ")\n");

  fs::remove_all(dir);
  EXPECT_EQ(sb.oz({"outdated"}).out, "  ✗ alpha: no such directory: " + dir +
                                         "\n  ✗ beta: no such directory: " + dir + "\n");
}

TEST_F(LocalInstallTest, APathIsNeverASkillName) {
  fs::create_directories(sb.work + "/a@team/x");
  writeText(sb.work + "/a@team/x/SKILL.md", "---\nname: x\ndescription: d\n---\n");
  ok({"install", "./a@team"}, sb.work);
  EXPECT_EQ(registry().skills.at("x").source, sb.work + "/a@team");

  RunResult r = sb.oz({"install", "./nope"}, sb.work);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error: no such directory: ./nope\n");
  fs::remove_all(target());
  EXPECT_EQ(sb.oz({"install", "../nope", "--target", sb.path("t")}, sb.work).err,
            "Error: no such directory: ../nope\n");
  EXPECT_FALSE(exists(sb.path("t"))) << "nothing is created for a mistyped path";

  const std::string dir = sb.work + "/self";
  fs::create_directories(dir);
  writeText(dir + "/SKILL.md", "---\nname: self\ndescription: d\n---\n");
  EXPECT_EQ(sb.oz({"install", ".", "--target", dir + "/out"}, dir).exitCode, 1);
  EXPECT_FALSE(exists(dir + "/out/self/out")) << "never copied into itself";
}

// The sizes the files claim count, not the disk they take: a sparse file of 1.5 GiB costs nothing
// to make, and is refused before anything is copied.
TEST_F(LocalInstallTest, ASkillLargerThanOneGiBIsRefusedBeforeAnythingIsCopied) {
  const std::string dir = sb.work + "/big";
  fs::create_directories(dir);
  writeText(dir + "/SKILL.md", "---\nname: big\ndescription: d\n---\n");
  writeText(dir + "/data.bin", "");
  fs::resize_file(dir + "/data.bin", std::uintmax_t{3} << 29);
  fails({"install", dir}, "skill big is larger than 1 GiB");
  EXPECT_FALSE(exists(registryFile()));
  EXPECT_TRUE(!exists(target()) || fs::is_empty(target()));
  EXPECT_TRUE(sb.tempLeftovers().empty());
}

}  // namespace
}  // namespace oz::test
