/*
 * Checks which skills of a marketplace plugin are usable, given its manifest entry and a checkout
 * on disk. A plugin either lists its skills, and each entry is then reported as found or missing,
 * or lists none, and skills are discovered in its directory. The two routes give the same kind of
 * result, which findPluginSkill searches by install name. Much of the setup uses links and ".."
 * paths to show that nothing outside the checkout is accepted on either route.
 */
#include "marketplace/plugin_skills.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/sandbox.h"

namespace oz::marketplace {
namespace {

namespace fs = std::filesystem;

// A checkout laid out by hand: listing needs files, not history.
class PluginSkillsTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(clone); }
  void skill(const std::string& dir, const std::string& version = "1.0.0") {
    // An empty dir puts the file at the top of the checkout, which makes the repository itself a
    // skill.
    put(dir + "/SKILL.md", "---\nname: x\nversion: " + version + "\n---\n");
  }
  void put(const std::string& relative, const std::string& content) {
    fs::create_directories(fs::path(clone + "/" + relative).parent_path());
    test::writeText(clone + "/" + relative, content);
  }
  void link(const std::string& target, const std::string& relative) {
    fs::create_directories(fs::path(clone + "/" + relative).parent_path());
    // The target is stored as given, so a relative one is resolved from the directory that holds
    // the link.
    fs::create_symlink(target, clone + "/" + relative);
  }
  PluginSkills list(std::optional<std::vector<std::string>> skills, const std::string& path,
                    const std::string& name = "plugin-name") {
    formats::Plugin plugin{
        .name = name, .source = {}, .skills = std::move(skills), .description = ""};
    // The plugin's own source stays empty: its directory is passed separately, as a location that
    // is already resolved.
    return listPluginSkills(plugin, {.path = path}, clone);
  }
  // "entry -> path as name" for each usable skill, "entry: missing" for the others.
  static std::vector<std::string> shown(const PluginSkills& skills) {
    // Keeps the order of the result, so comparisons with the returned list check the order too.
    std::vector<std::string> out;
    for (const PluginSkill& s : skills.skills) {
      out.push_back(s.found ? s.entry + " -> " + s.pathInRepo + " as " + s.installName
                            : s.entry + ": missing");
    }
    return out;
  }
  test::Sandbox sb;
  // Built from sb, which therefore has to be declared before it: members are initialized in the
  // order of their declaration.
  std::string clone = sb.path("clone");
  // A sibling of the checkout, so that "../outside" written in a manifest would lead to it.
  std::string outside = sb.path("outside");
};

TEST_F(PluginSkillsTest, ListedEntriesAreTriedAtTheRootThenUnderThePluginDirectory) {
  skill("skills/pdf");
  skill("plugins/doc/skills/docx");
  skill("plugins/doc/skills/pdf");  // the root wins: it is tried first
  skill("plugins/doc/direct");
  // The entries cover a trailing slash, a leading slash that still means the root of the checkout,
  // two that exist only below plugins/doc, and one found nowhere. A missing entry stays in the
  // result instead of being dropped.
  const PluginSkills got = list(
      std::vector<std::string>{"skills/pdf/", "skills/docx", "direct", "/skills/pdf", "nowhere"},
      "./plugins/doc");
  EXPECT_TRUE(got.listed);
  EXPECT_EQ(shown(got), (std::vector<std::string>{
                            "skills/pdf/ -> skills/pdf as pdf",
                            "skills/docx -> plugins/doc/skills/docx as docx",
                            "direct -> plugins/doc/direct as direct",
                            "/skills/pdf -> skills/pdf as pdf",
                            "nowhere: missing",
                        }));
  // Without a plugin directory there is nothing to retry under.
  EXPECT_EQ(shown(list(std::vector<std::string>{"direct"}, "")),
            std::vector<std::string>{"direct: missing"});
  // An explicit empty list is a list: nothing is discovered.
  const PluginSkills empty = list(std::vector<std::string>{}, "./plugins/doc");
  // Tells an empty list apart from an absent one, for which discovery would have found the skills
  // below plugins/doc.
  EXPECT_TRUE(empty.listed);
  EXPECT_TRUE(empty.skills.empty());
}

