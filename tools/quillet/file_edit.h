// The words of set, unset and check for what the library's edit and walk
// tell: where the reading of a text ends, and why an edit was refused.
#ifndef QUILLET_TOOLS_FILE_EDIT_H
#define QUILLET_TOOLS_FILE_EDIT_H

#include "conf/piece.h"

#include <quillet_extra.h>

#include <string>
#include <string_view>

namespace quillet::cli {

// What set and check say of a piece that ends the reading before the end
// of the text: this, then reading_end_words(), "'TEXT' (WHY)", of the
// piece's bytes without their line feed.
inline constexpr std::string_view reading_ends_early =
    "before the end of the file, which may be in another format";
std::string reading_end_words(std::string_view piece);

// Why quillet_set() or quillet_unset() refused an edit: a clause that
// names KEY, VALUE or a line.
std::string refusal_words(const quillet_edit_report &report);

} // namespace quillet::cli

#endif
