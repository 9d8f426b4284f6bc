#include "formats/manifest.h"

#include <gtest/gtest.h>

namespace oz::formats {
namespace {

// The one plugin of a manifest whose only plugin has the given source JSON.
core::Result<PluginSource> sourceOf(const std::string& sourceJson) {
  auto config =
      decodeMarketplaceConfig(R"({"plugins": [{"name": "p", "source": )" + sourceJson + "}]}");
  if (!config) return core::fail(config.error());
  return config->plugins->at(0).source;
}

struct SourceCase {
  std::string json;
  PluginSource want;
};

TEST(ManifestTest, DecodesEverySourceShape) {
  const SourceCase cases[] = {
      {R"("./plugins/pdf")", {.URL = "./plugins/pdf"}},
      {R"({"url": "https://x/r.git", "ref": "v1"})", {.URL = "https://x/r.git", .Ref = "v1"}},
      {R"({"github": {"repo": "team/repo", "ref": "stable"}})",
       {.GitHub = {"team/repo", "stable"}}},
      // The writer's own keys read back as the lower-case ones.
      {R"({"URL": "u", "Ref": "r", "GitHub": {"Repo": "o/n", "REF": "m"}})",
       {.URL = "u", .Ref = "r", .GitHub = {"o/n", "m"}}},
      {R"({})", {}},
      {R"(null)", {}},
      {R"({"url": "a", "extra": [1, {"x": true}], "github": null, "url": "b"})", {.URL = "b"}},
      // Typed sources of public marketplaces; "Kind" is how the writer names "source".
      {R"({"source": "github", "repo": "o/n", "ref": "v2"})",
       {.Ref = "v2", .Kind = "github", .Repo = "o/n"}},
      {R"({"source": "git-subdir", "url": "file:///r", "path": "skills", "ref": "main", "sha": "abc"})",
       {.URL = "file:///r", .Ref = "main", .Kind = "git-subdir", .SHA = "abc", .Path = "skills"}},
      {R"({"Kind": "npm", "Repo": "x", "SHA": "y", "Path": "z"})",
       {.Kind = "npm", .Repo = "x", .SHA = "y", .Path = "z"}},
  };
  for (const auto& c : cases) {
    auto source = sourceOf(c.json);
    ASSERT_TRUE(source) << c.json << ": " << source.error().message;
    EXPECT_EQ(*source, c.want) << c.json;
  }
}

TEST(ManifestTest, StringAndNullChangeOnlyWhatTheyCarryAnObjectReplacesAll) {
  auto decodePluginSource = [](std::string_view text, PluginSource& source) {
    core::JsonReader in(text);
    return formats::decodePluginSource(in, source);
  };
  const PluginSource filled{"https://a", "r", {"o/n", "m"}, "github", "o/n", "s", "p"};
  PluginSource source = filled;
  ASSERT_TRUE(decodePluginSource(R"("./x")", source));
  PluginSource want = filled;
  want.URL = "./x";
  EXPECT_EQ(source, want);

  source = filled;
  ASSERT_TRUE(decodePluginSource("null", source));
  EXPECT_EQ(source, filled);

  source = filled;
  ASSERT_TRUE(decodePluginSource(R"({"ref": "v9"})", source));
  EXPECT_EQ(source, PluginSource{.Ref = "v9"});
}

TEST(ManifestTest, AWrongTypeAnywhereFailsTheWholeManifest) {
  const std::string texts[] = {
      R"({"plugins": [{"source": 5}]})",
      R"({"plugins": [{"source": true}]})",
      R"({"plugins": [{"source": ["./a"]}]})",
      R"({"plugins": [{"source": {"url": 5}}]})",
      R"({"plugins": [{"source": {"github": "team/repo"}}]})",
      R"({"plugins": [{"source": {"github": {"repo": 1}}}]})",
      R"({"plugins": [{"source": {"source": {"type": "github"}}}]})",
      R"({"plugins": [{"skills": "a"}]})",
      R"({"plugins": [{"skills": ["a", 1]}]})",
      R"({"plugins": [{"name": 5}]})",
      R"({"plugins": [5]})",
      R"({"plugins": "x"})",
      R"({"plugins": {}})",
      R"({"owner": "me"})",
      R"({"name": ["x"]})",
      R"([])",
      R"({"name": "x")",
      "",
  };
  for (const auto& text : texts) EXPECT_FALSE(decodeMarketplaceConfig(text)) << text;
}

TEST(ManifestTest, WrongTypesNameTheMember) {
  struct Case {
    const char* text;
    const char* error;
  };
  for (Case c : {
           Case{R"({"plugins": [{"skills": ["a", 1]}]})",
                "number 1 into Plugin.skills of type string"},
           Case{R"({"plugins": [{"skills": {}}]})", "object into Plugin.skills of type []string"},
           Case{R"({"plugins": [5]})", "number 5 into MarketplaceConfig.plugins of type object"},
           Case{R"({"plugins": "x"})", "string into MarketplaceConfig.plugins of type []Plugin"},
           Case{R"({"plugins": [{"name": true}]})", "bool into Plugin.name of type string"},
           Case{R"({"plugins": [{"source": 1}]})",
                "number 1 into Plugin.source of type PluginSource"},
           Case{R"({"plugins": [{"source": {"URL": 1}}]})",
                "number 1 into PluginSource.url of type string"},
           Case{R"({"plugins": [{"source": {"kind": []}}]})",
                "array into PluginSource.source of type string"},
           Case{R"({"plugins": [{"source": {"SHA": {}}}]})",
                "object into PluginSource.sha of type string"},
           Case{R"({"plugins": [{"source": {"github": "o/r"}}]})",
                "string into PluginSource.github of type object"},
           Case{R"({"plugins": [{"source": {"github": {"Ref": 2}}}]})",
                "number 2 into GitHubSource.ref of type string"},
           Case{R"({"owner": {"email": null, "name": 3}})",
                "number 3 into Owner.name of type string"},
           Case{R"({"owner": "me"})", "string into MarketplaceConfig.owner of type object"},
           Case{R"({"version": 1})", "number 1 into MarketplaceConfig.version of type string"},
           Case{"[]", "array into MarketplaceConfig of type MarketplaceConfig"},
       }) {
    auto config = decodeMarketplaceConfig(c.text);
    ASSERT_FALSE(config) << c.text;
    EXPECT_EQ(config.error().message, std::string("json: cannot unmarshal ") + c.error);
  }
}

TEST(ManifestTest, MatchesKeysWithoutCaseAndLetsTheLaterDuplicateWin) {
  auto config = decodeMarketplaceConfig(
      R"({"NAME": "a", "name": "b", "Owner": {"Email": "e"}, "unknown": {"deep": [1]},
          "plugins": [{"name": "x"}], "Plugins": [{"Name": "y", "SKILLS": ["s"], "description": "d"}]})");
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_EQ(config->name, "b");
  EXPECT_EQ(config->owner.email, "e");
  ASSERT_TRUE(config->plugins);
  ASSERT_EQ(config->plugins->size(), 1u);
  EXPECT_EQ(config->plugins->at(0), (Plugin{"y", {}, std::vector<std::string>{"s"}, "d"}));
}

TEST(ManifestTest, AbsentAndNullListsStayApartFromEmptyOnesOnTheWayBack) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {R"({})", R"("plugins":null)"},
      {R"({"plugins": null})", R"("plugins":null)"},
      {R"({"plugins": [{"skills": []}], "plugins": null})", R"("plugins":null)"},
      {R"({"plugins": []})", R"("plugins":[])"},
      {R"({"plugins": [{}]})", R"("skills":null)"},
      {R"({"plugins": [{"skills": null}]})", R"("skills":null)"},
      {R"({"plugins": [{"skills": []}]})", R"("skills":[])"},
  };
  for (const auto& c : cases) {
    auto config = decodeMarketplaceConfig(c.in);
    ASSERT_TRUE(config) << c.in;
    EXPECT_NE(encodeMarketplaceConfig(*config, core::JsonStyle::Compact).find(c.out),
              std::string::npos)
        << c.in;
  }
}

