// The byte-exact edit of set: the library's cutter finds the pieces and
// says what each is, the library's cleaners say what the reader keeps of a
// text; this file only places the bytes.
#include "file_edit.h"

#include "cli.h"
#include "file_pieces.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace quillet::cli {

namespace {

// What the reader makes of the raw text on one side of an entry's '='.
std::string read_as(std::string_view raw)
{
    return cleaned(preproc(std::string(raw)));
}

// Why the reader would not give s back as it is, as the end of a sentence
// that names s; null when it would.
const char *why_unkept(const char *s)
{
    if (cleaned(preproc(s)) == s)
        return nullptr;
    if (cleaned(noquotes(s)) != s)
        return "holds a quote character, which the reader removes";
    std::string cut(s);
    if (std::strlen(nonl(cut.data())) != cut.size())
        return "holds a carriage return or a line feed, where the reader cuts it";
    return "begins or ends with a space, which the reader strips";
}

// Where a key stands in a text: the entry piece the reader takes for its
// first entry, or else the piece that ends the reading, or neither; and the
// last entry read before the place of a new line.
struct key_place {
    std::optional<placed_piece> entry;
    std::optional<placed_piece> end;
    std::optional<placed_piece> last_entry;
};

bool reads_as_key(const placed_piece &p, std::string_view key)
{
    return p.what.kind == piece_kind::entry && read_as(p.what.key()) == key;
}

key_place find_key(std::string_view text, std::string_view key)
{
    key_place place;
    piece_walk walk(text);
    while (std::optional<placed_piece> p = walk.next()) {
        if (p->what.kind == piece_kind::end) {
            place.end = p;
            break;
        }
        if (reads_as_key(*p, key)) {
            place.entry = p;
            break;
        }
        if (p->what.kind == piece_kind::entry)
            place.last_entry = p;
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

byte_range value_bytes(std::string_view text, const placed_piece &entry)
{
    std::string after(entry.what.value());
    after.resize(std::strlen(nonl(after.data())));
    const std::size_t leading = after.size() - cleaned(lstrip(after)).size();
    const std::size_t trimmed = cleaned(rstrip(after)).size();
    const std::size_t at = entry.offset + entry.what.equals + 1;
    byte_range value{at + leading, at + std::max(leading, trimmed)};
    if (is_quote_pair(text.substr(value.begin, value.end - value.begin))) {
        ++value.begin;
        --value.end;
    }
    return value;
}

// The line end of the text's first line: CRLF or a line feed.
std::string_view line_end_of(std::string_view text)
{
    const std::size_t lf = text.find('\n');
    return lf != std::string_view::npos && lf > 0 && text[lf - 1] == '\r' ? "\r\n" : "\n";
}

// Whether an entry is written without spaces around its '='.
bool written_tight(const placed_piece &entry)
{
    const std::string_view key = entry.what.key(), value = entry.what.value();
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

text_edit replace_value(std::string_view text, const placed_piece &entry, std::string_view value)
{
    const byte_range old = value_bytes(text, entry);
    std::string edited;
    edited.reserve(text.size() - (old.end - old.begin) + value.size());
    edited.append(text.substr(0, old.begin)).append(value).append(text.substr(old.end));
    // The reading must go on after the edited entry where it went on after
    // the old one, moved by the change in length, so that every piece after
    // it is cut as before.
    const std::size_t went_on = reading_goes_on_at(text, entry.offset, entry.what);
    const piece again = cut_piece(std::string_view(edited).substr(entry.offset), true);
    if (again.kind == piece_kind::entry &&
        reading_goes_on_at(edited, entry.offset, again) ==
            went_on - (old.end - old.begin) + value.size())
        return {std::move(edited), {}};
    if (line_goes_on(text, entry))
        return {{}, "line " + std::to_string(entry.line) + " is longer than the " +
                        std::to_string(piece_max) +
                        " bytes the reader takes at once, and a VALUE of another length "
                        "would move the place where it is cut"};
    return {{}, too_long()};
}

text_edit add_line(std::string_view text, const key_place &place, const char *key,
                   std::string_view value)
{
    if (const char *why = why_unkept(key))
        return {{}, refused("KEY", why)};
    const std::string_view line_end = line_end_of(text);
    // A carriage return before the line feed is a byte of the line's value.
    std::string_view separator =
        entry_separator(std::strlen(key), value.size() + line_end.size() - 1);
    if (separator.empty())
        return {{}, too_long()};
    if (place.last_entry && written_tight(*place.last_entry))
        separator = "=";
    const std::string line =
        std::string(key) + std::string(separator) + std::string(value) + std::string(line_end);
    const piece p = cut_piece(line, true);
    if (p.kind == piece_kind::comment)
        return {{}, "KEY begins with '#', which makes its line a comment"};
    if (p.kind != piece_kind::entry || p.equals != std::strlen(key) + separator.find('='))
        return {{}, "KEY holds '=', where the reader splits its line"};
    const std::optional<placed_piece> &end = place.end;
    if (end && end->column != 0)
        return {{}, "the reading ends inside line " + std::to_string(end->line) +
                        ", which is longer than the " + std::to_string(piece_max) +
                        " bytes the reader takes at once: a line for KEY there would split it"};
    const std::size_t at = end ? end->offset : text.size();
    std::string edited(text.substr(0, at));
    if (at == text.size() && !text.empty() && text.back() != '\n')
        edited += line_end;
    edited.append(line).append(text.substr(at));
    return {std::move(edited), {}};
}

} // namespace

text_edit set_in_text(std::string_view text, const char *key, const char *value)
{
    if (const char *why = why_unkept(value))
        return {{}, refused("VALUE", why)};
    const key_place place = find_key(text, key);
    if (place.entry)
        return replace_value(text, *place.entry, value);
    return add_line(text, place, key, value);
}

text_edit unset_in_text(std::string_view text, std::string_view key, std::size_t &removed)
{
    removed = 0;
    std::string edited;
    std::size_t kept_to = 0; // the bytes before it are in edited or removed
    piece_walk walk(text);
    while (std::optional<placed_piece> p = walk.next()) {
        if (p->what.kind == piece_kind::end)
            break;
        const std::size_t line_start = p->offset - p->column;
        if (!reads_as_key(*p, key) || line_start < kept_to)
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
