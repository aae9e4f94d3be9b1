// The byte-exact edit of set: the library's walk finds the pieces and says
// what each is, the library's cleaners say what the reader keeps of a text;
// this file only places the bytes.
#include "file_edit.h"

#include "cli.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace quillet::cli {

namespace {

// Why the reader would not give s back as it is, as the end of a sentence
// that names s; null when it would.
const char *why_unkept(std::string_view s)
{
    return unkept_clause(why_text_unkept(s));
}

bool reads_as_key(const piece &p, std::string_view key)
{
    return p.kind == piece_kind::entry && preproc_gives(p.key(), key, p.key_kind);
}

// Where a key stands in a text: the entry piece the reader takes for its
// first entry, or else the piece that ends the reading, or neither; and the
// last entry read before the place of a new line; and whether the last
// piece walked was cut.
struct key_place {
    std::optional<placed_piece> entry;
    std::optional<placed_piece> end;
    std::optional<placed_piece> last_entry;
    bool last_cut = false;
};

key_place find_key(std::string_view text, std::string_view key)
{
    key_place place;
    text_walk walk(text);
    while (const placed_piece *p = walk.next()) {
        place.last_cut = p->what.cut;
        if (p->what.kind == piece_kind::end) {
            place.end = *p;
            break;
        }
        if (reads_as_key(p->what, key)) {
            place.entry = *p;
            break;
        }
        if (p->what.kind == piece_kind::entry)
            place.last_entry = *p;
    }
    return place;
}

// The bytes of an entry's value in the text: from the first to the last byte
// of its raw text that is no space, before the line end, and inside the
// quotes when a pair of the same quote character stands around them (the
// reader removes them, so a new value between them reads back as given);
// an empty value stands after the spaces.
struct byte_range {
    std::size_t begin, end;
};

byte_range value_bytes(std::string_view text, const piece &entry)
{
    const std::string_view value = strip_view(entry.value());
    const std::size_t begin = static_cast<std::size_t>(value.data() - text.data());
    if (is_quote_pair(value))
        return {begin + 1, begin + value.size() - 1};
    return {begin, begin + value.size()};
}

// The line end of the text's first line: CRLF or a line feed.
std::string_view line_end_of(std::string_view text)
{
    const std::size_t lf = text.find('\n');
    return lf != std::string_view::npos && lf > 0 && text[lf - 1] == '\r' ? "\r\n" : "\n";
}

// Whether an entry is written without spaces around its '='.
bool written_tight(const piece &entry)
{
    const std::string_view key = entry.key(), value = entry.value();
    return !key.empty() && key.back() != ' ' && !value.starts_with(' ');
}

std::string too_long()
{
    return "the line of KEY would be longer than the " + std::to_string(piece_max) +
           " bytes the reader takes at once";
}

std::string refused(const char *name, const char *why)
{
    return std::string(name) + " " + why;
}

// Where the reading goes on after the piece of text at offset, counted from
// that offset.
std::size_t goes_on_after(std::string_view text, std::size_t offset, const piece &p)
{
    return reading_goes_on_after(p, text.substr(offset + p.size));
}

// Whether the piece cut from edited at offset is an entry that reads as key
// and value and after which the reading goes on at offset + span: then the
// pieces after it are those of the text before the edit.
bool reads_back_at(std::string_view edited, std::size_t offset, std::string_view key,
                   std::string_view value, std::size_t span)
{
    const piece again = cut_piece(edited.substr(offset), true);
    return again.kind == piece_kind::entry && preproc_gives(again.key(), key, again.key_kind) &&
           preproc_gives(again.value(), value, again.value_kind) &&
           goes_on_after(edited, offset, again) == span;
}

text_edit replace_value(std::string_view text, const placed_piece &entry, std::string_view key,
                        std::string_view value)
{
    const byte_range old = value_bytes(text, entry.what);
    std::string edited;
    edited.reserve(text.size() - (old.end - old.begin) + value.size());
    edited.append(text.substr(0, old.begin)).append(value).append(text.substr(old.end));
    const std::size_t span =
        goes_on_after(text, entry.offset, entry.what) - (old.end - old.begin) + value.size();
    if (reads_back_at(edited, entry.offset, key, value, span))
        return {std::move(edited), {}};
    const std::string_view after = text.substr(entry.offset + entry.what.size);
    if (line_goes_on(entry.what, after))
        return {{}, "line " + std::to_string(entry.line) + " is longer than the " +
                        std::to_string(piece_max) +
                        " bytes the reader takes at once, and a VALUE of another length "
                        "would move the place where it is cut"};
    return {{}, too_long()};
}

text_edit add_line(std::string_view text, const key_place &place, std::string_view key,
                   std::string_view value, bool add_anyway)
{
    if (const char *why = why_unkept(key))
        return {{}, refused("KEY", why)};
    const std::optional<placed_piece> &end = place.end;
    if (end && !add_anyway)
        return {{}, "the reading ends at line " + std::to_string(end->line) + ", " +
                        std::string(reading_ends_early) + ": " + reading_end_words(*end) +
                        "; --add-anyway adds the line for KEY above it"};
    const std::string_view line_end = line_end_of(text);
    // A carriage return before the line feed is a byte of the line's value.
    std::string_view separator = entry_separator(key.size(), value.size() + line_end.size() - 1);
    if (separator.empty())
        return {{}, too_long()};
    if (place.last_entry && written_tight(place.last_entry->what))
        separator = "=";
    std::string line(key);
    line.append(separator).append(value).append(line_end);
    const piece p = cut_piece(line, true);
    if (p.kind == piece_kind::comment)
        return {{}, refused("KEY", unkept_clause(unkept::hash_starts_key))};
    if (p.kind != piece_kind::entry || p.equals != key.size() + separator.find('='))
        return {{}, refused("KEY", unkept_clause(unkept::equals_in_key))};
    if (end && end->column != 0)
        return {{}, "the reading ends inside line " + std::to_string(end->line) +
                        ", which is longer than the " + std::to_string(piece_max) +
                        " bytes the reader takes at once: a line for KEY there would split it"};
    // The line goes where a line starts: before the piece that ends the
    // reading, or after the text's last line end, which the text gets when
    // it lacks one. That line end becomes a byte of the last piece, which
    // reads as before since the reader cuts its texts at a line end; behind
    // a cut last piece it is a line feed alone, which the reader skips (a
    // carriage return there would end the reading).
    const std::size_t at = end ? end->offset : text.size();
    std::string edited(text.substr(0, at));
    if (at == text.size() && !text.empty() && text.back() != '\n')
        edited += place.last_cut ? "\n" : line_end;
    const std::size_t line_at = edited.size();
    edited.append(line).append(text.substr(at));
    if (!reads_back_at(edited, line_at, key, value, line.size()))
        return {{}, too_long()};
    return {std::move(edited), {}};
}

} // namespace

