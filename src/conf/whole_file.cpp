// Writing a file whole, by a new file renamed over the old one, and the
// cases where the old file must be written in place instead.
#include "whole_file.h"
#include "extended_attributes.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>

namespace quillet {

namespace {

constexpr std::size_t output_block_size = 64 * 1024;

// As many links as the kernel follows in one path.
constexpr int max_link_hops = 40;

// The new file's name: "." and the target's name, cut so that the whole stays
// within NAME_MAX, then "." and random letters.
constexpr std::size_t max_base_in_name = 200;
constexpr std::size_t random_letters = 8;
constexpr int name_tries = 100;

// The file a path names once its symbolic links are followed, and its status
// when it exists.
struct target {
    malloc_ptr<char> path;
    bool exists = false;
    struct stat status {};
};

// The directory part of path, up to and including its last slash; empty when
// path has none.
std::string_view directory_of(std::string_view path) noexcept
{
    const std::size_t slash = path.rfind('/');
    // (No substr(): its range check would pull in the C++ runtime.)
    return std::string_view(path.data(), slash == std::string_view::npos ? 0 : slash + 1);
}

malloc_ptr<char> join(std::string_view a, std::string_view b) noexcept
{
    malloc_ptr<char> joined(static_cast<char *>(allocate(a.size() + b.size() + 1)));
    if (joined) {
        std::memcpy(joined.get(), a.data(), a.size());
        std::memcpy(joined.get() + a.size(), b.data(), b.size());
        joined.get()[a.size() + b.size()] = '\0';
    }
    return joined;
}

// The text of the symbolic link at path, whose lstat() size is size_hint.
malloc_ptr<char> read_link(const char *path, off_t size_hint) noexcept
{
    std::size_t size = size_hint > 0 ? static_cast<std::size_t>(size_hint) + 1 : 256;
    for (;;) {
        malloc_ptr<char> text(static_cast<char *>(allocate(size)));
        if (!text)
            return nullptr;
        const ssize_t n = ::readlink(path, text.get(), size);
        if (n < 0)
            return nullptr;
        if (static_cast<std::size_t>(n) < size) {
            text.get()[n] = '\0';
            return text;
        }
        size *= 2; // the link changed meanwhile
    }
}

// Follows the symbolic links at path to the file they name, so that a link
// stays a link and the file behind it is the one replaced. A path that names
// nothing (also a dangling link's target) is a file to create.
bool find_target(const char *path, target &t) noexcept
{
    malloc_ptr<char> at(copy_text(path));
    if (!at)
        return false;
    for (int hops = 0;; ++hops) {
        if (::lstat(at.get(), &t.status) != 0) {
            if (errno != ENOENT)
                return false;
            t.path = std::move(at);
            t.exists = false;
            return true;
        }
        if (!S_ISLNK(t.status.st_mode)) {
            t.path = std::move(at);
            t.exists = true;
            return true;
        }
        if (hops == max_link_hops) {
            errno = ELOOP;
            return false;
        }
        malloc_ptr<char> link = read_link(at.get(), t.status.st_size);
        if (!link)
            return false;
        if (link.get()[0] == '/')
            at = std::move(link);
        else
            at = join(directory_of(at.get()), link.get());
        if (!at)
            return false;
    }
}

void fill_random_letters(char *out, std::size_t n, unsigned attempt) noexcept
{
    static constexpr char letters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[random_letters];
    if (::getrandom(bytes, n, GRND_NONBLOCK) != static_cast<ssize_t>(n)) {
        // No entropy yet (early boot): the clock, the thread and the attempt
        // still make a collision unlikely, and O_EXCL makes it harmless.
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        auto mix = static_cast<unsigned long long>(now.tv_nsec) ^
                   (static_cast<unsigned long long>(::syscall(SYS_gettid)) << 32) ^ attempt;
        for (std::size_t i = 0; i < n; ++i) {
            mix = mix * 6364136223846793005ull + 1442695040888963407ull;
            bytes[i] = static_cast<unsigned char>(mix >> 56);
        }
    }
    for (std::size_t i = 0; i < n; ++i)
        out[i] = letters[bytes[i] % (sizeof letters - 1)];
}

// The names a new file beside path may take: "." and path's name, cut so
// that the whole stays within NAME_MAX, then "." and random letters, which
// next() draws anew.
class beside_name {
public:
    explicit beside_name(std::string_view path) noexcept
    {
        const std::string_view dir = directory_of(path);
        const std::string_view base(path.data() + dir.size(),
                                    std::min(path.size() - dir.size(), max_base_in_name));
        const std::size_t size = dir.size() + 1 + base.size() + 1 + random_letters;
        name_.reset(static_cast<char *>(allocate(size + 1)));
        if (!name_)
            return;
        char *at = std::copy(dir.begin(), dir.end(), name_.get());
        *at++ = '.';
        at = std::copy(base.begin(), base.end(), at);
        *at++ = '.';
        letters_ = at;
        name_.get()[size] = '\0';
    }

