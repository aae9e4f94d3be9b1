// Extended attributes of the old file, given to the new one.
#include "extended_attributes.h"
#include "internal.h"

#include <string_view>
#include <sys/xattr.h>

namespace quillet {

namespace {

// A list of attribute names, or a value, read whole: its size asked for
// first, then read, and again while it grows meanwhile (ERANGE).
template <class Read>
bool read_sized(malloc_ptr<char> &bytes, std::size_t &size, Read read) noexcept
{
    for (;;) {
        const ssize_t wanted = read(nullptr, 0);
        if (wanted < 0)
            return false;
        // One byte more, so that an empty value still has a block.
        bytes.reset(static_cast<char *>(allocate(static_cast<std::size_t>(wanted) + 1)));
        if (!bytes)
            return false;
        const ssize_t got = read(bytes.get(), static_cast<std::size_t>(wanted));
        if (got >= 0) {
            size = static_cast<std::size_t>(got);
            return true;
        }
        if (errno != ERANGE)
            return false;
    }
}

bool no_attributes_here(int error) noexcept { return error == ENOTSUP; }

struct name_list {
    malloc_ptr<char> bytes;
    std::size_t size = 0;

    // Calls visit(name) for each name, in order, until it returns false.
    template <class Visit>
    bool each(Visit visit) const noexcept
    {
        for (std::size_t at = 0; at < size;) {
            const std::string_view name(bytes.get() + at);
            if (!visit(name.data()))
                return false;
            at += name.size() + 1;
        }
        return true;
    }

    bool holds(const char *wanted) const noexcept
    {
        return !each([&](const char *name) { return std::strcmp(name, wanted) != 0; });
    }
};

bool list_of_fd(int fd, name_list &list) noexcept
{
    if (read_sized(list.bytes, list.size, [&](char *to, std::size_t n) {
            return ::flistxattr(fd, to, n);
        }))
        return true;
    list.size = 0;
    return no_attributes_here(errno);
}

// Sets name on to as from has it, unless to has it so already. A name that
// from no longer has by the time it is read (ENODATA: removed since the
// listing) is not carried.
bool copy_one(int from, int to, const char *name) noexcept
{
    malloc_ptr<char> value;
    std::size_t size = 0;
    if (!read_sized(value, size, [&](char *out, std::size_t n) {
            return ::fgetxattr(from, name, out, n);
        }))
        return errno == ENODATA;
    malloc_ptr<char> present;
    std::size_t present_size = 0;
    {
        errno_guard keep;
        if (read_sized(present, present_size, [&](char *out, std::size_t n) {
                return ::fgetxattr(to, name, out, n);
            }) &&
            present_size == size && std::memcmp(present.get(), value.get(), size) == 0)
            return true;
    }
    return ::fsetxattr(to, name, value.get(), size, 0) == 0;
}

} // namespace

bool copy_extended_attributes(int from, int to) noexcept
{
    name_list old_names;
    name_list new_names;
    if (!list_of_fd(from, old_names) || !list_of_fd(to, new_names))
        return false;
    const bool dropped = new_names.each([&](const char *name) {
        return old_names.holds(name) || ::fremovexattr(to, name) == 0 || errno == ENODATA;
    });
    return dropped && old_names.each([&](const char *name) { return copy_one(from, to, name); });
}

} // namespace quillet
