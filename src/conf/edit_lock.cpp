// The editors' lock: a lock file beside the target that only those who may
// write the target can open, and so lock (see edit_lock.h for the protocol).
#include "edit_lock.h"
#include "beside_file.h"
#include "write_target.h"

#include <algorithm>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <time.h>

namespace quillet {

namespace {

constexpr std::string_view lock_suffix = ".lock";

malloc_ptr<char> lock_name_of(std::string_view target) noexcept
{
    const std::string_view cut = cut_target(target);
    malloc_ptr<char> name(static_cast<char *>(allocate(1 + cut.size() + lock_suffix.size() + 1)));
    if (!name)
        return name;
    char *at = name.get();
    *at++ = '.';
    at = std::copy(cut.begin(), cut.end(), at);
    at = std::copy(lock_suffix.begin(), lock_suffix.end(), at);
    *at = '\0';
    return name;
}

bool same_file(const struct stat &a, const struct stat &b) noexcept
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

long long now_ms() noexcept
{
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void sleep_ms(long long ms) noexcept
{
    struct timespec pause {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

// Takes flock(LOCK_EX) on fd, trying again until deadline (a CLOCK_MONOTONIC
// time in milliseconds): first often, then every 50 ms, so that a short
// hold costs a short wait. 0, or ETIMEDOUT, or flock()'s errno.
int lock_until(int fd, long long deadline) noexcept
{
    long long pause = 1;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return 0;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return errno;
        const long long left = deadline - now_ms();
        if (left <= 0)
            return ETIMEDOUT;
        sleep_ms(std::min(pause, left));
        pause = std::min(pause * 2, 50LL);
    }
}

// Whether a lock file of status in a directory of dir_status may be
// trusted: one regular file of one name, and in a sticky directory one
// that the caller, the target's owner, the directory's owner or root made,
// as the kernel's rules for sticky directories trust them.
bool trusted_lock(const struct stat &lock, const struct stat &dir_status,
                  const struct stat &target) noexcept
{
    if (!S_ISREG(lock.st_mode) || lock.st_nlink != 1)
        return false;
    if (!(dir_status.st_mode & S_ISVTX))
        return true;
    const auto fsuid = static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1)));
    return lock.st_uid == fsuid || lock.st_uid == dir_status.st_uid || lock.st_uid == 0 ||
           (target.st_ino != 0 && lock.st_uid == target.st_uid);
}

// Whether the directory's answer to a new lock file means that it takes no
// new file: EACCES, EPERM, EROFS, or ENOENT from a directory that is there
// (a file system such as /proc, which makes no files of its own).
bool directory_refuses(int error) noexcept
{
    return error == EACCES || error == EPERM || error == EROFS || error == ENOENT;
}

} // namespace

edit_lock &edit_lock::operator=(edit_lock &&other) noexcept
{
    if (this != &other) {
        release();
        dir_ = std::move(other.dir_);
        name_ = std::move(other.name_);
        lock_name_ = std::move(other.lock_name_);
        fd_ = std::move(other.fd_);
    }
    return *this;
}

int edit_lock::take(const char *path, int wait_ms) noexcept
{
    release();
    write_target t;
    if (!find_write_place(path, t))
        return errno;
    dir_ = std::move(t.dir);
    name_ = std::move(t.name);
    lock_name_ = lock_name_of(name_.get());
    if (!lock_name_)
        return ENOMEM;
    bool no_lock_file = false;
    const int taken = take_lock_file(t, wait_ms, no_lock_file);
    if (!no_lock_file)
        return taken;
    lock_name_.reset();
    return take_target_itself(wait_ms);
}

int edit_lock::take_lock_file(const write_target &t, int wait_ms, bool &no_lock_file) noexcept
{
    const long long deadline = now_ms() + std::max(wait_ms, 0);
    constexpr int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    for (;;) {
        unique_fd fd(above_stdio(open_retrying_at(dir_.get(), lock_name_.get(), flags)));
        if (!fd && errno == ENOENT) {
            fd.reset(above_stdio(
                open_retrying_at(dir_.get(), lock_name_.get(), flags | O_CREAT | O_EXCL, 0200)));
            if (!fd && errno == EEXIST)
                continue;
            if (!fd && directory_refuses(errno)) {
                no_lock_file = true;
                return errno;
            }
            // Nobody may read it: the write bits of the target alone.
            const mode_t bits = t.status.st_ino != 0 ? t.status.st_mode & 0222 : 0200;
            if (fd && ::fchmod(fd.get(), bits) != 0)
                return errno;
        }
        if (!fd)
            return errno;
        struct stat lock;
        if (::fstat(fd.get(), &lock) != 0)
            return errno;
        // Removed by its holder since it was opened: begin again.
        if (lock.st_nlink == 0)
            continue;
        if (!trusted_lock(lock, t.dir_status, t.status))
            return EPERM;
        if (const int locked = lock_until(fd.get(), deadline); locked != 0)
            return locked;
        struct stat named;
        if (::fstatat(dir_.get(), lock_name_.get(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            same_file(named, lock)) {
            fd_ = std::move(fd);
            return 0;
        }
        // Removed by the holder that released it: begin again.
    }
}

int edit_lock::take_target_itself(int wait_ms) noexcept
{
    const long long deadline = now_ms() + std::max(wait_ms, 0);
    unique_fd fd(above_stdio(open_retrying_at(
        dir_.get(), name_.get(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)));
    if (!fd)
        return errno;
    struct stat status;
    if (::fstat(fd.get(), &status) != 0)
        return errno;
    if (!S_ISREG(status.st_mode))
        return S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    if (const int locked = lock_until(fd.get(), deadline); locked != 0)
        return locked;
    fd_ = std::move(fd);
    return 0;
}

void edit_lock::release() noexcept
{
    if (!fd_)
        return;
    errno_guard keep;
    struct stat held;
    struct stat named;
    // Removed while it is still locked, so that no one takes the name's
    // file meanwhile; only where the name still holds it.
    if (lock_name_ && ::fstat(fd_.get(), &held) == 0 &&
        ::fstatat(dir_.get(), lock_name_.get(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        same_file(held, named))
        ::unlinkat(dir_.get(), lock_name_.get(), 0);
    fd_.reset();
}

} // namespace quillet
