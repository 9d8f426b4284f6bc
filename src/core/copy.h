// Copies a directory tree onto another: skills out of a temporary clone into the download
// directory, and local skills into a clone of a marketplace. The copy is an overlay (nothing at
// the destination is ever deleted, apart from a symbolic link that an entry of the same name
// replaces) and it never carries content, or a link, that leads outside the copied tree.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace oz::core {

// Told of each symbolic link a copy leaves out, by its path inside the copied tree.
using LeftOut = std::function<void(const std::string& link)>;

// Copies everything under `src` (hidden entries and .git included) into `dst`, creating `dst`
// and its missing parents when needed. Directories are created with the permission bits of
// their source, existing ones are left as they are; files are created or truncated and then given
// the permission bits of their source. Entries are visited depth-first, each directory before its
// content, names in ascending byte order. The first error ends the copy and is returned as the
// file system gave it; what was copied until then stays. A `src` that cannot be examined fails
// before anything is created.
//
// Symbolic links inside the tree are never followed. A link is recreated, with its target text
// unchanged, only when that target is relative and leads, resolved through the source tree the way
// the system would resolve it, to an entry that exists inside the tree; every other link (absolute,
// leading outside, dangling, looping) is left out. Sockets, pipes and devices are left out too.
// At the destination a symbolic link that stands where an entry is to be written is replaced by
// that entry, never written through. `src` and `dst` themselves are used as the caller names them.
// `onLeftOut`, when given, hears of every link left out.
Status copyDirRecursive(const std::string& src, const std::string& dst,
                        const LeftOut& onLeftOut = {});

// The same result, an overlay of `src` onto what `dst` holds, without ever showing `dst` half
// copied: the result is built in a staging directory beside `dst` (what `dst` holds, links as they
// are, then `src` over it) and put in its place by one rename. A copy that fails, on a full disk
// say, leaves `dst` as it was and removes the staging directory; its error names `dst`. A new `dst`
// gets permission 0755 less the umask, an existing one keeps its own; a `dst` that is a link to a
// directory stays a link, and that directory is replaced. Something else at `dst` fails with
// "mkdir DST: Not a directory".
// `beforeSwap`, when given, is handed the staged tree once it is complete and before it is put in
// place; its failure ends the copy as any other would.
using BeforeSwap = std::function<Status(const std::string& staged)>;
Status copyDirStaged(const std::string& src, const std::string& dst, const LeftOut& onLeftOut = {},
                     const BeforeSwap& beforeSwap = {});

// The most a skill's regular files may claim together (their apparent sizes, which a sparse file
// does not honestly show on disk): more is refused before anything of it is copied.
inline constexpr std::uint64_t kMaxSkillSize = std::uint64_t{1} << 30;

// Fails with "skill NAME is larger than 1 GiB" when the regular files under `dir` add up to more
// than kMaxSkillSize, and with the file system's error when the tree cannot be read. `dir` is
// followed when it is a link; nothing below it is, just as a copy takes it.
Status checkSkillSize(const std::string& dir, std::string_view name);

}  // namespace oz::core
