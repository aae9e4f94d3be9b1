// Setting one value in a configuration file's text while every other byte
// of it stays.
#ifndef QUILLET_TOOLS_FILE_EDIT_H
#define QUILLET_TOOLS_FILE_EDIT_H

#include <string>
#include <string_view>

namespace quillet::cli {

// The edited text, or why the text cannot be edited so.
struct text_edit {
    std::string text;    // the new text, when refusal is empty
    std::string refusal; // why not: a clause that names KEY, VALUE or a line
};

// Sets key to value in text as set_conf() sets it in the list that the
// reader makes of text. Where an entry has key, only the bytes of the value
// change on the line that the reader takes for the first one: the value's
// text between the spaces around it, and inside its quotes when it stands
// between a pair of the same quote character (an empty value goes after
// the spaces). Where none has key, a line "KEY = VALUE" goes where the
// reader still reaches it: before the piece that ends the reading, or at
// the end of the text, after a line end when the text lacks its last one.
// The new line ends as the text's first line does (CRLF or a line feed),
// and is written "KEY=VALUE" where the entry before it is written without
// spaces around its '=', or where only that fits, as write_conf() writes
// it. Refused when value (or a new key) would not read back as given, or
// when the edited line would be cut into other pieces.
text_edit set_in_text(std::string_view text, const char *key, const char *value);

// Removes from text every line that holds an entry the reader reads with
// key, every other byte kept; removed receives their number (0: the text is
// unchanged). Lines after the one that ends the reading are not read, and
// stay.
text_edit unset_in_text(std::string_view text, std::string_view key, std::size_t &removed);

} // namespace quillet::cli

#endif
