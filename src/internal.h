// Internal helpers that the parts of the library share. Nothing here is
// exported: the library is built with hidden visibility and a version script.
#ifndef QUILLET_INTERNAL_H
#define QUILLET_INTERNAL_H

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <string_view>
#include <unistd.h>

#include "quillet.h"

// Code that may run in a child sharing the caller's memory, on a stack the
// sanitizer does not know: left uninstrumented, it neither warns about that
// stack nor poisons its shadow memory.
#define QUILLET_CHILD_SIDE [[gnu::no_sanitize_address]]

namespace quillet {

// Puts errno back as it was when it was made, unless dismissed: a failure
// reported before a cleanup survives the cleanup, and a call that succeeds
// leaves the caller's errno as it was. A child may use it too.
class errno_guard {
public:
    QUILLET_CHILD_SIDE errno_guard() noexcept : saved_(errno) {}
    errno_guard(const errno_guard &) = delete;
    errno_guard &operator=(const errno_guard &) = delete;
    QUILLET_CHILD_SIDE ~errno_guard()
    {
        if (!dismissed_)
            errno = saved_;
    }

    // Keeps errno as it is then: the call reports a failure of its own.
    void dismiss() noexcept { dismissed_ = true; }

private:
    int saved_;
    bool dismissed_ = false;
};

// Turns cancellation of the calling thread off for as long as it lives. The
// library is built without exceptions, so a cancellation would unwind
// through its frames without running a destructor: descriptors, children
// and temporary files would be left behind.
class cancellation_off {
public:
    cancellation_off() noexcept { ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_); }
    cancellation_off(const cancellation_off &) = delete;
    cancellation_off &operator=(const cancellation_off &) = delete;
    ~cancellation_off() { ::pthread_setcancelstate(old_, nullptr); }

private:
    int old_;
};

// Holds sig blocked in the calling thread for as long as it lives, so that
// a write to a broken pipe (SIGPIPE) or past the file size limit (SIGXFSZ)
// fails with its errno instead of ending the caller. An instance of sig that
// became pending meanwhile is discarded on the way out; one that was
// pending before stays for the caller.
class signal_held {
public:
    explicit signal_held(int sig) noexcept : sig_(sig)
    {
        sigset_t one;
        ::sigemptyset(&one);
        ::sigaddset(&one, sig);
        // pthread_sigmask() returns its error instead of setting errno.
        const int error = ::pthread_sigmask(SIG_BLOCK, &one, &old_mask_);
        held_ = error == 0;
        if (held_)
            was_pending_ = is_pending();
        else
            errno = error;
    }
    signal_held(const signal_held &) = delete;
    signal_held &operator=(const signal_held &) = delete;
    // False when the signal could not be blocked (errno set).
    explicit operator bool() const noexcept { return held_; }
    ~signal_held()
    {
        if (!held_)
            return;
        errno_guard keep;
        if (!was_pending_ && is_pending()) {
            sigset_t one;
            ::sigemptyset(&one);
            ::sigaddset(&one, sig_);
            const struct timespec now {};
            while (::sigtimedwait(&one, nullptr, &now) < 0 && errno == EINTR) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    }

private:
    bool is_pending() const noexcept
    {
        sigset_t pending;
        ::sigpending(&pending);
        return ::sigismember(&pending, sig_) == 1;
    }

    int sig_;
    bool held_ = false;
    bool was_pending_ = false;
    sigset_t old_mask_;
};

struct free_deleter {
    void operator()(void *p) const noexcept { std::free(p); }
};

// Owns a malloc()ed block; release() hands it to the caller.
template <class T>
using malloc_ptr = std::unique_ptr<T, free_deleter>;

// Owns a file descriptor and closes it once, keeping errno as it was so that
// a failure reported before the close survives it.
class unique_fd {
public:
    explicit unique_fd(int fd = -1) noexcept : fd_(fd) {}
    unique_fd(unique_fd &&other) noexcept : fd_(other.release()) {}
    unique_fd &operator=(unique_fd &&other) noexcept
    {
        reset(other.release());
        return *this;
    }
    ~unique_fd() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }

    void reset(int fd = -1) noexcept
    {
        if (fd_ >= 0) {
            errno_guard keep;
            ::close(fd_);
        }
        fd_ = fd;
    }

    // Hands the descriptor over, for a close whose result matters.
    int release() noexcept
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// Moves fd, when it is 0, 1 or 2, to the lowest free descriptor from 3 up
// (close-on-exec) and closes the low one. A caller that closed a standard
// stream gets that number back from the next open() or pipe(): a trace line
// written to standard error would then land in the library's file or pipe.
// Returns the descriptor, or -1 with errno set (fd is then closed).
inline int above_stdio(int fd) noexcept
{
    if (fd < 0 || fd > STDERR_FILENO)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    errno_guard keep;
    ::close(fd);
    return moved;
}

// open(), again after an interruption by a signal: opening a FIFO waits for
// its other end.
inline int open_retrying_at(int dir, const char *path, int flags, mode_t mode = 0) noexcept
{
    int fd;
    do
        fd = ::openat(dir, path, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

inline int open_retrying(const char *path, int flags, mode_t mode = 0) noexcept
{
    return open_retrying_at(AT_FDCWD, path, flags, mode);
}

inline int open_above_stdio(const char *path, int flags, mode_t mode = 0) noexcept
{
    return above_stdio(open_retrying(path, flags, mode));
}

// Writes all of data by write(data, size), a write() or pwrite() of one
// descriptor, going on after short writes and after EINTR (a handler
// installed without SA_RESTART must not cut a file short). Returns false
// with errno set. Async-signal-safe, so a child may use it too.
template <class Write>
QUILLET_CHILD_SIDE inline bool write_whole(Write write, const char *data, std::size_t size) noexcept
{
    while (size > 0) {
        const ssize_t n = write(data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Writes all of data to fd (see write_whole()).
QUILLET_CHILD_SIDE inline bool write_all(int fd, const char *data, std::size_t size) noexcept
{
    return write_whole([fd](const char *at, std::size_t n) { return ::write(fd, at, n); }, data,
                       size);
}

// Writes all of data to fd at offset (see write_whole()), not moving the
// descriptor's own offset.
inline bool pwrite_all(int fd, const char *data, std::size_t size, off_t offset) noexcept
{
    return write_whole(
        [fd, &offset](const char *at, std::size_t n) {
            const ssize_t written = ::pwrite(fd, at, n, offset);
            if (written > 0)
                offset += written;
            return written;
        },
        data, size);
}

// malloc() that reports failure as ENOMEM whatever the allocator did.
inline void *allocate(std::size_t size) noexcept
{
    void *p = std::malloc(size);
    if (!p)
        errno = ENOMEM;
    return p;
}

// calloc() that reports failure as ENOMEM whatever the allocator did.
inline void *allocate_zeroed(std::size_t count, std::size_t size) noexcept
{
    void *p = std::calloc(count, size);
    if (!p)
        errno = ENOMEM;
    return p;
}

// realloc() that reports failure as ENOMEM. The block is left in place on
// failure, so the caller assigns the result to a temporary and keeps its
// pointer until the call has succeeded.
inline void *reallocate(void *block, std::size_t size) noexcept
{
    void *p = std::realloc(block, size);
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

} // namespace quillet

#endif
