// Reading a configuration file into a list, and writing a list back.
#include "quillet.h"
#include "internal.h"
#include "conf_list.h"
#include "block_reader.h"
#include "settings.h"
#include "text/preproc.h"
#include "whole_file.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

using namespace quillet;

namespace {

// The list while it is read: grown geometrically, freed whole unless handed
// out by finish().
class list_builder {
public:
    list_builder() = default;
    list_builder(const list_builder &) = delete;
    list_builder &operator=(const list_builder &) = delete;
    ~list_builder()
    {
        for (std::size_t i = 0; i < count_; ++i) {
            std::free(entries_[i].key);
            std::free(entries_[i].value);
        }
        std::free(entries_);
    }

    // Takes ownership of key and value, also when it fails.
    bool append(char *key, char *value) noexcept
    {
        malloc_ptr<char> k(key), v(value);
        if (!k || !v || !reserve(count_ + 2))
            return false;
        entries_[count_++] = conf_entry{k.release(), v.release()};
        return true;
    }

    // The list, terminated and shrunk to its exact size; null on ENOMEM.
    conf_entry *finish() noexcept
    {
        if (!reserve(count_ + 1))
            return nullptr;
        entries_[count_] = conf_entry{nullptr, nullptr};
        auto *exact = static_cast<conf_entry *>(
            std::realloc(entries_, (count_ + 1) * sizeof(conf_entry)));
        conf_entry *list = exact ? exact : entries_;
        entries_ = nullptr;
        count_ = 0;
        return list;
    }

private:
    bool reserve(std::size_t slots) noexcept
    {
        if (slots <= capacity_)
            return true;
        std::size_t grown = std::max<std::size_t>(16, capacity_ * 2);
        auto *moved = static_cast<conf_entry *>(reallocate(entries_, grown * sizeof(conf_entry)));
        if (!moved)
            return false;
        entries_ = moved;
        capacity_ = grown;
        return true;
    }

    conf_entry *entries_ = nullptr;
    std::size_t count_ = 0;
    std::size_t capacity_ = 0;
};

// The reader knows from its cut what each text holds, so preproc() looks
// only for what is there.
bool append_entry(list_builder &list, const piece &p) noexcept
{
    // The key is copied first, so that it lies before its value in memory,
    // in the order that free_conf() and the caller's walk take them.
    char *key = preproc_copy(p.key(), p.key_kind);
    char *value = preproc_copy(p.value(), p.value_kind);
    return list.append(key, value);
}

// The list of what source holds, or null with errno set when memory runs
// out or a read fails: a list cut short, written back, would lose the rest.
template <class Source>
conf_entry *read_list(Source &source) noexcept
{
    list_builder list;
    piece_walk walk(source);
    while (const placed_piece *p = walk.next()) {
        if (p->what.kind == piece_kind::end)
            break;
        if (p->what.kind == piece_kind::entry && !append_entry(list, p->what))
            return nullptr;
    }
    if (walk.failed())
        return nullptr;
    return list.finish();
}

// A directory opens for reading but is no file: it counts as one that cannot
// be opened (EISDIR), so that the fallback is tried. A regular file's size
// comes with it, for the reader's choice of block.
opened_settings open_for_reading(const char *path, settings_source source) noexcept
{
    if (!path)
        return {unique_fd(), source};
    opened_settings opened{unique_fd(open_above_stdio(path, O_RDONLY | O_CLOEXEC)), source};
    struct stat status;
    if (opened.fd && ::fstat(opened.fd.get(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) {
            opened.fd.reset();
            errno = EISDIR;
        } else if (S_ISREG(status.st_mode) && status.st_size > 0) {
            opened.size = static_cast<std::size_t>(status.st_size);
        }
    }
    return opened;
}

// Why the list cannot be written, checked before anything is created, so
// that even a file written in place is left as it was: EINVAL for a line
// feed in a key or a value, which would start a line of its own that the
// reader takes for another setting; EOVERFLOW for an entry whose line the
// reader would cut. 0 when every entry can be written.
int unwritable(const conf_entry *list) noexcept
{
    for (const conf_entry *e = list; e && !ends_list(*e); ++e) {
        if (std::strchr(e->key, '\n') || std::strchr(e->value, '\n'))
            return EINVAL;
        if (entry_separator(std::strlen(e->key), std::strlen(e->value)).empty())
            return EOVERFLOW;
    }
    return 0;
}

bool put_entries(file_output &out, const void *context) noexcept
{
    for (auto *e = static_cast<const conf_entry *>(context); e && !ends_list(*e); ++e) {
        const std::string_view key = e->key;
        const std::string_view value = e->value;
        if (!out.put(key) || !out.put(entry_separator(key.size(), value.size())) ||
            !out.put(value) || !out.put("\n"))
            return false;
    }
    return true;
}

} // namespace

namespace quillet {

opened_settings open_settings(const char *path, const char *fallback) noexcept
{
    opened_settings opened = open_for_reading(path, settings_source::preferred);
    if (!opened.fd && fallback)
        opened = open_for_reading(fallback, settings_source::fallback);
    return opened;
}

namespace {

// Opens the file read_conf(path, fallback) reads and calls read(file, source)
// with its blocks; nothing, with errno set, when it does not open or its
// block cannot be had.
template <class Read>
auto read_settings_file(const char *path, const char *fallback, Read read) noexcept
    -> decltype(read(std::declval<block_reader &>(), settings_source::preferred))
{
    cancellation_off no_cancel;
    const opened_settings opened = open_settings(path, fallback);
    if (!opened.fd)
        return std::nullopt;
    block_reader file(opened.fd.get(), opened.size);
    if (!file)
        return std::nullopt;
    return read(file, opened.source);
}

} // namespace

std::optional<settings_read> read_settings(const char *path, const char *fallback) noexcept
{
    return read_settings_file(
        path, fallback,
        [](block_reader &file, settings_source source) noexcept -> std::optional<settings_read> {
            conf_entry *list = read_list(file);
            if (!list)
                return std::nullopt;
            return settings_read{list, source};
        });
}

std::optional<setting_found> find_setting(const char *path, const char *fallback,
                                          std::string_view key) noexcept
{
    return read_settings_file(
        path, fallback,
        [key](block_reader &file, settings_source source) noexcept -> std::optional<setting_found> {
            piece_walk walk(file);
            while (const placed_piece *p = walk.next()) {
                if (p->what.kind == piece_kind::end)
                    break;
                if (p->what.kind != piece_kind::entry ||
                    !preproc_gives(p->what.key(), key, p->what.key_kind))
                    continue;
                malloc_ptr<char> value(preproc_copy(p->what.value(), p->what.value_kind));
                if (!value)
                    return std::nullopt;
                return setting_found{std::move(value), source};
            }
            if (walk.failed())
                return std::nullopt;
            return setting_found{nullptr, source};
        });
}

conf_entry *parse_settings(std::string_view bytes) noexcept
{
    bytes_source source(bytes);
    return read_list(source);
}

} // namespace quillet

extern "C" {

conf_entry *read_conf(const char *path, const char *fallback)
{
    if (!fallback) {
        errno = -EINVAL;
        return nullptr;
    }
    const std::optional<settings_read> read = read_settings(path, fallback);
    return read ? read->list : nullptr;
}

int write_conf(const char *path, const conf_entry *list)
{
    if (const int error = unwritable(list)) {
        errno = error;
        return -1;
    }
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    cancellation_off no_cancel;
    return write_whole_file(path, put_entries, list);
}

} // extern "C"
