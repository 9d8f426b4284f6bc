// How fast oz reads and writes the files it lives on. A user with hundreds of installed skills
// and large public marketplaces runs these readers on every command, so they should stay in the
// microseconds-to-low-milliseconds range.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "core/json.h"
#include "formats/manifest.h"
#include "formats/skill_md.h"
#include "state/registry.h"

namespace {

// The registry is built as an object and then written by oz's own writer, so the decoding
// benchmark reads the same layout oz puts on disk. Names differ by index, giving exactly `skills`
// records, while the source repeats every 50 and the first flag is set on every seventh. Skill 56,
// for example, gets repo-6, version 1.2.56 and true; skill 57 gets repo-7, 1.2.57 and false.
std::string largeRegistry(int skills) {
  oz::state::Registry registry{"1.0.0", {}};
  for (int i = 0; i < skills; ++i) {
    std::string name = "skill-" + std::to_string(i);
    registry.skills[name] =
        oz::state::Skill{"https://github.com/team/repo-" + std::to_string(i % 50),
                         "/home/user/.oz/skills/" + name,
                         "1.2." + std::to_string(i),
                         "0123abcd",
                         i % 7 == 0,
                         true,
                         "2026-01-01T00:00:00Z",
                         "2026-01-01T00:00:00Z"};
  }
  return oz::core::writeJson(oz::state::toJson(registry), oz::core::JsonStyle::Indented);
}

// The text is put together by hand so that both shapes of `source` occur: plugin 0 gets the string
// "./plugins/p0", plugin 1 an object with repo and ref, and so on in turn. With zero plugins the
// array is simply empty.
std::string largeManifest(int plugins) {
  std::string text = R"({"name": "big", "owner": {"name": "o", "email": "e"}, "plugins": [)";
  for (int i = 0; i < plugins; ++i) {
    if (i > 0) text += ",";
    text += R"({"name": "plugin-)" + std::to_string(i) +
            R"(", "description": "Reads & writes PDF documents <fast>", "source": )" +
            (i % 2 == 0 ? std::string(R"("./plugins/p)" + std::to_string(i) + "\"")
                        : std::string(R"({"source": "github", "repo": "team/p", "ref": "v2"})")) +
            R"(, "skills": ["skills/a", "skills/b"]})";
  }
  return text + "]}";
}

// The input is made once, before the loop, so only decoding is timed; the byte count turns the
// result into throughput that can be compared between sizes.
void BM_DecodeRegistry(benchmark::State& state) {
  std::string text = largeRegistry(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(oz::state::decodeRegistry(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_DecodeRegistry)->Arg(10)->Arg(1000);

void BM_WriteRegistry(benchmark::State& state) {
  // Decoding happens outside the timed loop. What is measured is building the JSON tree from the
  // records together with turning it into indented text.
  auto registry = oz::state::decodeRegistry(largeRegistry(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        oz::core::writeJson(oz::state::toJson(*registry), oz::core::JsonStyle::Indented));
  }
}
BENCHMARK(BM_WriteRegistry)->Arg(1000);

void BM_DecodeManifest(benchmark::State& state) {
  std::string text = largeManifest(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(oz::formats::decodeMarketplaceConfig(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_DecodeManifest)->Arg(10)->Arg(2000);

// The header mixes a quoted value, an inline list, a comment line and a block list, so several
// parsing paths run. The 20000-character body makes any cost that grows with the text after the
// header show up.
void BM_ParseSkillMeta(benchmark::State& state) {
  std::string text =
      "---\nname: pdf-tools\nversion: \"1.2.3\"\ndescription: Reads and writes PDF files\n"
      "author: someone\ntags: [pdf, documents, office]\nlicense: MIT\n"
      "# when_to_use: \"x\"\nallowed-tools:\n  - Bash\n  - read_file\n---\n\n# Body\n" +
      std::string(20000, 'x') + "\n";
  for (auto _ : state) benchmark::DoNotOptimize(oz::formats::parseSkillMetaText(text));
}
BENCHMARK(BM_ParseSkillMeta);

}  // namespace

BENCHMARK_MAIN();
