// The byte-keeping edit of one key: the walk of piece.h finds the pieces and
// says what each is, preproc_gives() what the reader keeps of a text; this
// file places the bytes and checks the edit where it is made.
#include "conf/key_edit.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace quillet {

namespace {

bool reads_as_key(const piece &p, std::string_view key) noexcept
{
    return p.kind == piece_kind::entry && preproc_gives(p.key(), key, p.key_kind);
}

// Where a key stands in a text: the entry piece the reader takes for its
// first entry, or else the piece that ends the reading, or neither; the
// last entry read before the place of a new line; and whether the last
// piece walked was cut.
struct key_place {
    placed_piece entry, end, last_entry;
    bool has_entry = false, has_end = false, has_last_entry = false;
    bool last_cut = false;
};

key_place find_key(std::string_view text, std::string_view key) noexcept
{
    key_place place;
    text_walk walk(text);
    while (const placed_piece *p = walk.next()) {
        place.last_cut = p->what.cut;
        if (p->what.kind == piece_kind::end) {
            place.end = *p;
            place.has_end = true;
            break;
        }
        if (reads_as_key(p->what, key)) {
            place.entry = *p;
            place.has_entry = true;
            break;
        }
        if (p->what.kind == piece_kind::entry) {
            place.last_entry = *p;
            place.has_last_entry = true;
        }
    }
    return place;
}

// The bytes of an entry's value in the text: from the first to the last
// byte of its raw text that is no space, before the line end, and inside
// the quotes when a pair of the same quote character stands around them
// (the reader removes them, so a new value between them reads back as
// given); an empty value stands after the spaces.
void value_bytes(std::string_view text, const piece &entry, std::size_t &begin, std::size_t &end) noexcept
{
    const std::string_view value = strip_view(entry.value());
    begin = static_cast<std::size_t>(value.data() - text.data());
    end = begin + value.size();
    if (is_quote_pair(value)) {
        ++begin;
        --end;
    }
}

// The line end of the text's first line: CRLF or a line feed.
std::string_view line_end_of(std::string_view text) noexcept
{
    const std::size_t lf = text.find('\n');
    return lf != std::string_view::npos && lf > 0 && text[lf - 1] == '\r' ? "\r\n" : "\n";
}

// Whether an entry is written without spaces around its '='.
bool written_tight(const piece &entry) noexcept
{
    const std::string_view key = entry.key(), value = entry.value();
    return !key.empty() && key.back() != ' ' && (value.empty() || value.front() != ' ');
}

std::string_view after(std::string_view text, std::size_t offset) noexcept
{
    return {text.data() + offset, text.size() - offset};
}

// Where the reading goes on after the piece p of text at offset, counted
// from that offset.
std::size_t goes_on_after(std::string_view text, std::size_t offset, const piece &p) noexcept
{
    return reading_goes_on_after(p, after(text, offset + p.size));
}

// Whether the piece that the edit starts at piece_at of the text (its
// parts from first_part on, after the text's bytes from piece_at to the
// splice) is an entry that reads as key and value, after which the reading
// goes on at span from its start: then every piece after it is cut as
// before. Only the bytes one piece can take are put together, so the check
// costs no copy of the text. -1 with ENOMEM.
int reads_back(std::string_view text, const text_splice &s, std::size_t first_part,
               std::size_t piece_at, std::string_view key, std::string_view value,
               std::size_t span) noexcept
{
    const std::size_t head = s.from - piece_at;
    const std::size_t tail = std::min(text.size() - s.to, piece_max + 2);
    std::size_t size = head + tail;
    for (std::size_t i = first_part; i < s.count; ++i)
        size += s.parts[i].size();
    const malloc_ptr<char> bytes(static_cast<char *>(allocate(size + 1)));
    if (!bytes)
        return -1;
    char *at = bytes.get();
    const auto put = [&](std::string_view part) {
        if (!part.empty())
            std::memcpy(at, part.data(), part.size());
        at += part.size();
    };
    put({text.data() + piece_at, head});
    for (std::size_t i = first_part; i < s.count; ++i)
        put(s.parts[i]);
    put({text.data() + s.to, tail});
    const std::string_view edited(bytes.get(), size);
    const piece again = cut_piece(edited, s.to + tail == text.size());
    return again.kind == piece_kind::entry && preproc_gives(again.key(), key, again.key_kind) &&
           preproc_gives(again.value(), value, again.value_kind) &&
           goes_on_after(edited, 0, again) == span;
}

int replace_value(std::string_view text, const placed_piece &entry, std::string_view key,
                  std::string_view value, text_splice &s, edit_verdict &verdict) noexcept
{
    value_bytes(text, entry.what, s.from, s.to);
    s.parts[0] = value;
    s.count = 1;
    const std::size_t span = goes_on_after(text, entry.offset, entry.what) - (s.to - s.from) + value.size();
    const int back = reads_back(text, s, 0, entry.offset, key, value, span);
    if (back != 0)
        return back < 0 ? -1 : 0;
    if (line_goes_on(entry.what, after(text, entry.offset + entry.what.size))) {
        verdict.refusal = edit_refusal::cut_line;
        verdict.line = entry.line;
    } else {
        verdict.refusal = edit_refusal::too_long;
    }
    return 0;
}

// The refusal of the key's line where its piece would not be an entry of
// that key: a comment, or a line split at a '=' of the key.
bool refuse_new_line(std::string_view key, std::string_view separator, std::string_view value,
                     std::string_view line_end, edit_verdict &verdict, int &failed) noexcept
{
    const std::size_t size = key.size() + separator.size() + value.size() + line_end.size();
    const malloc_ptr<char> line(static_cast<char *>(allocate(size)));
    if (!line) {
        failed = -1;
        return true;
    }
    char *at = line.get();
    for (std::string_view part : {key, separator, value, line_end}) {
        if (!part.empty())
            std::memcpy(at, part.data(), part.size());
        at += part.size();
    }
    const piece p = cut_piece({line.get(), size}, true);
    unkept why = unkept::kept;
    if (p.kind == piece_kind::comment)
        why = unkept::hash_starts_key;
    else if (p.kind != piece_kind::entry || p.equals != key.size() + separator.find('='))
        why = unkept::equals_in_key;
    if (why == unkept::kept)
        return false;
    verdict.refusal = edit_refusal::key_unkept;
    verdict.why = why;
    return true;
}

int add_line(std::string_view text, const key_place &place, std::string_view key,
             std::string_view value, bool add_anyway, text_splice &s, edit_verdict &verdict) noexcept
{
    if (const unkept why = why_text_unkept(key); why != unkept::kept) {
        verdict.refusal = edit_refusal::key_unkept;
        verdict.why = why;
        return 0;
    }
    if (place.has_end && !add_anyway) {
        verdict.refusal = edit_refusal::reading_ends_early;
        verdict.line = place.end.line;
        const std::string_view bytes = place.end.what.bytes();
        // Not substr(), which may throw: the library links no C++ runtime.
        verdict.piece = {bytes.data(), bytes.size() - (bytes.ends_with('\n') ? 1 : 0)};
        return 0;
    }
    const std::string_view line_end = line_end_of(text);
    // A carriage return before the line feed is a byte of the line's value.
    std::string_view separator = entry_separator(key.size(), value.size() + line_end.size() - 1);
    if (separator.empty()) {
        verdict.refusal = edit_refusal::too_long;
        return 0;
    }
    if (place.has_last_entry && written_tight(place.last_entry.what))
        separator = "=";
    int failed = 0;
    if (refuse_new_line(key, separator, value, line_end, verdict, failed))
        return failed;
    if (place.has_end && place.end.column != 0) {
        verdict.refusal = edit_refusal::ends_inside_line;
        verdict.line = place.end.line;
        return 0;
    }
    // The line goes where a line starts: before the piece that ends the
    // reading, or after the text's last line end, which the text gets when
    // it lacks one. That line end becomes a byte of the last piece, which
    // reads as before since the reader cuts its texts at a line end; behind
    // a cut last piece it is a line feed alone, which the reader skips (a
    // carriage return there would end the reading).
    s.from = s.to = place.has_end ? place.end.offset : text.size();
    std::size_t first = 0;
    if (s.from == text.size() && !text.empty() && text.back() != '\n') {
        s.parts[s.count++] = place.last_cut ? "\n" : line_end;
        first = 1;
    }
    for (std::string_view part : {key, separator, value, line_end})
        s.parts[s.count++] = part;
    const std::size_t line_size = key.size() + separator.size() + value.size() + line_end.size();
    const int back = reads_back(text, s, first, s.from, key, value, line_size);
    if (back < 0)
        return -1;
    if (back == 0)
        verdict.refusal = edit_refusal::too_long;
    return 0;
}

// One line of an unset: where it starts, and what its pieces are.
struct unset_line {
    std::size_t start = 0, number = 0;
    bool open = false, of_key = false, of_other = false;
};

// Removes the line where it holds the key; refuses where it also holds
// another entry, or the end of the reading with text after the line.
int close_line(std::string_view text, unset_line &l, bool holds_end,
               grown_array<text_splice> &removed, edit_verdict &verdict) noexcept
{
    l.open = false;
    if (!l.of_key)
        return 0;
    const std::size_t lf = text.find('\n', l.start);
    const std::size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
    if (l.of_other || (holds_end && end < text.size())) {
        verdict.refusal = edit_refusal::would_lose_entry;
        verdict.line = l.number;
        return 0;
    }
    text_splice s;
    s.from = l.start;
    s.to = end;
    return removed.push_back(s) ? 0 : -1;
}

} // namespace

