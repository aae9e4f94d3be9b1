// Writing a file whole, by a new file renamed over the old one, and the
// cases where the old file must be written in place instead. After the
// target has been found, every step acts on the descriptors of its
// directory and of the old file, never on a path.
#include "whole_file.h"
#include "beside_file.h"
#include "extended_attributes.h"
#include "write_target.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

namespace quillet {

namespace {

constexpr std::size_t output_block_size = 64 * 1024;

// Removes the new file's name from its directory unless it has been
// renamed over the target.
class new_file_remover {
public:
    new_file_remover(int dir, const char *name) noexcept : dir_(dir), name_(name) {}
    new_file_remover(const new_file_remover &) = delete;
    new_file_remover &operator=(const new_file_remover &) = delete;
    ~new_file_remover()
    {
        if (name_) {
            errno_guard keep;
            ::unlinkat(dir_, name_, 0);
        }
    }
    void arm(const char *name) noexcept { name_ = name; }
    void dismiss() noexcept { name_ = nullptr; }

private:
    int dir_;
    const char *name_;
};

// The new text's file. Unnamed (O_TMPFILE) where the file system allows it,
// so that a crash or a kill before it is complete leaves nothing behind: it
// gets its name only once it is whole and on the disk, right before the
// rename. Elsewhere it is created under its name, exclusively. Either way
// the writer holds its lock from the start (see beside_file.h).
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

new_file create_new_file(int dir, beside_name &name, mode_t mode, bool unnamed) noexcept
{
    new_file file;
    if (unnamed) {
        file.fd.reset(above_stdio(::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode)));
        if (file.fd) {
            hold_new_file(file.fd.get(), dir, nullptr);
            return file;
        }
        if (!tmpfile_refused(errno))
            return file;
    }
    name.take_free_one([&](const char *candidate) {
        file.fd.reset(above_stdio(open_retrying_at(
            dir, candidate, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode)));
        if (!file.fd)
            return false;
        if (hold_new_file(file.fd.get(), dir, candidate))
            return true;
        file.fd.reset();
        errno = EEXIST; // another name, then
        return false;
    });
    file.named = static_cast<bool>(file.fd);
    return file;
}

// Links the unnamed file under a free name in dir: directly where the
// caller may (CAP_DAC_READ_SEARCH, or any caller from Linux 6.10 on), else
// through /proc.
bool give_name(new_file &file, int dir, beside_name &name) noexcept
{
    std::array<char, 32> proc_path;
    std::snprintf(proc_path.data(), proc_path.size(), "/proc/self/fd/%d", file.fd.get());
    file.named = name.take_free_one([&](const char *candidate) {
        if (::linkat(file.fd.get(), "", dir, candidate, AT_EMPTY_PATH) == 0)
            return true;
        if (errno == EEXIST)
            return false;
        return ::linkat(AT_FDCWD, proc_path.data(), dir, candidate, AT_SYMLINK_FOLLOW) == 0;
    });
    return file.named;
}

// How the new file took on the old one's identity.
enum class identity { taken, refused, failed };

// Whether an error while giving the new file the old one's owner or
// attributes means that the caller may not give them (so that only the old
// file itself can keep them), rather than a passing failure (ENOSPC, EIO,
// ENOMEM), which must fail the write with the old file untouched.
bool refuses_identity(int error) noexcept
{
    return error == EPERM || error == EACCES || error == ENOTSUP;
}

identity judged(bool ok) noexcept
{
    if (ok)
        return identity::taken;
    return refuses_identity(errno) ? identity::refused : identity::failed;
}

// Gives the new file the old one's owner and group (only a privileged
// process may give a file away; EINVAL for an owner that the caller's user
// namespace cannot map) and its extended attributes.
identity take_identity(int fd, const write_target &t) noexcept
{
    struct stat now;
    if (::fstat(fd, &now) != 0)
        return identity::failed;
    if (now.st_uid != t.status.st_uid || now.st_gid != t.status.st_gid) {
        if (::fchown(fd, t.status.st_uid, t.status.st_gid) != 0)
            return errno == EINVAL ? identity::refused : judged(false);
    }
    return judged(copy_extended_attributes(t.file.get(), fd));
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

// Makes sure that size bytes from the start of the file at fd have their
// blocks, without changing the file's size or a byte of it, so that a full
// disk fails here and not half-way through the text. Where the file system
// cannot reserve (EOPNOTSUPP), the bytes beyond its end are written first
// instead, and cut off again when they do not fit.
bool reserve(int fd, const struct stat &old, std::string_view text) noexcept
{
    int reserved;
    do
        reserved = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(text.size()));
    while (reserved != 0 && errno == EINTR);
    if (reserved == 0)
        return true;
    if (errno != EOPNOTSUPP && errno != ENOSYS)
        return false;
    const auto old_size = static_cast<std::size_t>(old.st_size);
    if (text.size() <= old_size)
        return true;
    if (pwrite_all(fd, text.data() + old_size, text.size() - old_size, old.st_size))
        return true;
    errno_guard keep;
    ::ftruncate(fd, old.st_size);
    return false;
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
bool cannot_stand_in(const struct stat &old, int dir) noexcept
{
    if (!S_ISREG(old.st_mode) || old.st_nlink > 1)
        return true;
    errno_guard keep;
    // The kernel writes an int; the request is declared with a long, so the
    // buffer is a long's size.
    int flags[2] = {0, 0};
    if (::ioctl(dir, FS_IOC_GETFLAGS, flags) != 0)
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

// The target's directory, read-only where the caller may read it: that
// descriptor alone gives its flags and its flush. A directory that the caller
// may write and search but not read (0300, a spool's 1730) still takes a new
// file through the O_PATH descriptor of the target, but keeps its flags
// to itself, and the rename into it cannot be flushed.
struct target_directory {
    unique_fd readable;
    int fd = -1; // readable, or the target's O_PATH descriptor

    bool open(const write_target &t) noexcept
    {
        readable.reset(above_stdio(::openat(t.dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
        if (!readable && errno != EACCES)
            return false;
        fd = readable ? readable.get() : t.dir.get();
        return true;
    }

    void flush() const noexcept
    {
        if (readable)
            ::fsync(readable.get());
    }
};

// The new file beside the target, renamed over it. in_place where a new
// file cannot stand in for the old one: the target or its directory does
// not allow it, the directory refuses a new file or the rename, or the
// caller may not give the new file the old one's owner or extended
// attributes; then nothing was written, and nothing is left. Every reason to
// write in place is found here; any other failure fails the write with the
// old file as it was. named_instead when an unnamed file could not be given
// a name: the caller writes a named one instead.
replaced replace(const write_target &t, file_output &out, text_source source,
                 const void *context, bool unnamed) noexcept
{
    beside_name name(t.name.get());
    if (!name)
        return replaced::failed;
    target_directory dir;
    if (!dir.open(t))
        return calls_for_in_place(errno) ? replaced::in_place : replaced::failed;
    if (t.exists() && cannot_stand_in(t.status, dir.readable.get()))
        return replaced::in_place;

    // The new text stays private until it has the old file's mode: 0600
    // while it is written. A new target gets 0666 less the umask, or what
    // the directory's default ACL gives, as an open() for writing would
    // give it.
    new_file file =
        create_new_file(dir.fd, name, t.exists() ? S_IRUSR | S_IWUSR : 0666, unnamed);
    if (!file.fd)
        return calls_for_in_place(errno) ? replaced::in_place : replaced::failed;
    new_file_remover remover(dir.fd, file.named ? name.get() : nullptr);
    if (t.exists()) {
        switch (take_identity(file.fd.get(), t)) {
        case identity::taken:
            break;
        case identity::refused:
            return replaced::in_place;
        case identity::failed:
            return replaced::failed;
        }
        // After the change of owner, which clears the set-user-ID and
        // set-group-ID bits, and after the ACL, whose mask it sets.
        if (::fchmod(file.fd.get(), t.status.st_mode & 07777) != 0)
            return replaced::failed;
    }
    if (!write_text(file.fd.get(), out, source, context) || !flush_to_disk(file.fd.get()))
        return replaced::failed;
    if (!file.named) {
        if (!give_name(file, dir.fd, name))
            return errno == EEXIST ? replaced::failed : replaced::named_instead;
        remover.arm(name.get());
    }
    if (::renameat(dir.fd, name.get(), dir.fd, t.name.get()) != 0)
        return calls_for_in_place(errno) ? replaced::in_place : replaced::failed;
    remover.dismiss();
    // Closed only now, which drops the writer's lock: the text is on the
    // disk, so a failure of the close loses nothing.
    file.fd.reset();
    // Makes the rename itself last across a crash. At worst the old text
    // comes back, whole, so a failure here is not reported.
    errno_guard keep;
    dir.flush();
    remove_leftovers(dir.fd, t.name.get());
    return replaced::yes;
}

// The old file written through the descriptor that was checked; a target
// that did not exist is created under its name. The whole text is made
// first, so that a regular file's space is reserved before a byte of it
// changes: a full disk then fails the call with the old text whole. The text
// is written over the old one from its start, the rest of the old one cut
// off after it, and flushed before the call succeeds.
int write_in_place(write_target &t, file_output &out, text_source source,
                   const void *context) noexcept
{
    out.keep_whole();
    if (!source(out, context))
        return -1;
    const std::string_view text = out.whole();
    unique_fd created;
    int fd = t.file.get();
    if (!t.exists()) {
        created.reset(above_stdio(open_retrying_at(
            t.dir.get(), t.name.get(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
            0666)));
        if (!created)
            return -1;
        fd = created.get();
        if (!write_all(fd, text.data(), text.size()))
            return -1;
    } else if (S_ISREG(t.status.st_mode)) {
        if (!reserve(fd, t.status, text) || !pwrite_all(fd, text.data(), text.size(), 0))
            return -1;
        if (text.size() < static_cast<std::size_t>(t.status.st_size) &&
            ::ftruncate(fd, static_cast<off_t>(text.size())) != 0)
            return -1;
    } else if (!write_all(fd, text.data(), text.size())) {
        return -1;
    }
    if (!flush_to_disk(fd))
        return -1;
    // Some file systems report a failed write only at the close.
    return close_file(t.exists() ? t.file : created) ? 0 : -1;
}

} // namespace

file_output::file_output() noexcept
    : block_(static_cast<char *>(allocate(output_block_size))), capacity_(output_block_size)
{
}

void file_output::attach(int fd) noexcept
{
    fd_ = fd;
    whole_ = false;
    used_ = 0;
}

void file_output::keep_whole() noexcept
{
    fd_ = -1;
    whole_ = true;
    used_ = 0;
}

bool file_output::grow_for(std::size_t more) noexcept
{
    if (more <= capacity_ - used_)
        return true;
    if (more > SIZE_MAX / 2 - used_) {
        errno = ENOMEM;
        return false;
    }
    const std::size_t wanted = std::max(capacity_ * 2, used_ + more);
    auto *grown = static_cast<char *>(reallocate(block_.get(), wanted));
    if (!grown)
        return false;
    static_cast<void>(block_.release());
    block_.reset(grown);
    capacity_ = wanted;
    return true;
}

bool file_output::put(std::string_view text) noexcept
{
    if (failed_)
        return false;
    // An empty view may have no bytes at all (a null data()).
    if (text.empty())
        return true;
    if (whole_) {
        failed_ = !grow_for(text.size());
        if (failed_)
            return false;
    } else if (text.size() > capacity_ - used_) {
        if (!flush())
            return false;
        if (text.size() > capacity_) {
            failed_ = !write_all(fd_, text.data(), text.size());
            return !failed_;
        }
    }
    std::memcpy(block_.get() + used_, text.data(), text.size());
    used_ += text.size();
    return true;
}

bool file_output::flush() noexcept
{
    if (failed_)
        return false;
    if (whole_)
        return true;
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
    write_target t;
    // The target is opened for writing here, so a file that its caller may
    // not write is refused as an open() would refuse it, although a new
    // file could replace it.
    if (!out || !find_write_target(path, t))
        return -1;
    // Past the file size limit a write fails with EFBIG instead of ending
    // the caller.
    signal_held no_sigxfsz(SIGXFSZ);
    if (!no_sigxfsz)
        return -1;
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
    return write_in_place(t, out, source, context);
}

} // namespace quillet
