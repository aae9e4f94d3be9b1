// Text cleaning: line-end cut, space stripping and quote removal.
#include "quillet.h"
#include "internal.h"
#include "preproc.h"

#include <algorithm>
#include <cstring>

namespace quillet {

namespace {

bool is_quote(char c) noexcept { return c == '"' || c == '\''; }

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

bool is_space_or_quote(char c) noexcept { return c == ' ' || is_quote(c); }

// The three in-place cleaning steps behind the copying functions; each
// returns the string it was given.

// Removes every quote in one pass; the result equals removing the first quote
// and searching again from the start until none is left, without the
// quadratic cost on a quote-heavy line.
char *unquote_core(char *s) noexcept
{
    char *out = s + std::strcspn(s, "\"'");
    for (const char *in = out; *in; ++in) {
        if (!is_quote(*in))
            *out++ = *in;
    }
    *out = '\0';
    return s;
}

char *rstrip_core(char *s) noexcept
{
    std::size_t len = std::strlen(nonl(s));
    while (len > 0 && s[len - 1] == ' ')
        s[--len] = '\0';
    return s;
}

// Moves the text to the front instead of returning a pointer past the spaces:
// the caller frees exactly the pointer it gets back.
char *lstrip_core(char *s) noexcept
{
    nonl(s);
    std::size_t skip = std::strspn(s, " ");
    if (skip > 0)
        std::memmove(s, s + skip, std::strlen(s + skip) + 1);
    return s;
}

char *strip_core(char *s) noexcept { return lstrip_core(rstrip_core(s)); }

// A new copy of s with Step applied to it, or null with errno ENOMEM.
template <char *(*Step)(char *) noexcept>
char *cleaned_copy(const char *s) noexcept
{
    char *copy = copy_text(s);
    return copy ? Step(copy) : nullptr;
}

} // namespace

// The three steps at once, without a pass per step. The text ends at its
// first line end (or NUL, which ends the text of a line taken from a file).
// Quotes go before any space is stripped, so the spaces to strip at either
// edge are the run of spaces and quotes there; quotes inside are dropped
// while copying.
char *preproc_copy(std::string_view text, text_kind kind) noexcept
{
    const char *begin = text.data();
    const char *end = begin + text.size();
    if (kind == text_kind::any) {
        for (char stop : {'\0', '\r', '\n'})
            end = find_byte(begin, end, stop);
        kind = find_quote(begin, end) == end ? text_kind::plain : text_kind::quoted;
    }
    if (kind == text_kind::plain) {
        while (begin < end && *begin == ' ')
            ++begin;
        while (end > begin && end[-1] == ' ')
            --end;
        return copy_text({begin, static_cast<std::size_t>(end - begin)});
    }

    while (begin < end && is_space_or_quote(*begin))
        ++begin;
    while (end > begin && is_space_or_quote(end[-1]))
        --end;
    auto *out = static_cast<char *>(allocate(static_cast<std::size_t>(end - begin) + 1));
    if (!out)
        return nullptr;
    char *o = out;
    for (const char *in = begin; in < end; ++in) {
        if (!is_quote(*in))
            *o++ = *in;
    }
    *o = '\0';
    return out;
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

char *noquotes(const char *s) { return cleaned_copy<unquote_core>(s); }
char *rstrip(const char *s) { return cleaned_copy<rstrip_core>(s); }
char *lstrip(const char *s) { return cleaned_copy<lstrip_core>(s); }
char *strip(const char *s) { return cleaned_copy<strip_core>(s); }
char *preproc(const char *s) { return preproc_copy(s); }

} // extern "C"
