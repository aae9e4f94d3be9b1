// The rule that ends a configuration list, shared by its operations and the
// writer.
#ifndef QUILLET_CONF_CONF_LIST_H
#define QUILLET_CONF_CONF_LIST_H

#include "quillet.h"

namespace quillet {

// get_conf(), free_conf() and write_conf() end a list at the first entry
// missing either text; set_conf() looks at the key alone.
inline bool ends_list(const conf_entry &e) noexcept { return !e.key || !e.value; }

} // namespace quillet

#endif
