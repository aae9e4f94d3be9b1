// The byte-keeping edit of one key of a settings file: set changes the
// bytes of one value, or adds one line; unset removes the lines of one key;
// every other byte of the text stays. Each edit is checked where it is
// made, against the rules of piece.h, and refused, with its reason, where
// the text would not read back as the list set_conf() would make.
#ifndef QUILLET_CONF_KEY_EDIT_H
#define QUILLET_CONF_KEY_EDIT_H

#include "conf/piece.h"
#include "grown_tables.h"

#include <cstddef>
#include <string_view>

namespace quillet {

// Why an edit is refused; the numbers are those of quillet_edit_refusal in
// quillet_extra.h.
enum class edit_refusal : int {
    none = 0,
    value_unkept,       // the value would not read back (why says how)
    key_unkept,         // a new key would not read back (why says how)
    reading_ends_early, // set would add a key after the reading ends (line, piece)
    too_long,           // the line of the key would pass the bytes of one piece
    cut_line,           // the key's line is cut, and a value of another length moves the cut (line)
    ends_inside_line,   // the reading ends inside a cut line, where no line can go (line)
    would_lose_entry,   // unset: a line of the key holds another entry, or the end (line)
    not_regular,        // the path names no regular file
};

// What follows "the entry" in a sentence that tells the refusal; null for
// none, and for value_unkept and key_unkept, whose reason unkept_clause()
// tells.
const char *edit_refusal_clause(edit_refusal refusal) noexcept;

struct edit_verdict {
    edit_refusal refusal = edit_refusal::none;
    unkept why = unkept::kept;
    std::size_t line = 0;
    std::string_view piece; // of reading_ends_early: its bytes, its line feed left out
};

// A change of a text: its bytes before from, then parts, then its bytes
// from to on.
struct text_splice {
    std::size_t from = 0, to = 0;
    std::string_view parts[5]; // a line end the text lacks, then a new line's four
    std::size_t count = 0;
};

// Sets key to value as set_conf() sets it in the list that the reader makes
// of text. Where an entry has key, only the bytes of the value change, on
// the line that the reader takes for the first one: the value's text
// between the spaces around it, and inside its quotes when it stands
// between a pair of the same quote character. Where none has key, a line
// "KEY = VALUE" goes at the end of the text (after a line end when the text
// lacks its last one), ending as the text's first line ends and written
// "KEY=VALUE" where the entry before it is so written or where only that
// fits; where the reading ends before the text does, that is refused unless
// add_anyway, and the line then goes before the piece that ends it. The
// splice's parts view key, value and literals. -1 with ENOMEM.
int set_in_text(std::string_view text, std::string_view key, std::string_view value,
                bool add_anyway, text_splice &splice, edit_verdict &verdict) noexcept;

// Removes every line that holds an entry the reader reads with key,
// appending the lines' ranges to removed in order; lines after the one that
// ends the reading stay. Refused where such a line holds another entry or
// the end of the reading, which its removal would lose or move. -1 with
// ENOMEM.
int unset_in_text(std::string_view text, std::string_view key,
                  grown_array<text_splice> &removed, edit_verdict &verdict) noexcept;

} // namespace quillet

#endif
