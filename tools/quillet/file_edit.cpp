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
// first entry, or else the piece that ends the reading, or neither.
struct key_place {
    std::optional<placed_piece> entry;
    std::optional<placed_piece> end;
};

key_place find_key(std::string_view text, std::string_view key)
{
    piece_walk walk(text);
    while (std::optional<placed_piece> p = walk.next()) {
        if (p->what.kind == piece_kind::end)
            return {std::nullopt, p};
        if (p->what.kind == piece_kind::entry && read_as(p->what.key()) == key)
            return {p, std::nullopt};
    }
    return {};
}

// The bytes of an entry's value in the text: from the first to the last byte
// of its raw text that is no space, before the line end; an empty value
// stands after the spaces.
struct byte_range {
    std::size_t begin, end;
};

byte_range value_bytes(const placed_piece &entry)
{
    std::string after(entry.what.value());
    after.resize(std::strlen(nonl(after.data())));
    const std::size_t leading = after.size() - cleaned(lstrip(after)).size();
    const std::size_t trimmed = cleaned(rstrip(after)).size();
    const std::size_t at = entry.offset + entry.what.equals + 1;
    return {at + leading, at + std::max(leading, trimmed)};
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
    const byte_range old = value_bytes(entry);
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

text_edit add_line(std::string_view text, const std::optional<placed_piece> &end, const char *key,
                   std::string_view value)
{
    if (const char *why = why_unkept(key))
        return {{}, refused("KEY", why)};
    const std::string_view separator = entry_separator(std::strlen(key), value.size());
    if (separator.empty())
        return {{}, too_long()};
    const std::string line = std::string(key) + std::string(separator) + std::string(value) + "\n";
    const piece p = cut_piece(line, true);
    if (p.kind == piece_kind::comment)
        return {{}, "KEY begins with '#', which makes its line a comment"};
    if (p.kind != piece_kind::entry || p.equals != std::strlen(key) + separator.find('='))
        return {{}, "KEY holds '=', where the reader splits its line"};
    if (end && end->column != 0)
        return {{}, "the reading ends inside line " + std::to_string(end->line) +
                        ", which is longer than the " + std::to_string(piece_max) +
                        " bytes the reader takes at once: a line for KEY there would split it"};
    const std::size_t at = end ? end->offset : text.size();
    std::string edited(text.substr(0, at));
    if (at == text.size() && !text.empty() && text.back() != '\n')
        edited += '\n';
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
    return add_line(text, place.end, key, value);
}

} // namespace quillet::cli
