// The configuration file's format, stated once: how the reader cuts a file
// into pieces and what each piece is, and how the writer shapes an entry's
// line so that the reader takes it back whole. read_conf(), write_conf() and
// the quillet command's checks all work from these rules, which is why they
// are a library of their own, linked into both the shared object and the
// command.
#ifndef QUILLET_CONF_PIECE_H
#define QUILLET_CONF_PIECE_H

#include <cstddef>
#include <string_view>

namespace quillet {

// The reader takes a line in the pieces that fgets() with a 1024-byte buffer
// gives: at most 1023 bytes, up to and including a line feed. A longer line
// gives several pieces, each sorted as a line of its own.
inline constexpr std::size_t piece_max = 1023;

enum class piece_kind {
    empty_line, // its first byte is a line feed: skipped
    comment,    // its first byte is '#': skipped
    entry,      // its text holds '=': split at the first one
    end,        // its text holds no '=': the reading stops here
    partial,    // the bytes stop before the piece does: more must be read
};

// What a text of an entry holds that preproc() acts on besides its edge
// spaces, so that the reader can skip the searches that would find nothing.
struct text_marks {
    bool quote = false;           // a double or a single quote
    bool carriage_return = false; // where the text will be cut
};

struct piece {
    piece_kind kind = piece_kind::partial;
    // piece_max bytes without a line feed: the line goes on in the next
    // piece, if any bytes follow.
    bool cut = false;
    // Of an entry only: what its key and its value hold.
    text_marks key_marks;
    text_marks value_marks;
    // The bytes the piece takes, its line feed included; 0 when partial.
    std::size_t size = 0;
    // The piece's text: its bytes up to its line feed or its first NUL, which
    // ends the text as it ends a C string, neither included.
    std::string_view text;
    // Of an entry only: where the first '=' of the text is.
    std::size_t equals = 0;

    // The raw texts on either side of the first '=' of an entry, which pass
    // through preproc().
    std::string_view key() const noexcept { return {text.data(), equals}; }
    std::string_view value() const noexcept
    {
        return {text.data() + equals + 1, text.size() - equals - 1};
    }
};

// Cuts the next piece from the front of bytes and says what it is. final
// tells that no byte follows bytes: a whole file in memory, or the last of a
// file read in blocks. Otherwise a piece that finds neither its line feed
// nor its full length in bytes is partial: the caller reads more behind what
// it has and asks again. Empty bytes give a partial piece, also when final:
// there is no piece left.
piece cut_piece(std::string_view bytes, bool final) noexcept;

// The most bytes a key and a value may hold together so that write_conf()
// can write them as one line that reads back as one entry.
inline constexpr std::size_t entry_texts_max = piece_max - 1;

// What write_conf() puts between a key and a value: " = " when "key = value\n"
// fits in one piece; else "=" when "key=value\n" fits in piece_max + 1 bytes,
// since the reader takes the first piece_max bytes whole and the line feed
// left over reads as an empty line, which is skipped. Empty when neither
// fits: the reader would split the line.
std::string_view entry_separator(std::size_t key_size, std::size_t value_size) noexcept;

} // namespace quillet

#endif
