// Text cleaning as the library's own parts use it: on views of a larger
// buffer, without a copy, and preproc() told what the reader's scan already
// knows of a text's bytes. The exported functions in text.cpp are copies of
// what these leave, so the reader, the writer's checks and the quillet
// command clean a text by the same rules.
#ifndef QUILLET_TEXT_PREPROC_H
#define QUILLET_TEXT_PREPROC_H

#include <string_view>

namespace quillet {

// Whether c is one of the quote characters, which preproc() removes
// wherever they stand.
inline bool is_quote(char c) noexcept
{
    return c == '"' || c == '\'';
}

// The text up to its first carriage return or line feed (or NUL, which ends
// the text of a line taken from a file): nonl() on a view.
std::string_view before_line_end(std::string_view text) noexcept;

// rstrip(), lstrip() and strip() on a view: the line-end cut, then the
// spaces (code 32 alone) at the end, at the start, or at both. What is left
// of a text of spaces alone is empty and stands after them.
std::string_view rstrip_view(std::string_view text) noexcept;
std::string_view lstrip_view(std::string_view text) noexcept;
std::string_view strip_view(std::string_view text) noexcept;

// What a text handed to preproc_copy() may hold, when the caller knows.
enum class text_kind {
    any,    // anything
    quoted, // quotes, but no carriage return, line feed or NUL
    plain,  // none of these: only the edge spaces go
};

// A new copy of text as preproc() makes it, or null with errno ENOMEM. A NUL
// inside text ends it, as it would end a C string.
char *preproc_copy(std::string_view text, text_kind kind = text_kind::any) noexcept;

// Whether preproc() makes exactly wanted of text, told without a copy.
bool preproc_gives(std::string_view text, std::string_view wanted,
                   text_kind kind = text_kind::any) noexcept;

} // namespace quillet

#endif
