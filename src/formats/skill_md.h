// SKILL.md: the YAML front matter that names and describes a skill, and the discovery of skill
// directories. These files come from other people's repositories, so every reader here turns
// malformed, binary, hostile (alias bombs, deep nesting) or huge input into an error value.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace oz::formats {

// Members have initializers so that `{.name = "pdf"}` names only what it sets.
struct SkillMeta {
  std::string name{};
  std::string version{};
  std::string description{};
  std::string author{};
  std::vector<std::string> tags{};
  std::string homepage{};
  std::string license{};
  std::string Path{};  // the skill's directory, set by discovery only

  bool operator==(const SkillMeta&) const = default;
};

// Front matter is read up to its closing delimiter only; one larger than this is refused.
inline constexpr size_t kMaxFrontMatterBytes = 1 << 20;
// Collections nested deeper than this are refused (front matter needs a handful of levels).
inline constexpr int kMaxYamlDepth = 64;

// Reads the front matter of a SKILL.md file. Errors: the file system's, "no YAML frontmatter
// found", or the YAML reader's ("yaml: line N: <problem>", N counted within the front matter).
core::Result<SkillMeta> parseSkillMeta(const std::string& path);
// The same on a file's content.
core::Result<SkillMeta> parseSkillMetaText(std::string_view content);

// The skills directly below `dir`: each subdirectory (not a link to one) holding a SKILL.md that
// parses, in byte order of names, named after its directory. Others are skipped silently.
// With `confinedTo` (a clone of someone else's repository), a SKILL.md whose resolved path lies
// outside that directory is never read and counts as absent.
core::Result<std::vector<SkillMeta>> findSkills(const std::string& dir,
                                                const std::string& confinedTo = "");

// `dir` itself when it holds a SKILL.md (one skill, or none when that file does not parse),
// otherwise findSkills(dir). A root skill is named after the last element of `dir`; when that is
// "." or ".." (which name no directory), after the last element of the absolute, lexically cleaned
// path ("." in /src/pdf gives pdf). Path is `dir` exactly as passed.
core::Result<std::vector<SkillMeta>> findSkillsInDir(const std::string& dir);

}  // namespace oz::formats
