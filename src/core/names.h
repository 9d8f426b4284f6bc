// The names oz gives folders and prints, and that completion hands to a shell: skills' and
// agents'. They come from other people's repositories, manifests, locks and settings, so each is
// checked where it enters, by this one rule, before anything is written under it.
#pragma once

#include <string_view>

#include "core/error.h"

namespace oz::core {

// Letters and digits of any script, ".", "_" and "-", not beginning with "." or "-" (which keeps
// out ".", "..", ".git", hidden folders and words a command would take for an option).
//
// Outside ASCII there is no locale to ask, and the answer must not depend on one: a character is
// taken as a letter or digit when it is valid UTF-8 and not a control, a space, a format
// character (zero-width and bidirectional controls among them), a private-use code point or a
// noncharacter, and does not lie in a block of punctuation or symbols (general punctuation,
// arrows, mathematical and technical symbols, emoji, fullwidth ASCII punctuation and the like).
// Combining marks are letters here, as many scripts cannot write a word without them.
bool isValidName(std::string_view name);

// "invalid skill name '%s'" and "invalid agent name '%s'" for a name that is not valid, the name
// shown as printable() shows it; success otherwise.
Status checkSkillName(std::string_view name);
Status checkAgentName(std::string_view name);

}  // namespace oz::core
