// The in-memory configuration list: lookup, set and release.
#include "quillet.h"
#include "internal.h"
#include "conf_list.h"

#include <cstring>

using namespace quillet;

extern "C" {

char *get_conf(const conf_entry *list, const char *key)
{
    if (!list)
        return nullptr;
    for (const conf_entry *e = list; !ends_list(*e); ++e) {
        if (std::strcmp(e->key, key) == 0)
            return copy_text(e->value);
    }
    return nullptr;
}

conf_entry *set_conf(conf_entry **list_ptr, const char *key, const char *value)
{
    conf_entry *list = *list_ptr;
    std::size_t n = 0;
    if (list) {
        for (; list[n].key; ++n) {
            if (std::strcmp(list[n].key, key) != 0)
                continue;
            // Copy before freeing: value may be this entry's own text.
            char *copy = copy_text(value);
            if (!copy)
                return list;
            std::free(list[n].value);
            list[n].value = copy;
            return list;
        }
    }

    // Make both copies before the array moves, so a failure leaves the list
    // exactly as it was.
    malloc_ptr<char> key_copy(copy_text(key));
    malloc_ptr<char> value_copy(key_copy ? copy_text(value) : nullptr);
    if (!value_copy)
        return list;
    auto *grown = static_cast<conf_entry *>(reallocate(list, (n + 2) * sizeof(conf_entry)));
    if (!grown)
        return list;
    grown[n] = conf_entry{key_copy.release(), value_copy.release()};
    grown[n + 1] = conf_entry{nullptr, nullptr};
    *list_ptr = grown;
    return grown;
}

void free_conf(conf_entry *list)
{
    if (!list)
        return;
    for (conf_entry *e = list; !ends_list(*e); ++e) {
        std::free(e->key);
        std::free(e->value);
    }
    std::free(list);
}

} // extern "C"
