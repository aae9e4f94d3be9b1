// Setting one value in a configuration file's text while every other byte
// of it stays, and the words for where the reading of a text ends.
#ifndef QUILLET_TOOLS_FILE_EDIT_H
#define QUILLET_TOOLS_FILE_EDIT_H

#include "conf/piece.h"

#include <string>
#include <string_view>

namespace quillet::cli {

// Whether text stands between a pair of the same quote character, as a
// value quoted for a shell does: the form that set keeps around a new value
// and that check takes as its author's.
inline bool is_quote_pair(std::string_view text) noexcept
{
    return text.size() >= 2 && is_quote(text.front()) && text.back() == text.front();
}

// What set and check say of a piece that ends the reading before the end
// of the text: this, then reading_end_words(), "'TEXT' (WHY)".
inline constexpr std::string_view reading_ends_early =
    "before the end of the file, which may be in another format";
std::string reading_end_words(const placed_piece &end);

// The edited text, or why the text cannot be edited so.
struct text_edit {
    std::string text;    // the new text, when refusal is empty
    std::string refusal; // why not: a clause that names KEY, VALUE or a line
};

// Sets key to value in text as set_conf() sets it in the list that the
// reader makes of text, in one walk up to the place of the edit. Where an
// entry has key, only the bytes of the value change on the line that the
// reader takes for the first one: the value's text between the spaces
// around it, and inside its quotes when it stands between a pair of the
// same quote character (an empty value goes after the spaces). Where none
// has key, a line "KEY = VALUE" goes at the end of the text, after a line
// end when the text lacks its last one; where the reading ends before the
// text does (a file in another format, such as one with "[section]" lines),
// that is refused unless add_anyway is set, and then the line goes before the
// piece that ends the reading. The new line ends as the text's first line
// does (CRLF or a line feed), and is written "KEY=VALUE" where the entry
// before it is written without spaces around its '=', or where only that
// fits, as write_conf() writes it. Refused when value (or a new key) would
// not read back as given, or when the edited line would be cut into other
// pieces. The edit is checked where it is made: the pieces before it are
// the same bytes, the edited or new piece is cut again and read back, and
// the reading goes on after it where it went on before, moved by the
// change of length, so every piece after it is cut as before.
text_edit set_in_text(std::string_view text, const char *key, const char *value, bool add_anyway);

// Removes from text every line that holds an entry the reader reads with
// key, every other byte kept; removed receives their number (0: the text is
// unchanged). Lines after the one that ends the reading are not read, and
// stay.
text_edit unset_in_text(std::string_view text, std::string_view key, std::size_t &removed);

} // namespace quillet::cli

#endif