std::string reading_end_words(const placed_piece &end)
{
    const std::string_view bytes = end.what.bytes();
    const std::string_view text = bytes.ends_with('\n') ? bytes.substr(0, bytes.size() - 1) : bytes;
    const char *why = "no '=' in it";
    const std::string_view unindented = lstrip_view(bytes);
    if (unindented.empty())
        why = "spaces or a carriage return alone: only a line feed as the first byte makes an "
              "empty line";
    else if (unindented.front() == '#')
        why = "an indented comment: only a '#' as the first byte makes a comment";
    return quoted(text) + " (" + why + ")";
}

text_edit set_in_text(std::string_view text, const char *key, const char *value, bool add_anyway)
{
    if (const char *why = why_unkept(value))
        return {{}, refused("VALUE", why)};
    const key_place place = find_key(text, key);
    if (place.entry)
        return replace_value(text, *place.entry, key, value);
    return add_line(text, place, key, value, add_anyway);
}

text_edit unset_in_text(std::string_view text, std::string_view key, std::size_t &removed)
{
    removed = 0;
    std::string edited;
    std::size_t kept_to = 0; // the bytes before it are in edited or removed
    text_walk walk(text);
    while (const placed_piece *p = walk.next()) {
        if (p->what.kind == piece_kind::end)
            break;
        const std::size_t line_start = p->offset - p->column;
        if (!reads_as_key(p->what, key) || line_start < kept_to)
            continue;
        const std::size_t lf = text.find('\n', p->offset);
        const std::size_t line_end = lf == std::string_view::npos ? text.size() : lf + 1;
        edited.append(text.substr(kept_to, line_start - kept_to));
        kept_to = line_end;
        ++removed;
    }
    edited.append(text.substr(kept_to));
    return {std::move(edited), {}};
}

} // namespace quillet::cli