    explicit operator bool() const noexcept { return name_ != nullptr; }
    const char *get() const noexcept { return name_.get(); }

    // Tries make(name) with fresh letters while it fails with EEXIST.
    template <class Make>
    bool take_free_one(Make make) noexcept
    {
        for (int attempt = 0; attempt < name_tries; ++attempt) {
            fill_random_letters(letters_, random_letters, static_cast<unsigned>(attempt));
            if (make(name_.get()))
                return true;
            if (errno != EEXIST)
                return false;
        }
        return false;
    }

private:
    malloc_ptr<char> name_;
    char *letters_ = nullptr;
};

// Removes the new file's name unless it has been renamed over the target.
class new_file_remover {
public:
    explicit new_file_remover(const char *name) noexcept : name_(name) {}
    new_file_remover(const new_file_remover &) = delete;
    new_file_remover &operator=(const new_file_remover &) = delete;
    ~new_file_remover()
    {
        if (name_) {
            errno_guard keep;
            ::unlink(name_);
        }
    }
    void arm(const char *name) noexcept { name_ = name; }
    void dismiss() noexcept { name_ = nullptr; }

private:
    const char *name_;
};

// The new text's file. Unnamed (O_TMPFILE) where the file system allows it,
// so that a crash or a kill before it is complete leaves nothing behind: it
// gets its name only once it is whole and on the disk, right before the
// rename. Elsewhere it is created under its name, exclusively.
struct new_file {
    unique_fd fd;
    bool named = false;
};

bool tmpfile_refused(int error) noexcept
{
    // EOPNOTSUPP: the file system has no unnamed files; EISDIR, EINVAL: the
    // kernel does not know O_TMPFILE.
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

new_file create_new_file(int dir_fd, beside_name &name, mode_t mode, bool unnamed) noexcept
{
    new_file file;
    if (unnamed) {
        file.fd.reset(above_stdio(::openat(dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode)));
        if (file.fd || !tmpfile_refused(errno))
            return file;
    }
    name.take_free_one([&](const char *candidate) {
        file.fd.reset(open_above_stdio(candidate, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        return static_cast<bool>(file.fd);
    });
    file.named = static_cast<bool>(file.fd);
    return file;
}

// Links the unnamed file under a free name beside the target: directly
// where the caller may (CAP_DAC_READ_SEARCH), else through /proc.
bool give_name(new_file &file, beside_name &name) noexcept
{
    std::array<char, 32> proc_path;
    std::snprintf(proc_path.data(), proc_path.size(), "/proc/self/fd/%d", file.fd.get());
    file.named = name.take_free_one([&](const char *candidate) {
        if (::linkat(file.fd.get(), "", AT_FDCWD, candidate, AT_EMPTY_PATH) == 0)
            return true;
        if (errno == EEXIST)
            return false;
        return ::linkat(AT_FDCWD, proc_path.data(), AT_FDCWD, candidate, AT_SYMLINK_FOLLOW) == 0;
    });
    return file.named;
}

// Gives the new file the old one's owner and group; false when the system
// refuses (only a privileged process may give a file away).
bool take_owner(int fd, const struct stat &old) noexcept
{
    struct stat now;
    if (::fstat(fd, &now) != 0)
        return false;
    if (now.st_uid == old.st_uid && now.st_gid == old.st_gid)
        return true;
    return ::fchown(fd, old.st_uid, old.st_gid) == 0;
}

bool write_text(int fd, file_output &out, text_source source, const void *context) noexcept
{
    out.attach(fd);
    return source(out, context) && out.flush();
}

// A file system that keeps no data of its own may refuse fsync() with
// EINVAL; there is nothing to flush then.
bool flush_to_disk(int fd) noexcept
{
    int synced;
    do
        synced = ::fsync(fd);
    while (synced != 0 && errno == EINTR);
    return synced == 0 || errno == EINVAL;
}

// Linux releases the descriptor also when close() reports EINTR, and the
// data has gone to the file: only another failure is one.
bool close_file(unique_fd &fd) noexcept { return ::close(fd.release()) == 0 || errno == EINTR; }

// Whether a new file cannot stand in for the existing target, whatever the
// directory answers: something other than a regular file (a FIFO, a
// device), a file that other names share (each name must see the new
// text), or a directory that takes a new file but forbids removing or
// replacing one (chattr +a, +i), which would keep the new file's name for
// ever after the rename failed.
bool cannot_stand_in(const target &t, int dir_fd) noexcept
{
    if (!S_ISREG(t.status.st_mode) || t.status.st_nlink > 1)
        return true;
    errno_guard keep;
    // The kernel writes an int; the request is declared with a long, so the
    // buffer is a long's size.
    int flags[2] = {0, 0};
    if (::ioctl(dir_fd, FS_IOC_GETFLAGS, flags) != 0)
        return false;
    return (flags[0] & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
}

// Whether the directory's answer to a new file or a rename means that a new
// file cannot stand in for the old one, so that the old one is written in
// place: a directory the caller may not write, a read-only file system, and
// a target that is a mount point of its own (EBUSY), as a file bind-mounted
// into a container is.
bool calls_for_in_place(int error) noexcept
{
    return error == EACCES || error == EPERM || error == EROFS || error == EBUSY;
}

enum class replaced { yes, failed, in_place, named_instead };

// The new file beside the target, renamed over it. in_place where a new
// file cannot stand in for the old one: the target or its directory does
// not allow it, the directory refuses a new file or the rename, or the new
// file cannot take the old one's owner or extended attributes; then nothing
// was written, and nothing is left. Every reason to write in place is found
// here. named_instead when an unnamed file could not be given a
// name: the caller writes a named one instead.
replaced replace(const target &t, file_output &out, text_source source, const void *context,
                 bool unnamed) noexcept
{
    const std::string_view dir = directory_of(t.path.get());
    malloc_ptr<char> dir_path(dir.empty() ? copy_text(".") : copy_text(dir));
    beside_name name(t.path.get());
    if (!dir_path || !name)
        return replaced::failed;
    unique_fd dir_fd(open_above_stdio(dir_path.get(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir_fd)
        return calls_for_in_place(errno) ? replaced::in_place : replaced::failed;
    if (t.exists && cannot_stand_in(t, dir_fd.get()))
        return replaced::in_place;

    // The new text stays private until it has the old file's mode: 0600
    // while it is written. A new target gets 0666 less the umask, as an
    // open() for writing would give it.
    new_file file =
        create_new_file(dir_fd.get(), name, t.exists ? S_IRUSR | S_IWUSR : 0666, unnamed);
    if (!file.fd)
        return calls_for_in_place(errno) ? replaced::in_place : replaced::failed;
    new_file_remover remover(file.named ? name.get() : nullptr);
    if (t.exists) {
        if (!take_owner(file.fd.get(), t.status) ||
            !copy_extended_attributes(t.path.get(), file.fd.get()))
            return replaced::in_place;
        // After the change of owner, which clears the set-user-ID and
        // set-group-ID bits, and after the ACL, whose mask it sets.
        if (::fchmod(file.fd.get(), t.status.st_mode & 07777) != 0)
            return replaced::failed;
    }
    if (!write_text(file.fd.get(), out, source, context) || !flush_to_disk(file.fd.get()))
        return replaced::failed;
    if (!file.named) {
        if (!give_name(file, name))
            return errno == EEXIST ? replaced::failed : replaced::named_instead;
        remover.arm(name.get());
    }
    if (!close_file(file.fd))
        return replaced::failed;
    if (::rename(name.get(), t.path.get()) != 0)
        return calls_for_in_place(errno) ? replaced::in_place : replaced::failed;
    remover.dismiss();
    // Makes the rename itself last across a crash. At worst the old text
    // comes back, whole, so a failure here is not reported.
    errno_guard keep;
    ::fsync(dir_fd.get());
    return replaced::yes;
}

int write_in_place(const char *path, file_output &out, text_source source,
                   const void *context) noexcept
{
    unique_fd fd(open_above_stdio(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd || !write_text(fd.get(), out, source, context))
        return -1;
    // Some file systems report a failed write only at the close.
    return close_file(fd) ? 0 : -1;
}

} // namespace

file_output::file_output() noexcept
    : block_(static_cast<char *>(allocate(output_block_size)))
{
}

bool file_output::put(std::string_view text) noexcept
{
    if (failed_ || (text.size() > output_block_size - used_ && !flush()))
        return false;
    if (text.size() > output_block_size) {
        failed_ = !write_all(fd_, text.data(), text.size());
        return !failed_;
    }
    std::memcpy(block_.get() + used_, text.data(), text.size());
    used_ += text.size();
    return true;
}

bool file_output::flush() noexcept
{
    if (failed_)
        return false;
    if (used_ > 0 && !write_all(fd_, block_.get(), used_)) {
        failed_ = true;
        return false;
    }
    used_ = 0;
    return true;
}

int write_whole_file(const char *path, text_source source, const void *context) noexcept
{
    if (!*path) {
        errno = ENOENT;
        return -1;
    }
    file_output out;
    target t;
    if (!out || !find_target(path, t))
        return -1;
    // A file its caller may not write stays as it is, as an open() for
    // writing would leave it, although a new file could replace it.
    if (t.exists && ::faccessat(AT_FDCWD, t.path.get(), W_OK, AT_EACCESS) != 0)
        return -1;
    // Past the file size limit a write fails with EFBIG instead of ending
    // the caller.
    signal_held no_sigxfsz(SIGXFSZ);
    replaced how = replace(t, out, source, context, true);
    if (how == replaced::named_instead)
        how = replace(t, out, source, context, false);
    switch (how) {
    case replaced::yes:
        return 0;
    case replaced::failed:
    case replaced::named_instead:
        return -1;
    case replaced::in_place:
        break;
    }
    return write_in_place(t.path.get(), out, source, context);
}

} // namespace quillet
