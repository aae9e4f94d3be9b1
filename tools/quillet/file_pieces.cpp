// Walking a text piece by piece.
#include "file_pieces.h"

namespace quillet::cli {

// Splits a text into the reader's pieces and tells where the reading resumes after one, leaving
// every cut to cut_piece().
std::optional<placed_piece> piece_walk::next() noexcept
{
    if (offset_ == text_.size())
        return std::nullopt;
    const std::string_view rest = text_.substr(offset_);
    const piece what = cut_piece(rest, true);
    // Built before the position moves, so that it holds the start of this piece and not of the
    // next.
    const placed_piece placed{what, rest.substr(0, what.size), offset_, line_, column_};
    offset_ += what.size;
    if (what.cut) {
        column_ += what.size;
    } else {
        ++line_;
        column_ = 0;
    }
    return placed;
}

std::size_t reading_goes_on_at(std::string_view text, std::size_t offset, const piece &p) noexcept
{
    std::size_t end = offset + p.size;
    // A line feed right after a cut piece is an empty line of its own; stepping over it makes
    // line_goes_on() false there.
    if (p.cut && end < text.size()) {
        const piece next = cut_piece(text.substr(end), true);
        if (next.kind == piece_kind::empty_line)
            end += next.size;
    }
    return end;
}

bool line_goes_on(std::string_view text, const placed_piece &p) noexcept
{
    const std::size_t end = p.offset + p.what.size;
    return p.what.cut && end < text.size() && reading_goes_on_at(text, p.offset, p.what) == end;
}

} // namespace quillet::cli