TEST_F(PluginSkillsTest, EntriesThatLeaveTheCloneOrNameNoDirectoryAreNotUsable) {
  fs::create_directories(outside + "/secret");
  test::writeText(outside + "/secret/SKILL.md", "---\nname: s\n---\n");
  skill("real");
  link(outside + "/secret", "escape");         // the skill directory itself leads out
  link(outside, "hop");                        // a link on the way
  link("real", "alias");                       // a link that stays inside is fine
  put(".git/HEAD", "ref: refs/heads/main\n");  // the clone's own metadata is no skill
  // Needed for an entry that leaves the checkout and comes back: "../", this name and "/real"
  // reduce to "real" and are accepted.
  const std::string cloneName = fs::path(clone).filename();
  const PluginSkills got =
      list(std::vector<std::string>{"escape", "hop/secret", "../outside/secret",
                                    "../" + cloneName + "/real", "alias", ".", "..", "real/..", "/",
                                    "", "real/.", ".git", "real/../.git/"},
           "");
  // What counts is where an entry ends up. "hop/secret" fails because of a link on its way,
  // "real/.." because it is the checkout itself, and "real/../.git/" because it reduces to .git.
  // "real/." is refused although real is a skill, as its last element names no directory. The
  // alias keeps its own name instead of the name of its target.
  EXPECT_EQ(shown(got), (std::vector<std::string>{
                            "escape: missing",
                            "hop/secret: missing",
                            "../outside/secret: missing",
                            "../" + cloneName + "/real -> real as real",
                            "alias -> alias as alias",
                            ".: missing",
                            "..: missing",
                            "real/..: missing",
                            "/: missing",
                            ": missing",
                            "real/.: missing",
                            ".git: missing",
                            "real/../.git/: missing",
                        }));
}

TEST_F(PluginSkillsTest, DiscoveryTakesSkillsBelowThePluginElseThePluginItself) {
  skill("plugins/pdf/skills/zeta");
  skill("plugins/pdf/skills/Alpha");
  // A SKILL.md without front matter makes no skill, so this directory is missing from the expected
  // list.
  put("plugins/pdf/skills/broken/SKILL.md", "no front matter\n");
  skill("plugins/pdf");  // not used: skills/ holds skills
  skill("plugins/single");
  skill("plugins/single/sub");  // only skills/ is looked into
  put("plugins/empty/README.md", "");

  // zeta was created first but Alpha is listed first, so the order does not depend on creation.
  // For discovered skills the entry is the path itself.
  EXPECT_EQ(
      shown(list(std::nullopt, "./plugins/pdf")),
      (std::vector<std::string>{"plugins/pdf/skills/Alpha -> plugins/pdf/skills/Alpha as Alpha",
                                "plugins/pdf/skills/zeta -> plugins/pdf/skills/zeta as zeta"}));
  EXPECT_EQ(shown(list(std::nullopt, "plugins/single/")),
            std::vector<std::string>{"plugins/single -> plugins/single as single"});
  // A plugin directory without skills and one that does not exist give the same empty result, not
  // an error.
  EXPECT_TRUE(list(std::nullopt, "plugins/empty").skills.empty());
  EXPECT_TRUE(list(std::nullopt, "plugins/none").skills.empty());
  EXPECT_FALSE(list(std::nullopt, "plugins/empty").listed);
}

