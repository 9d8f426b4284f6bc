#include "core/digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "core/files.h"

namespace oz::core {

namespace {

struct Entry {
  std::string path;  // relative, "/"-separated
  struct stat info {};
};

using Context = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

void add(EVP_MD_CTX* ctx, std::string_view bytes) {
  EVP_DigestUpdate(ctx, bytes.data(), bytes.size());
}

Status collect(const std::string& root, const std::string& relative, std::vector<Entry>& out) {
  const std::string dir = relative.empty() ? root : joinPath(root, relative);
  auto names = readDirNames(dir);
  if (!names) return fail(names.error());
  for (const std::string& name : *names) {
    Entry entry{.path = relative.empty() ? name : relative + "/" + name};
    const std::string full = joinPath(root, entry.path);
    if (::lstat(full.c_str(), &entry.info) != 0) return fail(osError("lstat", full, errno));
    if (S_ISDIR(entry.info.st_mode)) {
      if (Status s = collect(root, entry.path, out); !s) return s;
    } else if (S_ISREG(entry.info.st_mode) || S_ISLNK(entry.info.st_mode)) {
      out.push_back(std::move(entry));
    }
  }
  return {};
}

Status addFile(EVP_MD_CTX* ctx, const std::string& full) {
  const int fd = ::open(full.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(osError("open", full, errno));
  Status read = readChunks(fd, full, [ctx](std::string_view chunk) {
    add(ctx, chunk);
    return false;
  });
  ::close(fd);
  return read;
}

}  // namespace

Result<std::string> directoryDigest(const std::string& dir) {
  std::vector<Entry> entries;
  if (Status s = collect(dir, "", entries); !s) return fail(s.error());
  // The walk sorts names per directory; the digest is defined on whole paths ("a.b" before "a/c").
  std::ranges::sort(entries, {}, &Entry::path);

  Context ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return failf("cannot compute SHA-256");
  }
  using namespace std::string_view_literals;
  for (const Entry& entry : entries) {
    const std::string full = joinPath(dir, entry.path);
    if (S_ISLNK(entry.info.st_mode)) {
      auto target = readLink(full);
      if (!target) return fail(target.error());
      add(ctx.get(), "l"sv);
      add(ctx.get(), entry.path);
      add(ctx.get(), "\0"sv);
      add(ctx.get(), *target);
      add(ctx.get(), "\0"sv);
      continue;
    }
    add(ctx.get(), "f"sv);
    add(ctx.get(), (entry.info.st_mode & S_IXUSR) != 0 ? "x"sv : "-"sv);
    add(ctx.get(), entry.path);
    add(ctx.get(), "\0"sv);
    add(ctx.get(), std::to_string(entry.info.st_size));
    add(ctx.get(), "\0"sv);
    if (Status s = addFile(ctx.get(), full); !s) return fail(s.error());
  }
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), hash, &length) != 1) return failf("cannot compute SHA-256");
  std::string out = "sha256:";
  constexpr std::string_view kHex = "0123456789abcdef";
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[hash[i] >> 4];
    out += kHex[hash[i] & 0xf];
  }
  return out;
}

bool isDigest(std::string_view text) {
  constexpr std::string_view kPrefix = "sha256:";
  if (!text.starts_with(kPrefix) || text.size() != kPrefix.size() + 64) return false;
  return std::ranges::all_of(text.substr(kPrefix.size()), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
}

}  // namespace oz::core
