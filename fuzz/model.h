// Shared by the fuzz targets: a check that aborts with its source line, and
// the text-cleaning rules written out step by step, as plainly as they are
// stated, to compare the library against. The models favour being obviously
// right over being fast.
#ifndef QUILLET_FUZZ_MODEL_H
#define QUILLET_FUZZ_MODEL_H

#include <cstdio>
#include <cstdlib>
#include <string>

#define FUZZ_CHECK(cond)                                                       \
    do {                                                                       \
        if (!(cond)) {                                                         \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__,        \
                         __LINE__, #cond);                                     \
            std::abort();                                                      \
        }                                                                      \
    } while (0)

namespace model {

// The line-end cut: the first carriage return becomes the end, then the first
// line feed of what is left does.
inline std::string nonl(std::string s)
{
    std::size_t cr = s.find('\r');
    if (cr != std::string::npos)
        s.resize(cr);
    std::size_t lf = s.find('\n');
    if (lf != std::string::npos)
        s.resize(lf);
    return s;
}

// Removes the first quote, then searches again from the start, until none is
// left.
inline std::string unquote_core(std::string s)
{
    for (;;) {
        std::size_t q = s.find_first_of("\"'");
        if (q == std::string::npos)
            return s;
        s.erase(q, 1);
    }
}

inline std::string rstrip_core(std::string s)
{
    s = nonl(s);
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

inline std::string lstrip_core(std::string s)
{
    s = nonl(s);
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ')
        ++i;
    return s.substr(i);
}

inline std::string noquotes(const std::string &s) { return unquote_core(s); }
inline std::string rstrip(const std::string &s) { return rstrip_core(s); }
inline std::string lstrip(const std::string &s) { return lstrip_core(s); }
inline std::string strip(const std::string &s)
{
    return lstrip_core(rstrip_core(s));
}
inline std::string preproc(const std::string &s)
{
    return lstrip_core(rstrip_core(unquote_core(s)));
}

} // namespace model

#endif
