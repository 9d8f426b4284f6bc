#include "formats/skill_md.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/sandbox.h"

namespace oz::formats {
namespace {

namespace fs = std::filesystem;

}  // namespace

void PrintTo(const SkillMeta& m, std::ostream* os) {
  *os << "{name=" << m.name << " version=" << m.version << " description=" << m.description
      << " author=" << m.author << " tags=" << ::testing::PrintToString(m.tags)
      << " homepage=" << m.homepage << " license=" << m.license << " Path=" << m.Path << "}";
}

namespace {

struct MetaCase {
  std::string content;
  SkillMeta want;
};

TEST(SkillMetaTest, ReadsFrontMatterUpToAnyDelimiterLine) {
  const SkillMeta full{"pdf",           "1.0.0",     "Reads PDFs", "Ann",
                       {"docs", "pdf"}, "https://h", "MIT",        ""};
  const std::string body =
      "name: pdf\nversion: 1.0.0\ndescription: Reads PDFs\nauthor: Ann\n"
      "tags: [docs, pdf]\nhomepage: https://h\nlicense: MIT\n";
  const MetaCase cases[] = {
      {"---\n" + body + "---\n# PDF\n\nname: ignored body\n", full},
      {"---\n" + body + "----\nbody", full},
      {"---\n" + body + "--- end of metadata\nbody", full},
      {"---\n" + body + "---", full},
      {"--- front matter\n" + body + "---\n", full},
      {"---\r\nname: pdf\r\nversion: 1.0.0\r\ndescription: Reads PDFs\r\nauthor: Ann\r\n"
       "tags:\r\n  - docs\r\n  - pdf\r\nhomepage: https://h\r\nlicense: MIT\r\n---\r\nbody\r\n",
       full},
      // No closing line: everything after the opening line is front matter.
      {"---\n" + body, full},
      // A block text cannot run past a line starting with "---".
      {"---\ndescription: |\n  first\n---\n  second\n", {.description = "first"}},
      // YAML's own end-of-document marker ends the mapping; what follows is not read.
      {"---\nname: pdf\n...\n# Title\nText: with: colons\n", {.name = "pdf"}},
      {"---\n---\nbody", {}},
      {"---", {}},
      {"---\n", {}},
      {"---\n# only a comment\n\n---\n", {}},
      {"---\nname: ~\n---\n", {}},
  };
  for (const auto& c : cases) {
    auto meta = parseSkillMetaText(c.content);
    ASSERT_TRUE(meta) << c.content << "\n=> " << meta.error().message;
    EXPECT_EQ(*meta, c.want) << c.content;
  }
}

TEST(SkillMetaTest, NothingMayPrecedeTheOpeningDelimiter) {
  for (std::string content : {"\xEF\xBB\xBF---\nname: a\n---\n", "\n---\nname: a\n---\n",
                              " ---\nname: a\n---\n", "--", "", "# Title\n---\nname: a\n---\n"}) {
    auto meta = parseSkillMetaText(content);
    ASSERT_FALSE(meta) << content;
    EXPECT_EQ(meta.error().message, "no YAML frontmatter found") << content;
  }
}

TEST(SkillMetaTest, KeepsScalarsAsWrittenAndNullsAsEmpty) {
  struct Case {
    std::string yaml;
    std::string want;  // the value of `version`
  };
  const Case cases[] = {
      {"version: 1.10", "1.10"},
      {"version: 1.0", "1.0"},
      {"version: 010", "010"},
      {"version: 0x1F", "0x1F"},
      {"version: true", "true"},
      {"version: 2024-01-02", "2024-01-02"},
      {"version: '1.0'", "1.0"},
      {"version: \"a\\tb \\u00e9\"", "a\tb \xC3\xA9"},
      {"version: 'it''s'", "it's"},
      {"version: \"null\"", "null"},
      {"version: !!str ~", "~"},
      {"version: >-\n  folded\n  text", "folded text"},
      {"version: ~", ""},
      {"version: null", ""},
      {"version: NULL", ""},
      {"version:", ""},
      {"version: !!null x", ""},
      {"version: &v 3.0\nx-copy: *v", "3.0"},
      {"x-base: &v 2.5\nversion: *v", "2.5"},
      {"x-base: &v ~\nversion: *v", ""},
      // Keys are matched exactly, in lower case.
      {"Version: 9\nVERSION: 9", ""},
  };
  for (const auto& c : cases) {
    auto meta = parseSkillMetaText("---\n" + c.yaml + "\n---\n");
    ASSERT_TRUE(meta) << c.yaml << "\n=> " << meta.error().message;
    EXPECT_EQ(meta->version, c.want) << c.yaml;
  }
}

TEST(SkillMetaTest, TagsAreASequenceOfSingleValues) {
  struct Case {
    std::string yaml;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"tags: [a, 'b c', 1.10]", {"a", "b c", "1.10"}},
      {"tags:\n  - a\n  - b", {"a", "b"}},
      {"tags:\n- a\n- ~", {"a", ""}},
      {"tags: []", {}},
      {"tags:", {}},
      {"tags: null", {}},
      {"author: &who ann\ntags: [*who, bob]", {"ann", "bob"}},
  };
  for (const auto& c : cases) {
    auto meta = parseSkillMetaText("---\n" + c.yaml + "\n---\n");
    ASSERT_TRUE(meta) << c.yaml << "\n=> " << meta.error().message;
    EXPECT_EQ(meta->tags, c.want) << c.yaml;
  }
}

TEST(SkillMetaTest, UnknownKeysAreSkippedUnlookedAt) {
  // What the scaffold comments out, and values no known field could take, aliases included.
  auto meta = parseSkillMetaText(
      "---\nname: pdf\nwhen_to_use: |\n  On PDFs.\nallowed-tools: [Read, {Bash: [ls, *x]}]\n"
      "# argument-hint: <file>\ndisable-model-invocation: false\nx-lists: &l [[1], {a: *l}]\n"
      "x-again: *l\n? complex\n: key\n---\n");
  ASSERT_TRUE(meta) << meta.error().message;
  EXPECT_EQ(meta->name, "pdf");
}

TEST(SkillMetaTest, RejectsWrongShapesDuplicatesAndMalformedYaml) {
  struct Case {
    std::string yaml;
    std::string error;
  };
  const Case cases[] = {
      {"tags: pdf", "yaml: line 1: tags must be a sequence of single values, not a scalar"},
      {"tags: {a: b}", "yaml: line 1: tags must be a sequence of single values, not a mapping"},
      {"tags: [a, [b]]", "yaml: line 1: tags must hold single values only"},
      {"x: &t pdf\ntags: *t",
       "yaml: line 2: tags must be a sequence of single values, not a scalar"},
      {"name: [a]", "yaml: line 1: name must be a single value, not a sequence"},
      {"description:\n  a: b", "yaml: line 2: description must be a single value, not a mapping"},
      {"name: a\nversion: 1\nname: b",
       "yaml: line 3: mapping key \"name\" already defined at line 1"},
      {"x: 1\n\"x\": 2", "yaml: line 2: mapping key \"x\" already defined at line 1"},
      {"name: *nowhere", "yaml: line 1: undefined alias *nowhere"},
      {"x: &m {a: b}\nname: *m", "yaml: line 2: alias *m names a mapping or sequence"},
      {"[a]: b", "yaml: line 1: mapping keys must be single values"},
      {"- a\n- b", "yaml: line 1: front matter must be a mapping, not a sequence"},
      {"just text", "yaml: line 1: front matter must be a mapping, not a scalar"},
      // Markdown reached because the closing line is missing.
      {"name: a\n\n# Title\nSome text.\n", "yaml: line 4: could not find expected ':'"},
      {"x: [a, b", "yaml: line 2: did not find expected ',' or ']'"},
      {"name: \"open", "yaml: line 1: found unexpected end of stream"},
      {"name: a\n  bad: indent", "yaml: line 2: mapping values are not allowed in this context"},
      {"name: \x01", "yaml: line 1: control characters are not allowed"},
      {"name: \xff\xfe", "yaml: line 1: invalid leading UTF-8 octet"},
  };
  for (const auto& c : cases) {
    auto meta = parseSkillMetaText("---\n" + c.yaml + "\n---\n");
    ASSERT_FALSE(meta) << c.yaml;
    EXPECT_EQ(meta.error().message, c.error) << c.yaml;
  }
}

TEST(SkillMetaTest, HostileInputIsRefusedQuicklyNotExpandedOrRecursed) {
  // Nine levels of ten aliases each would be a billion items if expanded.
  std::string bomb = "---\nl0: &a0 [lol, lol, lol]\n";
  for (int i = 1; i <= 9; ++i) {
    bomb += "l" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int k = 0; k < 10; ++k) bomb += (k ? ", *a" : "*a") + std::to_string(i - 1);
    bomb += "]\n";
  }
  auto skipped = parseSkillMetaText(bomb + "name: ok\n---\n");
  ASSERT_TRUE(skipped) << skipped.error().message;
  EXPECT_EQ(skipped->name, "ok");
  EXPECT_FALSE(parseSkillMetaText(bomb + "tags: *a9\n---\n"));
  EXPECT_FALSE(parseSkillMetaText(bomb + "tags: [*a9]\n---\n"));

