// The configuration file's format, stated once: how the reader cuts a text
// into pieces and what each piece is, how a line cut into pieces goes on,
// the walk over a text's pieces with the place of each, and how the writer
// shapes an entry's line so that the reader takes it back whole. read_conf(),
// write_conf() and the quillet command's get, set, unset and check all walk
// a text with these, and so do the fuzz targets: a change of the format is a
// change of this file and piece.cpp.
#ifndef QUILLET_CONF_PIECE_H
#define QUILLET_CONF_PIECE_H

#include "text/preproc.h"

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

struct piece {
    piece_kind kind = piece_kind::partial;
    // piece_max bytes without a line feed: the line goes on in the next
    // piece, if any bytes follow (see line_goes_on()).
    bool cut = false;
    // Of an entry only: what preproc() has to look for in its key and in its
    // value, as the cut found it (a quote, a carriage return, or neither).
    text_kind key_kind = text_kind::plain;
    text_kind value_kind = text_kind::plain;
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
    // The bytes the piece takes, its line feed included.
    std::string_view bytes() const noexcept { return {text.data(), size}; }
};

// Cuts the next piece from the front of bytes and says what it is. final
// tells that no byte follows bytes: a whole file in memory, or the last of a
// file read in blocks. Otherwise a piece that finds neither its line feed
// nor its full length in bytes is partial: the caller reads more behind what
// it has and asks again. Empty bytes give a partial piece, also when final:
// there is no piece left.
piece cut_piece(std::string_view bytes, bool final) noexcept;

// How a cut line goes on. after holds the bytes that follow the piece p.
// The line of p goes on in the next piece when p was cut and after holds
// more than the line feed that ends the line: that line feed alone, right
// behind a cut piece, reads as an empty line and is skipped, so a line of
// exactly piece_max bytes is read whole.
inline bool line_goes_on(const piece &p, std::string_view after) noexcept
{
    return p.cut && !after.empty() && after.front() != '\n';
}

// The bytes from the start of p to where the reader reads on after it: p,
// and the line feed that the reader skips right behind a cut p. The pieces
// from there on are cut as they would be in a text that began there.
inline std::size_t reading_goes_on_after(const piece &p, std::string_view after) noexcept
{
    return p.size + (p.cut && !after.empty() && after.front() == '\n');
}

// A piece of a walk, and where it stands in the text.
struct placed_piece {
    piece what;
    std::size_t offset = 0; // of its first byte in the text
    std::size_t line = 0;   // 1 for the first line
    std::size_t column = 0; // 0 where the piece starts its line
};

// A whole text in memory as the source of a walk.
class bytes_source {
public:
    explicit bytes_source(std::string_view bytes) noexcept : rest_(bytes) {}
    std::string_view unread() const noexcept { return rest_; }
    bool at_end() const noexcept { return true; }
    void take(std::size_t size) noexcept { rest_.remove_prefix(size); }
    bool read_more() noexcept { return true; }

private:
    std::string_view rest_;
};

// The walk over the pieces of a text in the reader's order, past the piece
// that ends the reading too, up to the end of the bytes. Source gives the
// bytes: a bytes_source, or a block_reader over an open file (block_reader.h),
// which shows unread(), tells at_end(), take()s a piece and can read_more().
template <class Source>
class piece_walk {
public:
    explicit piece_walk(Source &source) noexcept : source_(source) {}
    piece_walk(const piece_walk &) = delete;
    piece_walk &operator=(const piece_walk &) = delete;

    // The next piece and its place, valid until the next call (the piece's
    // bytes until the source reads more); null at the end of the bytes, or
    // when a read fails (then failed() is true and errno says why).
    const placed_piece *next() noexcept
    {
        for (;;) {
            placed_.what = cut_piece(source_.unread(), source_.at_end());
            if (placed_.what.kind != piece_kind::partial)
                break;
            if (source_.at_end())
                return nullptr;
            if (!source_.read_more()) {
                failed_ = true;
                return nullptr;
            }
        }
        placed_.offset = offset_;
        placed_.line = line_;
        placed_.column = column_;
        const std::size_t size = placed_.what.size;
        source_.take(size);
        offset_ += size;
        if (placed_.what.cut) {
            column_ += size;
        } else {
            ++line_;
            column_ = 0;
        }
        return &placed_;
    }

    bool failed() const noexcept { return failed_; }

private:
    Source &source_;
    placed_piece placed_;
    std::size_t offset_ = 0;
    std::size_t line_ = 1;
    std::size_t column_ = 0;
    bool failed_ = false;
};

// The walk over a whole text in memory: the source lives in the walk.
class text_walk : private bytes_source, public piece_walk<bytes_source> {
public:
    explicit text_walk(std::string_view text) noexcept
        : bytes_source(text), piece_walk<bytes_source>(static_cast<bytes_source &>(*this))
    {
    }
};

// The most bytes a key and a value may hold together so that write_conf()
// can write them as one line that reads back as one entry.
inline constexpr std::size_t entry_texts_max = piece_max - 1;

// What write_conf() puts between a key and a value: " = " when "key = value\n"
// fits in one piece; else "=" when "key=value\n" fits in piece_max + 1 bytes,
// since the reader takes the first piece_max bytes whole and the line feed
// left over reads as an empty line, which is skipped. Empty when neither
// fits: the reader would split the line.
std::string_view entry_separator(std::size_t key_size, std::size_t value_size) noexcept;

// Why a text or an entry would not read back as it was written, one reason
// each, worded once in unkept_clause(). The numbers are those of
// quillet_unkept in quillet_extra.h.
enum class unkept : int {
    kept = 0,
    empty_key,        // of a key: no line gives it, no set() takes it
    equals_in_key,    // of a key
    hash_starts_key,  // of a key
    quote,            // of a key or a value
    carriage_return,  // of a key or a value
    line_feed,        // of a key or a value
    edge_space,       // of a key or a value
    edge_tab,         // of a key or a value: kept, where a writer may mean it stripped
    spaces_in_quotes, // of a value written between quotes
    nul_byte,         // of a value
    too_long,         // of an entry: key and value pass the bytes of one line
    repeated_key,     // of an entry of a list: an earlier one has its key
    byte_order_mark,  // of a file
};

// What follows the subject ("the key", "KEY", "the file") in a sentence
// that tells the reason: "holds a quote character, which the reader
// removes". Null for kept and for a number that is no reason.
const char *unkept_clause(unkept why) noexcept;

// Why the reader would not give back text as it is (preproc() would change
// it): a quote, a carriage return, a line feed, or a space at an edge.
unkept why_text_unkept(std::string_view text) noexcept;

// Why the entry key = value, written as write_conf() writes it, would not
// read back as one entry of the same key and value: the key's rules first,
// then the texts', then the length. in_value tells which text a reason of
// a text is of.
unkept why_entry_unkept(std::string_view key, std::string_view value, bool &in_value) noexcept;

// Whether text stands between a pair of the same quote character, as a
// value quoted for a shell does: the form that set keeps around a new value
// and that check takes as its author's.
inline bool is_quote_pair(std::string_view text) noexcept
{
    return text.size() >= 2 && is_quote(text.front()) && text.back() == text.front();
}

// Whether text begins with the UTF-8 byte order mark, which the reader
// takes as three bytes of the first line's text.
inline bool starts_with_byte_order_mark(std::string_view text) noexcept
{
    // Not starts_with() of a text, whose substr() may throw: the library
    // links no C++ runtime.
    return text.size() >= 3 && text[0] == '\xEF' && text[1] == '\xBB' && text[2] == '\xBF';
}

} // namespace quillet

#endif