TEST_F(PluginSkillsTest, ARepositoryThatIsOneSkillIsNamedAfterThePlugin) {
  skill("");
  // The path "." offers no name to install under, so the plugin's name takes its place.
  EXPECT_EQ(shown(list(std::nullopt, "")), std::vector<std::string>{". -> . as plugin-name"});
  EXPECT_EQ(shown(list(std::nullopt, "./")), std::vector<std::string>{". -> . as plugin-name"});
  // A plugin name is someone else's text: it is reported as it is, for install to refuse (it
  // must not become a path out of the download directory).
  for (const std::string name : {"../x", "a/b", "..", ""}) {
    EXPECT_EQ(shown(list(std::nullopt, "", name)), std::vector<std::string>{". -> . as " + name});
  }
}

TEST_F(PluginSkillsTest, DiscoveryReadsNothingOutsideTheClone) {
  fs::create_directories(outside + "/skills/stolen");
  test::writeText(outside + "/skills/stolen/SKILL.md", "---\nname: s\n---\n");
  // The outside directory would pass as a plugin on both routes, through skills/stolen and through
  // its own SKILL.md, so an empty result can only mean that the link was refused.
  test::writeText(outside + "/SKILL.md", "---\nname: s\n---\n");
  link(outside, "plugins/linked");
  link(outside + "/skills", "plugins/via-skills/skills");
  fs::create_directories(clone + "/plugins/via-file");
  link(outside + "/SKILL.md", "plugins/via-file/SKILL.md");
  fs::create_directories(clone + "/plugins/via-skill-file/skills/one");
  link(outside + "/SKILL.md", "plugins/via-skill-file/skills/one/SKILL.md");

  // The links sit at different depths: the plugin directory, its skills/ directory, its SKILL.md,
  // and the SKILL.md of a single skill. The last two paths use no link and climb out with "..",
  // once after a leading slash.
  for (const std::string path : {"plugins/linked", "plugins/via-skills", "plugins/via-file",
                                 "plugins/via-skill-file", "../outside", "/../outside"}) {
    EXPECT_TRUE(list(std::nullopt, path).skills.empty()) << path;
  }
}

TEST_F(PluginSkillsTest, FindsTheLastUsableSkillOfAnInstallName) {
  skill("a/pdf");
  skill("b/pdf");
  const PluginSkills got =
      list(std::vector<std::string>{"a/pdf", "b/pdf", "c/pdf", "a/pdf/../docx"}, "");
  const PluginSkill* pdf = findPluginSkill(got, "pdf");
  // Fatal, because the next line reads through the pointer.
  ASSERT_NE(pdf, nullptr);
  // a/pdf and b/pdf share an install name and the later one wins. c/pdf comes later still but does
  // not exist, so it cannot hide b/pdf.
  EXPECT_EQ(pdf->pathInRepo, "b/pdf");
  // "a/pdf/../docx" would install as docx, but a/docx does not exist, and missing entries are not
  // returned.
  EXPECT_EQ(findPluginSkill(got, "docx"), nullptr);
  EXPECT_EQ(findPluginSkill(got, "PDF"), nullptr);
}

TEST_F(PluginSkillsTest, SkillDirInCloneKeepsToTheClone) {
  skill("real");
  link(sb.root, "out");
  EXPECT_EQ(skillDirInClone(clone, "real"), clone + "/real");
  EXPECT_EQ(skillDirInClone(clone, "/real/"), clone + "/real");
  // The checkout itself is a valid answer here, although "." is refused as an entry in a plugin's
  // list.
  EXPECT_EQ(skillDirInClone(clone, "."), clone);
  EXPECT_EQ(skillDirInClone(clone, "missing"), std::nullopt);
  EXPECT_EQ(skillDirInClone(clone, "out"), std::nullopt);
  EXPECT_EQ(skillDirInClone(clone, ".."), std::nullopt);
  put(".git/HEAD", "ref: refs/heads/main\n");
  // The directory exists inside the checkout, so this refusal is about .git itself, and a detour
  // through real does not get round it.
  EXPECT_EQ(skillDirInClone(clone, "real/../.git/"), std::nullopt);
}

}  // namespace
}  // namespace oz::marketplace
