#include "authoring/validate.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <vector>

#include "core/files.h"
#include "core/git.h"
#include "formats/skill_md.h"

namespace oz::authoring {

using core::Status;

namespace {

core::Result<std::string> absolutePath(const std::string& path) {
  const std::string& given = path.empty() ? std::string(".") : path;
  if (given.starts_with('/')) return core::cleanPath(given);
  auto cwd = core::currentDir();
  if (!cwd) return cwd;
  return core::joinPath(*cwd, given);
}

// The SKILL.md of `dir`, read for validation.
core::Result<formats::SkillMeta> readSkillMd(const std::string& dir) {
  const std::string skillPath = core::joinPath(dir, "SKILL.md");
  if (!core::fileExists(skillPath)) return core::failf("SKILL.md not found at {}", skillPath);
  auto meta = formats::parseSkillMeta(skillPath);
  if (!meta) return core::fail(core::wrap("failed to parse SKILL.md", meta.error()));
  return meta;
}

// Only emptiness counts: a value of white space is the author's choice.
Status checkRequired(const formats::SkillMeta& meta) {
  std::vector<std::string_view> errors;
  if (meta.name.empty()) errors.push_back("name is required");
  if (meta.version.empty()) errors.push_back("version is required");
  if (meta.description.empty()) errors.push_back("description is required");
  if (errors.empty()) return {};
  fmt::print("Validation errors:\n");
  for (std::string_view error : errors) fmt::print("  - {}\n", error);
  return core::failf("validation failed");
}

}  // namespace

Status checkSkillDir(const std::string& dir) {
  auto meta = readSkillMd(dir);
  if (!meta) return core::fail(meta.error());
  return checkRequired(*meta);
}

Status validateSkill(const std::string& path, const std::string& skill) {
  if (!skill.empty() && !path.empty() && path != ".") return validateRemoteSkill(path, skill);

  auto absPath = absolutePath(path);
  if (!absPath) return core::fail(absPath.error());
  fmt::print("Validating skill at: {}\n", *absPath);

  auto meta = readSkillMd(*absPath);
  if (!meta) return core::fail(meta.error());
  if (Status s = checkRequired(*meta); !s) return s;

  fmt::print("✓ Skill is valid\n");
  fmt::print("  Name: {}\n", meta->name);
  fmt::print("  Version: {}\n", meta->version);
  fmt::print("  Description: {}\n", meta->description);
  if (!meta->author.empty()) fmt::print("  Author: {}\n", meta->author);
  if (!meta->tags.empty()) fmt::print("  Tags: {}\n", fmt::join(meta->tags, ", "));
  return {};
}

Status validateRemoteSkill(const std::string& repoURL, const std::string& skillName) {
  fmt::print("Validating skill '{}' from: {}\n", skillName, repoURL);
  auto tmpDir = core::TempDir::create("skills-validate-");
  if (!tmpDir) return core::fail(tmpDir.error());

  fmt::print("Cloning repository...\n");
  if (Status s = core::gitCloneShallow(repoURL, tmpDir->path()); !s) {
    return core::fail(core::wrap("failed to clone repository", s.error()));
  }

  const std::string skillDirPath = core::joinPath(tmpDir->path(), skillName);
  const std::string skillFile = core::joinPath(skillDirPath, "SKILL.md");
  // The repository is someone else's: "../x", or a link committed in it, must not make us read
  // (and print) a file of this machine's.
  if (!core::isInside(tmpDir->path(), skillFile)) {
    return core::failf("skill '{}' lies outside the repository", skillName);
  }
  if (!core::fileExists(skillFile)) {
    return core::failf("skill '{}' not found in repository", skillName);
  }
  return validateSkill(skillDirPath, "");
}

}  // namespace oz::authoring