TEST(ManifestTest, WritesTheIndentedFormByteForByte) {
  MarketplaceConfig config{"team <&>", {"Ann", "ann@x"}, "d", "1.0.0", std::vector<Plugin>{}};
  config.plugins->push_back(Plugin{"pdf", {.URL = "./plugins/pdf"}, std::nullopt, "PDF"});
  config.plugins->push_back(
      Plugin{"gh", {.GitHub = {"team/repo", "stable"}}, std::vector<std::string>{"skills/a"}, ""});
  const std::string want = R"({
  "name": "team \u003c\u0026\u003e",
  "owner": {
    "name": "Ann",
    "email": "ann@x"
  },
  "description": "d",
  "version": "1.0.0",
  "plugins": [
    {
      "name": "pdf",
      "source": {
        "URL": "./plugins/pdf",
        "Ref": "",
        "GitHub": {
          "repo": "",
          "ref": ""
        }
      },
      "skills": null,
      "description": "PDF"
    },
    {
      "name": "gh",
      "source": {
        "URL": "",
        "Ref": "",
        "GitHub": {
          "repo": "team/repo",
          "ref": "stable"
        }
      },
      "skills": [
        "skills/a"
      ],
      "description": ""
    }
  ]
})";
  EXPECT_EQ(encodeMarketplaceConfig(config, core::JsonStyle::Indented), want);
  EXPECT_EQ(
      encodeMarketplaceConfig(MarketplaceConfig{}, core::JsonStyle::Compact),
      R"({"name":"","owner":{"name":"","email":""},"description":"","version":"","plugins":null})");
}