  for (int depth : {kMaxYamlDepth, 100000}) {
    auto deep =
        parseSkillMetaText("---\nx: " + std::string(depth, '[') + std::string(depth, ']') + "\n");
    ASSERT_FALSE(deep) << depth;
    EXPECT_EQ(deep.error().message,
              fmt::format("yaml: line 1: nesting deeper than {} levels", kMaxYamlDepth));
  }
  EXPECT_TRUE(parseSkillMetaText("---\nx: " + std::string(kMaxYamlDepth - 1, '[') +
                                 std::string(kMaxYamlDepth - 1, ']') + "\n"));

  std::string huge = "---\ndescription: " + std::string(kMaxFrontMatterBytes, 'x') + "\n---\n";
  EXPECT_EQ(parseSkillMetaText(huge).error().message, "front matter exceeds 1048576 bytes");
  EXPECT_TRUE(parseSkillMetaText("---\nname: a\n---\n" + std::string(kMaxFrontMatterBytes, 'x')));
}

TEST(SkillMetaTest, DeepNestingOfEveryYamlShapeIsAnError) {
  // Block nesting is counted like flow nesting; "- " per level reaches the depth limit in a
  // short line, indentation in a few thousand bytes.
  auto repeated = [](std::string_view unit, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += unit;
    return out;
  };
  std::string indented;
  for (int i = 0; i < 200; ++i) indented += std::string(i, ' ') + "k:\n";
  const std::string cases[] = {
      "x: " + repeated("{a: ", 100000) + "1",
      "x: " + repeated("[{a: ", 50000),
      "x:\n" + repeated("- ", 100000) + "1",
      "x:\n  " + repeated("? ", 100000) + "1",
      "x:\n" + indented,
  };
  for (const std::string& yaml : cases) {
    auto meta = parseSkillMetaText("---\n" + yaml + "\n---\n");
    ASSERT_FALSE(meta) << yaml.substr(0, 40);
    EXPECT_NE(meta.error().message.find("nesting deeper than"), std::string::npos)
        << meta.error().message;
  }
}

