// Cutting and sorting the pieces of a configuration file. One scan of a
// piece finds its end, its first '=', the NUL that ends its text and the
// bytes preproc() will act on; on x86-64 it takes sixteen bytes at a step.
#include "piece.h"

#include <algorithm>
#include <cstring>
#include <iterator>

// QUILLET_SCALAR_SCAN forces the portable scan, so that x86-64 builds of the
// tests and fuzz targets cover it too.
#if defined(__SSE2__) && !defined(QUILLET_SCALAR_SCAN)
#define QUILLET_SSE2_SCAN 1
#include <emmintrin.h>
#endif

namespace quillet {

namespace {

constexpr std::size_t none = std::string_view::npos;

// What the scan of the first span bytes of a piece found. The marks of the
// key and of the value are masks, nonzero where the text on that side holds
// a quote (the low 16 bits) or a carriage return (the high 16 bits): the
// SSE2 scan gathers sixteen bytes of both at once. kind_of() turns them into
// what preproc() is told.
struct scan_result {
    std::size_t size = 0;      // up to and including the line feed, else span
    bool line_feed = false;    // whether a line feed ended the piece
    std::size_t nul = none;    // the first NUL
    std::size_t equals = none; // the first '=' before any NUL
    unsigned key_marks = 0;
    unsigned value_marks = 0;
};

constexpr unsigned quote_marks = 0xffffu;
constexpr unsigned return_marks = 0xffffu << 16;

unsigned marks_of(char c) noexcept
{
    if (c == '"' || c == '\'')
        return 1u;
    return c == '\r' ? 1u << 16 : 0u;
}

// A byte at a time: the portable scan, and the SSE2 scan's own for the rare
// piece that holds a NUL, kept out of its way.
[[gnu::noinline]] scan_result scan_bytewise(std::string_view bytes, std::size_t span) noexcept
{
    scan_result r;
    for (std::size_t at = 0; at < span; ++at) {
        const char c = bytes[at];
        if (c == '\n') {
            r.size = at + 1;
            r.line_feed = true;
            return r;
        }
        if (r.nul != none)
            continue;
        if (c == '\0')
            r.nul = at;
        else if (c == '=' && r.equals == none)
            r.equals = at;
        else if (r.equals == none)
            r.key_marks |= marks_of(c);
        else
            r.value_marks |= marks_of(c);
    }
    r.size = span;
    return r;
}

#if QUILLET_SSE2_SCAN
unsigned matches(__m128i bytes, char c) noexcept
{
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(c))));
}

// Sixteen bytes from at on; past the end of bytes they read as NULs, so the
// scan never loads beyond what it was given.
__m128i load_sixteen(std::string_view bytes, std::size_t at) noexcept
{
    if (bytes.size() - at >= 16)
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes.data() + at));
    alignas(16) char tail[16] = {};
    std::memcpy(tail, bytes.data() + at, bytes.size() - at);
    return _mm_load_si128(reinterpret_cast<const __m128i *>(tail));
}

// Sixteen bytes at a step; bit i of each mask stands for byte at + i, and
// the bytes past the first line feed or the span are masked off. Most steps
// find no quote, carriage return or NUL, and do no more than look for the
// line feed and the first '='.
scan_result scan_piece(std::string_view bytes, std::size_t span) noexcept
{
    scan_result r;
    for (std::size_t at = 0; at < span; at += 16) {
        const __m128i v = load_sixteen(bytes, at);
        const std::size_t left = span - at;
        unsigned valid = left >= 16 ? 0xffffu : (1u << left) - 1u;
        const unsigned line_feeds = matches(v, '\n') & valid;
        if (line_feeds != 0)
            valid &= line_feeds ^ (line_feeds - 1u); // up to the first one
        const unsigned equals = matches(v, '=') & valid;
        if (r.equals == none && equals != 0)
            r.equals = at + static_cast<std::size_t>(__builtin_ctz(equals));
        const __m128i marked = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\''))),
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(v, _mm_setzero_si128())));
        if ((static_cast<unsigned>(_mm_movemask_epi8(marked)) & valid) != 0) {
            // A NUL ends the text, and the masks would have to stop there.
            if ((matches(v, '\0') & valid) != 0)
                return scan_bytewise(bytes, span);
            const unsigned marks = ((matches(v, '"') | matches(v, '\'')) & valid) |
                                   ((matches(v, '\r') & valid) << 16);
            const unsigned before = r.equals < at        ? 0u
                                    : r.equals >= at + 16 ? 0xffffu
                                                          : (1u << (r.equals - at)) - 1u;
            const unsigned key_part = before | (before << 16);
            r.key_marks |= marks & key_part;
            r.value_marks |= marks & ~key_part;
        }
        if (line_feeds != 0) {
            r.size = at + static_cast<std::size_t>(__builtin_ctz(line_feeds)) + 1;
            r.line_feed = true;
            return r;
        }
    }
    r.size = span;
    return r;
}
#else
scan_result scan_piece(std::string_view bytes, std::size_t span) noexcept
{
    return scan_bytewise(bytes, span);
}
#endif