TEST(ManifestTest, TypedSourceKeysFollowGitHubAndOnlyWhenSet) {
  MarketplaceConfig config;
  config.plugins = std::vector<Plugin>{
      Plugin{
          "a", {.URL = "https://x/r", .Ref = "v1", .Kind = "url", .SHA = "0123"}, std::nullopt, ""},
      Plugin{
          "b", {.Ref = "main", .Kind = "github", .Repo = "o/n", .Path = "sub"}, std::nullopt, ""},
  };
  std::string text = encodeMarketplaceConfig(config, core::JsonStyle::Compact);
  EXPECT_NE(text.find(R"("source":{"URL":"https://x/r","Ref":"v1","GitHub":{"repo":"","ref":""},)"
                      R"("Kind":"url","SHA":"0123"})"),
            std::string::npos)
      << text;
  EXPECT_NE(
      text.find(R"("GitHub":{"repo":"","ref":""},"Kind":"github","Repo":"o/n","Path":"sub"})"),
      std::string::npos)
      << text;
  auto back = decodeMarketplaceConfig(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, config);
}

TEST(ManifestTest, ReadWriteReadKeepsEveryFormAndTurnsPathsIntoObjects) {
  const std::string original = R"({
    "name": "m", "owner": {"name": "o"}, "version": "2.0.0",
    "plugins": [
      {"name": "path", "source": "./plugins/pdf", "skills": ["plugins/pdf/skills/x"]},
      {"name": "url", "source": {"url": "git@host:r.git", "ref": "v1"}},
      {"name": "gh", "source": {"github": {"repo": "team/repo", "ref": "stable"}}, "skills": []},
      {"name": "typed", "source": {"source": "git-subdir", "url": "https://h/r", "path": "p", "sha": "s"}}
    ]})";
  auto first = decodeMarketplaceConfig(original);
  ASSERT_TRUE(first) << first.error().message;
  for (auto style : {core::JsonStyle::Indented, core::JsonStyle::Compact}) {
    std::string written = encodeMarketplaceConfig(*first, style);
    auto second = decodeMarketplaceConfig(written);
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(encodeMarketplaceConfig(*second, style), written);
  }
  EXPECT_NE(encodeMarketplaceConfig(*first, core::JsonStyle::Compact)
                .find(R"("source":{"URL":"./plugins/pdf","Ref":"","GitHub":{"repo":"","ref":""}})"),
            std::string::npos);
}

TEST(ManifestTest, ResolvesSourcesByTheThreeRules) {
  struct Case {
    PluginSource source;
    RepoURLAndRef want;
  };
  const std::string gh = std::string(kGitHubBaseURL);
  const Case cases[] = {
      {{.URL = "./plugins/pdf", .Ref = "v1", .GitHub = {"team/repo", "x"}}, {"", ""}},
      {{.URL = "ssh://host/r.git", .Ref = "v1"}, {"", ""}},
      {{.URL = "HTTPS://host/r.git"}, {"", ""}},
      {{.URL = "htt"}, {"", ""}},
      {{.URL = "https://host/r.git", .Ref = "v1", .GitHub = {"team/repo", "stable"}},
       {gh + "team/repo", "stable"}},
      {{.GitHub = {"team/repo", ""}}, {gh + "team/repo", ""}},
      {{.URL = "git@host:r.git", .Ref = "main"}, {"git@host:r.git", "main"}},
      {{.URL = "http://host/r", .GitHub = {"", "ignored"}}, {"http://host/r", ""}},
      {{.Ref = "v1"}, {"", "v1"}},
      {{}, {"", ""}},
  };
  EXPECT_EQ(gh, "https://github.com/");
  for (const auto& c : cases) {
    auto got = getRepoURLFromSource(c.source);
    EXPECT_EQ(got.url, c.want.url) << c.source.URL;
    EXPECT_EQ(got.ref, c.want.ref) << c.source.URL;
  }
}

}  // namespace
}  // namespace oz::formats
