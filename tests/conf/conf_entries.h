// The entries of a conf list as values, and owners for lists and strings.
#ifndef QUILLET_CONF_ENTRIES_H
#define QUILLET_CONF_ENTRIES_H

#include <quillet.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qtest {

using Entries = std::vector<std::pair<std::string, std::string>>;

// The entries of a list up to its terminator.
inline Entries entries_of(const conf_entry *list)
{
    Entries out;
    for (const conf_entry *e = list; e && e->key && e->value; ++e)
        out.emplace_back(e->key, e->value);
    return out;
}

struct ConfFree {
    void operator()(conf_entry *l) const { free_conf(l); }
};
using ConfPtr = std::unique_ptr<conf_entry, ConfFree>;

struct CFree {
    void operator()(char *p) const { std::free(p); }
};
using CString = std::unique_ptr<char, CFree>;

// A list of the one entry "k" = value.
inline ConfPtr one_entry(const char *value)
{
    conf_entry *list = nullptr;
    set_conf(&list, "k", value);
    return ConfPtr(list);
}

} // namespace qtest

#endif
