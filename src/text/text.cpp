// Text cleaning: line-end cut, space stripping and quote removal.
#include "quillet.h"
#include "internal.h"
#include "preproc.h"

#include <cstring>

namespace quillet {

namespace {

// The first byte of [begin, end) equal to c, or end.
const char *find_byte(const char *begin, const char *end, char c) noexcept
{
    auto *hit = static_cast<const char *>(
        std::memchr(begin, c, static_cast<std::size_t>(end - begin)));
    return hit ? hit : end;
}

const char *find_quote(const char *begin, const char *end) noexcept
{
    return find_byte(begin, find_byte(begin, end, '"'), '\'');
}

bool is_space(char c) noexcept { return c == ' '; }

// Quotes go before any space is stripped, so the spaces to strip at either
// edge of a text that holds quotes are the run of spaces and quotes there.
bool is_space_or_quote(char c) noexcept { return c == ' ' || is_quote(c); }

template <class Edge>
std::string_view without_trailing(std::string_view text, Edge edge) noexcept
{
    while (!text.empty() && edge(text.back()))
        text.remove_suffix(1);
    return text;
}

template <class Edge>
std::string_view without_leading(std::string_view text, Edge edge) noexcept
{
    while (!text.empty() && edge(text.front()))
        text.remove_prefix(1);
    return text;
}

// A new copy of text without its quotes, or null with errno ENOMEM.
char *unquote_core(std::string_view text) noexcept
{
    auto *out = static_cast<char *>(allocate(text.size() + 1));
    if (!out)
        return nullptr;
    char *o = out;
    for (char c : text) {
        if (!is_quote(c))
            *o++ = c;
    }
    *o = '\0';
    return out;
}

} // namespace

// The cleaning steps, each on a view of the text, so that every function is
// one copy of what they leave.

std::string_view before_line_end(std::string_view text) noexcept
{
    const char *end = text.data() + text.size();
    for (char stop : {'\0', '\r', '\n'})
        end = find_byte(text.data(), end, stop);
    return {text.data(), static_cast<std::size_t>(end - text.data())};
}

std::string_view rstrip_view(std::string_view text) noexcept
{
    return without_trailing(before_line_end(text), is_space);
}

std::string_view lstrip_view(std::string_view text) noexcept
{
    return without_leading(before_line_end(text), is_space);
}

// The leading spaces go first, so that an empty result stands after them.
std::string_view strip_view(std::string_view text) noexcept
{
    return without_trailing(lstrip_view(text), is_space);
}

namespace {

// What preproc() keeps of text, before the quotes inside go: the line-end
// cut and the edges (spaces, and the quotes among them); quoted tells
// whether quotes are left inside.
struct preproc_span {
    std::string_view text;
    bool quoted;
};

preproc_span preproc_edges(std::string_view text, text_kind kind) noexcept
{
    if (kind == text_kind::any) {
        text = before_line_end(text);
        kind = find_quote(text.data(), text.data() + text.size()) == text.data() + text.size()
                   ? text_kind::plain
                   : text_kind::quoted;
    }
    if (kind == text_kind::plain)
        return {without_leading(without_trailing(text, is_space), is_space), false};
    return {without_leading(without_trailing(text, is_space_or_quote), is_space_or_quote), true};
}

} // namespace

// The steps of preproc() at once: the edges, then the quotes inside while
// copying.
char *preproc_copy(std::string_view text, text_kind kind) noexcept
{
    const preproc_span kept = preproc_edges(text, kind);
    return kept.quoted ? unquote_core(kept.text) : copy_text(kept.text);
}

bool preproc_gives(std::string_view text, std::string_view wanted, text_kind kind) noexcept
{
    const preproc_span kept = preproc_edges(text, kind);
    if (!kept.quoted)
        return kept.text == wanted;
    std::size_t matched = 0;
    for (char c : kept.text) {
        if (is_quote(c))
            continue;
        if (matched == wanted.size() || wanted[matched] != c)
            return false;
        ++matched;
    }
    return matched == wanted.size();
}

} // namespace quillet

using namespace quillet;

extern "C" {

// The first carriage return is cut before the first line feed is looked
// for, so when a line feed comes first both become terminating nulls.
char *nonl(char *s)
{
    if (char *cr = std::strchr(s, '\r'))
        *cr = '\0';
    if (char *lf = std::strchr(s, '\n'))
        *lf = '\0';
    return s;
}

char *noquotes(const char *s) { return unquote_core(s); }
char *rstrip(const char *s) { return copy_text(rstrip_view(s)); }
char *lstrip(const char *s) { return copy_text(lstrip_view(s)); }
char *strip(const char *s) { return copy_text(strip_view(s)); }
char *preproc(const char *s) { return preproc_copy(s); }

} // extern "C"
