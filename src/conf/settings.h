// The configuration reader as the library's own parts use it: read_conf()
// that also tells which of its two files it read, the file it would open,
// and the list it makes of bytes already in memory. The quillet command
// reads, checks and edits files through these, so that it follows
// read_conf()'s rules because it runs the same code.
#ifndef QUILLET_CONF_SETTINGS_H
#define QUILLET_CONF_SETTINGS_H

#include "internal.h"

#include <optional>
#include <string_view>

namespace quillet {

enum class settings_source { preferred, fallback };

struct opened_settings {
    unique_fd fd;
    settings_source source = settings_source::preferred;
    std::size_t size = 0; // a regular file's size when it was opened, else 0
};

// Opens, for reading, the file read_conf(path, fallback) reads: path, or
// fallback where path is null or cannot be opened. A directory counts as a
// file that cannot be opened (EISDIR). With fallback null only path is
// tried. An empty fd with errno as the last failed opening set it when
// neither opens. The descriptor is close-on-exec and 3 or above.
opened_settings open_settings(const char *path, const char *fallback) noexcept;

struct settings_read {
    conf_entry *list; // the caller's, released with free_conf()
    settings_source source;
};

// read_conf(path, fallback), which also says which file it read. Nothing,
// with errno set, where read_conf() returns null.
std::optional<settings_read> read_settings(const char *path, const char *fallback) noexcept;

// What get_conf(read_conf(path, fallback), key) gives, found without a
// list: the file is read only up to the first entry that the reader reads
// as key, the one get_conf() gives of equal keys. value is null when key is
// not set. Nothing, with errno set, where read_conf() returns null (neither
// file opens, a read fails before the key is found, memory runs out).
struct setting_found {
    malloc_ptr<char> value;
    settings_source source;
};
std::optional<setting_found> find_setting(const char *path, const char *fallback,
                                          std::string_view key) noexcept;

// The list read_conf() makes of a file holding exactly these bytes; null
// with errno ENOMEM.
conf_entry *parse_settings(std::string_view bytes) noexcept;

} // namespace quillet

#endif
