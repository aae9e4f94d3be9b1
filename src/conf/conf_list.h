// The rule that ends a configuration list, shared by its operations and the
// writer.
#ifndef QUILLET_CONF_CONF_LIST_H
#define QUILLET_CONF_CONF_LIST_H

#include "quillet.h"

#include <cstddef>

namespace quillet {

// get_conf(), free_conf() and write_conf() end a list at the first entry
// missing either text; set_conf() looks at the key alone.
inline bool ends_list(const conf_entry &e) noexcept { return !e.key || !e.value; }

// The entries of list before the one that ends it; 0 for a null list.
inline std::size_t entries_in(const conf_entry *list) noexcept
{
    std::size_t count = 0;
    while (list && !ends_list(list[count]))
        ++count;
    return count;
}

} // namespace quillet

#endif
