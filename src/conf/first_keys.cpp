// quillet_list_keep_first(): a list with each key once, at its first entry.
#include "quillet_extra.h"

#include "conf/list_keys.h"
#include "internal.h"

extern "C" {

long quillet_list_keep_first(conf_entry *list)
{
    quillet::list_keys keys(list);
    if (!keys.ready())
        return -1;
    const std::size_t count = keys.size();
    // The later entries are emptied first and the list closed up after: the
    // index finds each first key at its place in the list as it was.
    for (std::size_t at = 0; at < count; ++at) {
        if (!keys.seen_before(at))
            continue;
        std::free(list[at].key);
        std::free(list[at].value);
        list[at] = conf_entry{nullptr, nullptr};
    }
    std::size_t kept = 0;
    for (std::size_t at = 0; at < count; ++at) {
        if (list[at].key)
            list[kept++] = list[at];
    }
    if (kept < count)
        list[kept] = list[count];
    return static_cast<long>(count - kept);
}

} // extern "C"