const char *edit_refusal_clause(edit_refusal refusal) noexcept
{
    // In the order of the enumeration: the number is the index.
    static constexpr const char *clauses[] = {
        // none
        nullptr,
        // value_unkept
        nullptr,
        // key_unkept
        nullptr,
        // reading_ends_early
        "would be added after the end of the reading, which the reader never passes",
        // too_long
        "would make a line longer than the 1023 bytes the reader takes at once",
        // cut_line
        "stands on a line longer than the 1023 bytes the reader takes at once, whose "
        "cut a value of another length would move",
        // ends_inside_line
        "would be added inside the line where the reading ends",
        // would_lose_entry
        "shares its line with another entry or the end of the reading, which its "
        "removal would lose",
        // not_regular
        "is of a path that names no regular file",
    };
    static_assert(std::size(clauses) == static_cast<std::size_t>(edit_refusal::not_regular) + 1);
    const auto at = static_cast<std::size_t>(refusal);
    return at < std::size(clauses) ? clauses[at] : nullptr;
}

int set_in_text(std::string_view text, std::string_view key, std::string_view value,
                bool add_anyway, text_splice &splice, edit_verdict &verdict) noexcept
{
    splice = text_splice{};
    verdict = edit_verdict{};
    if (const unkept why = why_text_unkept(value); why != unkept::kept) {
        verdict.refusal = edit_refusal::value_unkept;
        verdict.why = why;
        return 0;
    }
    const key_place place = find_key(text, key);
    if (place.has_entry)
        return replace_value(text, place.entry, key, value, splice, verdict);
    return add_line(text, place, key, value, add_anyway, splice, verdict);
}

int unset_in_text(std::string_view text, std::string_view key,
                  grown_array<text_splice> &removed, edit_verdict &verdict) noexcept
{
    verdict = edit_verdict{};
    unset_line line;
    text_walk walk(text);
    while (const placed_piece *p = walk.next()) {
        if (p->column == 0) {
            if (line.open && close_line(text, line, false, removed, verdict) != 0)
                return -1;
            if (verdict.refusal != edit_refusal::none)
                return 0;
            line = unset_line{p->offset, p->line, true, false, false};
        }
        if (p->what.kind == piece_kind::end)
            return close_line(text, line, true, removed, verdict);
        if (reads_as_key(p->what, key))
            line.of_key = true;
        else if (p->what.kind == piece_kind::entry)
            line.of_other = true;
    }
    return line.open ? close_line(text, line, false, removed, verdict) : 0;
}

} // namespace quillet
