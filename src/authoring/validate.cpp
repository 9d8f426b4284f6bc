/*
 * Checks that a skill's SKILL.md can be read and fills its required fields, for a local directory
 * or one inside a remote repository. validateSkill hands a remote request to validateRemoteSkill,
 * which clones the repository and calls validateSkill again on the cloned directory. checkSkillDir
 * runs the same required checks without the warnings and summary, for use before publishing.
 * Findings of formatWarnings are advice: they are printed and never make validation fail.
 */
#include "authoring/validate.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <vector>

#include "core/files.h"
#include "core/git.h"
#include "core/output.h"
#include "formats/skill_md.h"

namespace oz::authoring {

using core::Status;

namespace {

core::Result<std::string> absolutePath(const std::string& path) {
  // The conditional yields a temporary string in both cases; binding it to a const reference keeps
  // it alive until the function returns.
  const std::string& given = path.empty() ? std::string(".") : path;
  if (given.starts_with('/')) return core::cleanPath(given);
  auto cwd = core::currentDir();
  if (!cwd) return cwd;
  return core::joinPath(*cwd, given);
}

// Emptiness is tested first because front() and back() need at least one character. "a-b2" passes,
// while "-a", "a--b" and "Ab" do not. Size counts bytes, which equals characters for every name
// that passes.
bool wellFormedName(std::string_view name) {
  if (name.empty() || name.size() > 64 || name.front() == '-' || name.back() == '-') return false;
  if (name.find("--") != std::string_view::npos) return false;
  return std::ranges::all_of(
      name, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// Characters as a reader counts them: UTF-8 continuation bytes are part of the one before.
size_t characterCount(std::string_view text) {
  // Continuation bytes have the top bits 10, so masking with 0xC0 leaves 0x80. "é" is C3 A9: C3 is
  // counted, A9 is not, giving 1.
  return static_cast<size_t>(std::ranges::count_if(
      text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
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
  // Gathers every missing field before failing, so the author sees them all in one run. The field
  // names are only printed; the returned error just says "validation failed".
  std::vector<std::string_view> errors;
  if (meta.name.empty()) errors.push_back("name is required");
  if (meta.version.empty()) errors.push_back("version is required");
  if (meta.description.empty()) errors.push_back("description is required");
  if (errors.empty()) return {};
  core::print("Validation errors:\n");
  for (std::string_view error : errors) core::print("  - {}\n", error);
  return core::failf("validation failed");
}

}  // namespace

Status checkSkillDir(const std::string& dir) {
  auto meta = readSkillMd(dir);
  if (!meta) return core::fail(meta.error());
  return checkRequired(*meta);
}

Status validateSkill(const std::string& path, const std::string& skill) {
  // An empty path or "." means the current directory, so neither is ever taken for a repository
  // address.
  if (!skill.empty() && !path.empty() && path != ".") return validateRemoteSkill(path, skill);

  auto absPath = absolutePath(path);
  if (!absPath) return core::fail(absPath.error());
  core::print("Validating skill at: {}\n", *absPath);

  auto meta = readSkillMd(*absPath);
  if (!meta) return core::fail(meta.error());
  // Printed before the required check, so advice shows even when a field is missing. The absolute
  // path matters for ".", whose own base name would not be the directory's real name.
  for (const std::string& warning :
       formatWarnings(meta->name, core::baseName(core::cleanPath(*absPath)), meta->description)) {
    core::print("  ⚠ {}\n", warning);
  }
  if (Status s = checkRequired(*meta); !s) return s;

  core::print("✓ Skill is valid\n");
  core::print("  Name: {}\n", meta->name);
  core::print("  Version: {}\n", meta->version);
  core::print("  Description: {}\n", meta->description);
  if (!meta->author.empty()) core::print("  Author: {}\n", meta->author);
  if (!meta->tags.empty()) core::print("  Tags: {}\n", fmt::to_string(fmt::join(meta->tags, ", ")));
  return {};
}

std::vector<std::string> formatWarnings(std::string_view name, std::string_view dirName,
                                        std::string_view description) {
  std::vector<std::string> warnings;
  if (!name.empty() && !wellFormedName(name)) {
    warnings.push_back(fmt::format(
        "name {} is not 1-64 lower-case letters, digits and hyphens (no hyphen first, last or "
        "twice in a row)",
        name));
  }
  // An empty name is left to checkRequired, and an empty dirName means there is no directory to
  // compare with, as when initSkill calls.
  if (!name.empty() && !dirName.empty() && name != dirName) {
    warnings.push_back(fmt::format("name {} differs from its directory name {}", name, dirName));
  }
  // Exactly 1024 characters give no warning; 1025 do.
  if (const size_t length = characterCount(description); length > 1024) {
    warnings.push_back(
        fmt::format("description has {} characters, more than the 1024 expected", length));
  }
  return warnings;
}

Status validateRemoteSkill(const std::string& repoURL, const std::string& skillName) {
  core::print("Validating skill '{}' from: {}\n", skillName, repoURL);
  auto tmpDir = core::TempDir::create("skills-validate-");
  if (!tmpDir) return core::fail(tmpDir.error());

  core::print("Cloning repository...\n");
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
  // readSkillMd tests this again, but its message would show the temporary path instead of the
  // skill's name.
  if (!core::fileExists(skillFile)) {
    return core::failf("skill '{}' not found in repository", skillName);
  }
  // The empty skill argument selects the local branch, so the two functions do not call each other
  // endlessly. tmpDir must stay in scope until this call returns, since SKILL.md is read from
  // inside it.
  return validateSkill(skillDirPath, "");
}

}  // namespace oz::authoring
