// Internal helpers shared by every part of the library. Nothing here is
// exported: the library is built with hidden visibility and a version script.
#ifndef QUILLET_INTERNAL_H
#define QUILLET_INTERNAL_H

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <unistd.h>

#include "quillet.h"

namespace quillet {

struct free_deleter {
    void operator()(void *p) const noexcept { std::free(p); }
};

// Owns a malloc()ed block; release() hands it to the caller.
template <class T>
using malloc_ptr = std::unique_ptr<T, free_deleter>;

// Closes a stream without touching errno, so a failure reported before the
// close survives it. Code that must know whether the close worked calls
// fclose() itself on the released pointer.
struct file_closer {
    void operator()(std::FILE *f) const noexcept
    {
        int saved = errno;
        std::fclose(f);
        errno = saved;
    }
};

using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// Owns a file descriptor and closes it once, keeping errno as it was so that
// a failure reported before the close survives it.
class unique_fd {
public:
    explicit unique_fd(int fd = -1) noexcept : fd_(fd) {}
    unique_fd(const unique_fd &) = delete;
    unique_fd &operator=(const unique_fd &) = delete;
    ~unique_fd() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }

    void reset(int fd = -1) noexcept
    {
        if (fd_ >= 0) {
            int saved = errno;
            ::close(fd_);
            errno = saved;
        }
        fd_ = fd;
    }

private:
    int fd_;
};

// malloc() that reports failure as ENOMEM whatever the allocator did.
inline void *allocate(std::size_t size) noexcept
{
    void *p = std::malloc(size);
    if (!p)
        errno = ENOMEM;
    return p;
}

// A new null-terminated copy of text, or null with errno ENOMEM.
inline char *copy_text(std::string_view text) noexcept
{
    auto *copy = static_cast<char *>(allocate(text.size() + 1));
    if (copy) {
        std::memcpy(copy, text.data(), text.size());
        copy[text.size()] = '\0';
    }
    return copy;
}

// get_conf(), free_conf() and write_conf() end a list at the first entry
// missing either text; set_conf() looks at the key alone.
inline bool ends_list(const conf_entry &e) noexcept { return !e.key || !e.value; }

// The three in-place cleaning steps behind the text functions; each returns
// the string it was given.
char *unquote_core(char *s) noexcept;
char *rstrip_core(char *s) noexcept;
char *lstrip_core(char *s) noexcept;

// What a text handed to preproc_copy() may hold, when the caller knows.
enum class text_kind {
    any,    // anything
    quoted, // quotes, but no carriage return, line feed or NUL
    plain,  // none of these: only the edge spaces go
};

// A new copy of text as preproc() makes it (and as unquote_core, rstrip_core
// and lstrip_core would in turn), or null with errno ENOMEM. A NUL inside
// text ends it, as it would end a C string.
char *preproc_copy(std::string_view text, text_kind kind = text_kind::any) noexcept;

} // namespace quillet

#endif
