// preproc() as the configuration reader calls it: on a text that is a part of
// a larger buffer, with what the reader's scan already knows of its bytes.
#ifndef QUILLET_TEXT_PREPROC_H
#define QUILLET_TEXT_PREPROC_H

#include <string_view>

namespace quillet {

// What a text handed to preproc_copy() may hold, when the caller knows.
enum class text_kind {
    any,    // anything
    quoted, // quotes, but no carriage return, line feed or NUL
    plain,  // none of these: only the edge spaces go
};

// A new copy of text as preproc() makes it, or null with errno ENOMEM. A NUL
// inside text ends it, as it would end a C string.
char *preproc_copy(std::string_view text, text_kind kind = text_kind::any) noexcept;

} // namespace quillet

#endif
