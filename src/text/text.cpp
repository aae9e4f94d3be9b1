// Text cleaning: line-end cut, space stripping and quote removal.
#include "quillet.h"
#include "internal.h"

#include <cstring>

namespace quillet {

namespace {

bool is_quote(char c) noexcept { return c == '"' || c == '\''; }

} // namespace

// Removes every quote in one pass; the result equals removing the first quote
// and searching again from the start until none is left, without the
// quadratic cost on a quote-heavy line.
char *unquote_core(char *s) noexcept
{
    char *out = s;
    for (const char *in = s; *in; ++in) {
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

} // namespace quillet

using namespace quillet;

namespace {

template <char *(*Step)(char *) noexcept>
char *on_copy(const char *s) noexcept
{
    char *copy = copy_text(s);
    return copy ? Step(copy) : nullptr;
}

char *strip_core(char *s) noexcept { return lstrip_core(rstrip_core(s)); }

} // namespace

extern "C" {

// A line feed before the first carriage return ends the string there as well,
// so cutting at the first of the two is the same as cutting at each in turn.
char *nonl(char *s)
{
    s[std::strcspn(s, "\r\n")] = '\0';
    return s;
}

char *noquotes(const char *s) { return on_copy<unquote_core>(s); }
char *rstrip(const char *s) { return on_copy<rstrip_core>(s); }
char *lstrip(const char *s) { return on_copy<lstrip_core>(s); }
char *strip(const char *s) { return on_copy<strip_core>(s); }
char *preproc(const char *s) { return on_copy<preproc_core>(s); }

} // extern "C"
