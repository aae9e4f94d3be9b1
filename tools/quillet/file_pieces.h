// A configuration file's text as the reader takes it: piece by piece, each
// with the line and the byte where it starts. The library's cut_piece()
// says what each piece is; nothing here decides that.
#ifndef QUILLET_TOOLS_FILE_PIECES_H
#define QUILLET_TOOLS_FILE_PIECES_H

#include "conf/piece.h"

#include <cstddef>
#include <optional>
#include <string_view>

namespace quillet::cli {

// One piece of a text, and where it stands in it.
struct placed_piece {
    piece what;
    std::string_view bytes; // the piece, its line feed included
    std::size_t offset;     // of its first byte in the text
    std::size_t line;       // 1 for the first line
    std::size_t column;     // 0 where the piece starts its line
};

// Walks the pieces of a whole text in the reader's order, past the piece
// that ends the reading too, up to the end of the text.
class piece_walk {
public:
    explicit piece_walk(std::string_view text) noexcept : text_(text) {}

    std::optional<placed_piece> next() noexcept;

private:
    std::string_view text_;
    std::size_t offset_ = 0;
    std::size_t line_ = 1;
    std::size_t column_ = 0;
};

// Where the reading of text goes on after the piece p at offset: after p,
// and after the line feed that follows p alone when p was cut just before
// it, which the reader skips as an empty line.
std::size_t reading_goes_on_at(std::string_view text, std::size_t offset, const piece &p) noexcept;

// Whether the reader cut the line of p after p and reads on in it.
bool line_goes_on(std::string_view text, const placed_piece &p) noexcept;

// Whether c is one of the quote characters, which the reader removes from
// every text.
inline bool is_quote(char c) noexcept
{
    return c == '"' || c == '\'';
}

// Whether text stands between a pair of the same quote character, as a
// value quoted for a shell does: the form that set keeps around a new value
// and that check takes as its author's.
inline bool is_quote_pair(std::string_view text) noexcept
{
    return text.size() >= 2 && is_quote(text.front()) && text.back() == text.front();
}

} // namespace quillet::cli

#endif