TEST(SkillMetaTest, EveryTruncationOfAFileGivesAResult) {
  const std::string file =
      "---\r\nname: \"p\\u00e9\"\nversion: &v 1.10\ntags: [a, *v]\nx: {k: [1, 'q']}\n"
      "description: >\n  two\n  lines\n? c\n: d\n---\nbody\n";
  for (size_t n = 0; n <= file.size(); ++n) (void)parseSkillMetaText(file.substr(0, n));
  std::string bytes;
  for (int i = 0; i < 4096; ++i) bytes.push_back(static_cast<char>((i * 7919) % 251));
  EXPECT_FALSE(parseSkillMetaText("---\n" + bytes));
}

class SkillFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { root = sb.work + "/skills"; }
  // A skill directory whose SKILL.md holds `content`.
  void put(const std::string& relative, const std::string& content) {
    fs::create_directories(fs::path(root + "/" + relative).parent_path());
    test::writeText(root + "/" + relative, content);
  }
  static std::string skillFile(const std::string& name, const std::string& version = "1.0.0") {
    return "---\nname: " + name + "\nversion: " + version + "\n---\n# " + name + "\n";
  }
  static std::vector<std::string> names(const std::vector<SkillMeta>& skills) {
    std::vector<std::string> out;
    for (const auto& s : skills) out.push_back(s.name + "@" + s.Path);
    return out;
  }
  test::Sandbox sb;
  std::string root;
};

TEST_F(SkillFilesTest, ParseReportsFileProblemsWithoutBlocking) {
  put("ok/SKILL.md", skillFile("ok") + std::string(3 << 20, 'x'));
  auto meta = parseSkillMeta(root + "/ok/SKILL.md");
  ASSERT_TRUE(meta) << meta.error().message;
  EXPECT_EQ(meta->version, "1.0.0");

  EXPECT_EQ(parseSkillMeta(root + "/missing/SKILL.md").error().message,
            "open " + root + "/missing/SKILL.md: No such file or directory");
  EXPECT_EQ(parseSkillMeta(root + "/ok").error().message, "read " + root + "/ok: Is a directory");
  fs::create_symlink("/dev/zero", root + "/zero.md");
  EXPECT_EQ(parseSkillMeta(root + "/zero.md").error().message,
            root + "/zero.md: not a regular file");
  ASSERT_EQ(::mkfifo((root + "/fifo.md").c_str(), 0644), 0);
  EXPECT_FALSE(parseSkillMeta(root + "/fifo.md"));
  put("long/SKILL.md", "---\nname: x\n" + std::string(2 * kMaxFrontMatterBytes, 'y'));
  EXPECT_EQ(parseSkillMeta(root + "/long/SKILL.md").error().message,
            "front matter exceeds 1048576 bytes");
}

