// New files beside a target: their names, the writer's lock on them, and the
// clean-up of those that a writer killed on the way left behind.
//
// Where the file system has no unnamed files (O_TMPFILE), the new text is
// written under its name from the start, and a writer killed meanwhile
// leaves a part of it there. Each writer holds a lock on its new file until
// the file is renamed or removed; the kernel drops the lock of a process
// that dies. So a file in a slot whose lock can be taken has no writer any
// more, and the next write of the same target removes it.
#include "beside_file.h"

#include <algorithm>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>

namespace quillet {

namespace {

constexpr std::size_t max_target_in_name = 200;
constexpr std::string_view slot_stem = "quillet-new";
constexpr std::string_view random_stem = "quillet-";
constexpr std::size_t random_letters = 8;
// The longest suffix: the random one.
constexpr std::size_t suffix_size = random_stem.size() + random_letters;
constexpr std::string_view letters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

bool same_file(const struct stat &a, const struct stat &b) noexcept
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether name in dir still holds the file open at fd.
bool name_holds(int dir, const char *name, int fd) noexcept
{
    struct stat by_name;
    struct stat by_fd;
    return ::fstatat(dir, name, &by_name, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &by_fd) == 0 &&
           same_file(by_name, by_fd);
}

int lock_file(int fd, int how) noexcept
{
    int locked;
    do
        locked = ::flock(fd, how);
    while (locked != 0 && errno == EINTR);
    return locked;
}

void remove_if_unheld(int dir, const char *name) noexcept
{
    unique_fd fd(above_stdio(
        ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)));
    struct stat status;
    if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return;
    // Held while the name is removed, so that no writer takes it meanwhile.
    if (lock_file(fd.get(), LOCK_EX | LOCK_NB) != 0 || !name_holds(dir, name, fd.get()))
        return;
    ::unlinkat(dir, name, 0);
}

} // namespace

std::string_view cut_target(std::string_view target) noexcept
{
    return {target.data(), std::min(target.size(), max_target_in_name)};
}

beside_name::beside_name(std::string_view target) noexcept
{
    const std::string_view cut = cut_target(target);
    const std::size_t size = 1 + cut.size() + 1 + suffix_size;
    name_.reset(static_cast<char *>(allocate(size + 1)));
    if (!name_)
        return;
    char *at = name_.get();
    *at++ = '.';
    at = std::copy(cut.begin(), cut.end(), at);
    *at++ = '.';
    suffix_ = at;
    *suffix_ = '\0';
}

void beside_name::take_slot(unsigned i) noexcept
{
    char *at = std::copy(slot_stem.begin(), slot_stem.end(), suffix_);
    *at++ = static_cast<char>('0' + i % 10);
    *at = '\0';
}

void beside_name::draw_letters(unsigned attempt) noexcept
{
    unsigned char bytes[random_letters];
    if (::getrandom(bytes, random_letters, GRND_NONBLOCK) != static_cast<ssize_t>(random_letters)) {
        // No entropy yet (early boot): the clock, the thread and the attempt
        // still make a collision unlikely, and O_EXCL makes it harmless.
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        auto mix = static_cast<unsigned long long>(now.tv_nsec) ^
                   (static_cast<unsigned long long>(::syscall(SYS_gettid)) << 32) ^ attempt;
        for (unsigned char &byte : bytes) {
            mix = mix * 6364136223846793005ull + 1442695040888963407ull;
            byte = static_cast<unsigned char>(mix >> 56);
        }
    }
    char *at = std::copy(random_stem.begin(), random_stem.end(), suffix_);
    for (std::size_t i = 0; i < random_letters; ++i)
        *at++ = letters[bytes[i] % letters.size()];
    *at = '\0';
}

bool hold_new_file(int fd, int dir, const char *name) noexcept
{
    // A file system without locks gives none to a clean-up either, which
    // then removes nothing.
    if (lock_file(fd, LOCK_EX | LOCK_NB) == 0)
        return !name || name_holds(dir, name, fd);
    if (errno != EWOULDBLOCK)
        return true;
    // Whoever holds it (a reader of a new file that anyone may read) keeps
    // its open file, not the name.
    if (name && name_holds(dir, name, fd))
        ::unlinkat(dir, name, 0);
    return false;
}

void remove_leftovers(int dir, std::string_view target) noexcept
{
    errno_guard keep;
    beside_name name(target);
    if (!name)
        return;
    for (unsigned i = 0; i < beside_name::slots; ++i) {
        name.take_slot(i);
        remove_if_unheld(dir, name.get());
    }
}

} // namespace quillet