// A carriage return makes preproc() cut the text; quotes alone make it
// drop them.
text_kind kind_of(unsigned marks) noexcept
{
    if ((marks & return_marks) != 0)
        return text_kind::any;
    return (marks & quote_marks) != 0 ? text_kind::quoted : text_kind::plain;
}

} // namespace

piece cut_piece(std::string_view bytes, bool final) noexcept
{
    const std::size_t span = std::min(bytes.size(), piece_max);
    const scan_result scan = scan_piece(bytes, span);
    piece p;
    if (bytes.empty() || (!scan.line_feed && span < piece_max && !final))
        return p;
    p.size = scan.size;
    p.cut = !scan.line_feed && p.size == piece_max;
    p.text = std::string_view(bytes.data(), std::min(scan.nul, p.size - scan.line_feed));
    if (bytes[0] == '\n') {
        p.kind = piece_kind::empty_line;
    } else if (bytes[0] == '#') {
        p.kind = piece_kind::comment;
    } else if (scan.equals == none) {
        p.kind = piece_kind::end;
    } else {
        p.kind = piece_kind::entry;
        p.equals = scan.equals;
        p.key_kind = kind_of(scan.key_marks);
        p.value_kind = kind_of(scan.value_marks);
    }
    return p;
}

std::string_view entry_separator(std::size_t key_size, std::size_t value_size) noexcept
{
    const std::size_t texts = key_size + value_size;
    if (texts + 4 <= piece_max)
        return " = ";
    if (texts <= entry_texts_max)
        return "=";
    return {};
}

const char *unkept_clause(unkept why) noexcept
{
    // In the order of the enumeration: the number is the index.
    static constexpr const char *clauses[] = {
        // kept
        nullptr,
        // empty_key
        "is empty, which no line gives",
        // equals_in_key
        "holds '=', where the reader splits its line",
        // hash_starts_key
        "begins with '#', which makes its line a comment",
        // quote
        "holds a quote character, which the reader removes",
        // carriage_return
        "holds a carriage return, where the reader cuts it",
        // line_feed
        "holds a line feed, which would start a line of its own",
        // edge_space
        "begins or ends with a space, which the reader strips",
        // edge_tab
        "begins or ends with a tab, which the reader keeps",
        // spaces_in_quotes
        "holds spaces inside its quotes, which the reader strips",
        // nul_byte
        "holds a NUL byte, where the reader ends the line",
        // too_long
        "and the value together pass the bytes of one line",
        // repeated_key
        "is that of an earlier entry, which every lookup finds first",
        // byte_order_mark
        "begins with a UTF-8 byte order mark, which the reader takes as part of the "
        "first key",
    };
    static_assert(std::size(clauses) == static_cast<std::size_t>(unkept::byte_order_mark) + 1);
    const auto at = static_cast<std::size_t>(why);
    return at < std::size(clauses) ? clauses[at] : nullptr;
}

unkept why_text_unkept(std::string_view text) noexcept
{
    if (preproc_gives(text, text))
        return unkept::kept;
    for (char c : text) {
        if (is_quote(c))
            return unkept::quote;
        if (c == '\r')
            return unkept::carriage_return;
        if (c == '\n')
            return unkept::line_feed;
    }
    return unkept::edge_space;
}

unkept why_entry_unkept(std::string_view key, std::string_view value, bool &in_value) noexcept
{
    in_value = false;
    if (key.empty())
        return unkept::empty_key;
    if (key.find('=') != std::string_view::npos)
        return unkept::equals_in_key;
    if (key.front() == '#')
        return unkept::hash_starts_key;
    if (const unkept why = why_text_unkept(key); why != unkept::kept)
        return why;
    in_value = true;
    if (const unkept why = why_text_unkept(value); why != unkept::kept)
        return why;
    in_value = false;
    if (key.size() + value.size() > entry_texts_max)
        return unkept::too_long;
    return unkept::kept;
}

} // namespace quillet
