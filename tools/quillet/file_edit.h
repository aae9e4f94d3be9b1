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
// text between the spaces around it (an empty value goes after them). Where
// none has key, a line "KEY = VALUE" ("KEY=VALUE" where only that fits, as
// write_conf() writes it) goes where the reader still reaches it:
// before the piece that ends the reading, or at the end of the text, after
// a line feed when the text lacks its last one. Refused when value (or a new
// key) would not read back as given, or when the edited line would be cut
// into other pieces.
text_edit set_in_text(std::string_view text, const char *key, const char *value);

} // namespace quillet::cli

#endif