TEST_F(SkillFilesTest, FindSkillsTakesParseableSubdirectoriesInByteOrder) {
  put("pdf-tools/SKILL.md", skillFile("pdf"));
  put("Zeta/SKILL.md", skillFile("Zeta", "2.0"));
  put("alpha/SKILL.md", skillFile("alpha"));
  put("broken/SKILL.md", "# no front matter\n");
  put("bad-tags/SKILL.md", "---\nname: x\ntags: pdf\n---\n");
  put("empty/.keep", "");
  put(".git/config", "");
  put("nested/deeper/SKILL.md", skillFile("deeper"));
  put("SKILL.md", skillFile("root"));
  put("file-skill", skillFile("file"));
  fs::create_directory_symlink(root + "/alpha", root + "/linked");
  fs::create_directories(root + "/zero");
  fs::create_symlink("/dev/zero", root + "/zero/SKILL.md");

  auto skills = findSkills(root);
  ASSERT_TRUE(skills) << skills.error().message;
  EXPECT_EQ(names(*skills),
            (std::vector<std::string>{"Zeta@" + root + "/Zeta", "alpha@" + root + "/alpha",
                                      "pdf-tools@" + root + "/pdf-tools"}));
  EXPECT_EQ((*skills)[0].version, "2.0");

  auto viaDot = findSkills(root + "/./");
  ASSERT_TRUE(viaDot);
  EXPECT_EQ(viaDot->at(0).Path, root + "/Zeta");

  EXPECT_EQ(findSkills(root + "/none").error().message,
            "open " + root + "/none: No such file or directory");
  EXPECT_EQ(findSkillsInDir(root + "/none").error().message,
            "open " + root + "/none: No such file or directory");
}

TEST_F(SkillFilesTest, FindSkillsConfinedToAClonePassesOverSkillFilesThatLeadOutOfIt) {
  put("clone/inside/SKILL.md", skillFile("inside"));
  put("clone/shared/SKILL.md", skillFile("shared"));
  put("outside/SKILL.md", skillFile("outside", "9.9"));
  fs::create_directories(root + "/clone/escape");
  fs::create_symlink(root + "/outside/SKILL.md", root + "/clone/escape/SKILL.md");
  fs::create_directories(root + "/clone/relative");
  fs::create_symlink("../shared/SKILL.md", root + "/clone/relative/SKILL.md");

  auto confined = findSkills(root + "/clone", root + "/clone");
  ASSERT_TRUE(confined);
  EXPECT_EQ(names(*confined), (std::vector<std::string>{"inside@" + root + "/clone/inside",
                                                        "relative@" + root + "/clone/relative",
                                                        "shared@" + root + "/clone/shared"}));
  auto unconfined = findSkills(root + "/clone");
  ASSERT_TRUE(unconfined);
  EXPECT_EQ(unconfined->size(), 4u);
}

TEST_F(SkillFilesTest, FindSkillsInDirTakesTheDirectoryItselfFirst) {
  put("pdf/SKILL.md", skillFile("something-else"));
  put("pdf/sub/SKILL.md", skillFile("sub"));
  put("broken/SKILL.md", "---\nname: [\n");
  put("broken/sub/SKILL.md", skillFile("sub"));
  put("plain/a/SKILL.md", skillFile("a"));

  for (std::string dir : {root + "/pdf", root + "/pdf/", root + "//pdf"}) {
    auto skills = findSkillsInDir(dir);
    ASSERT_TRUE(skills) << dir;
    EXPECT_EQ(names(*skills), std::vector<std::string>{"pdf@" + dir});
  }
  auto broken = findSkillsInDir(root + "/broken");
  ASSERT_TRUE(broken);
  EXPECT_TRUE(broken->empty());
  auto plain = findSkillsInDir(root + "/plain");
  ASSERT_TRUE(plain);
  EXPECT_EQ(names(*plain), std::vector<std::string>{"a@" + root + "/plain/a"});
}

TEST_F(SkillFilesTest, ARootSkillReachedThroughDotsIsNamedAfterItsDirectory) {
  put("pdf/SKILL.md", skillFile("x"));
  put("pdf/sub/.keep", "");
  // "link/.." is pdf for path joining, whatever the link leads to.
  fs::create_directory_symlink(sb.work, root + "/pdf/link");
  std::string before = fs::current_path();
  ASSERT_EQ(::chdir((root + "/pdf").c_str()), 0);
  for (const std::string& dir : std::vector<std::string>{
           ".", "./", "", "sub/..", "link/..", "sub/../.", root + "/pdf/.", root + "/pdf/sub/.."}) {
    auto skills = findSkillsInDir(dir);
    ASSERT_TRUE(skills) << dir;
    EXPECT_EQ(names(*skills), std::vector<std::string>{"pdf@" + dir}) << dir;
  }
  ASSERT_EQ(::chdir(before.c_str()), 0);
}

}  // namespace
}  // namespace oz::formats
