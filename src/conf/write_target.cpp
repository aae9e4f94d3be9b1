// Resolving a path for a write one name at a time, as the kernel resolves
// it for open(), but on descriptors that the writer keeps.
//
// The writer cannot let the kernel follow the links itself: it must know
// the directory and the name at the end of the chain, to put a new file
// there. So it follows each link here, and must then apply the rules that
// the kernel applies to a link it follows and to a file opened with O_CREAT
// in a sticky directory; otherwise a link that another user planted in
// /tmp would steer a privileged caller's write onto any file.
#include "write_target.h"

#include <array>
#include <climits>
#include <cstdio>
#include <sys/fsuid.h>

namespace quillet {

namespace {

// As many links as the kernel follows in one path (MAXSYMLINKS).
constexpr int max_links = 40;

// How often the last name may change between its look-up and its open
// (another writer renaming its new file over it) before the call gives up.
constexpr int max_swaps = 8;

// The kernel's fs.protected_* settings, read when a rule first needs one. A
// value that cannot be read (no /proc) counts as 1: the rule holds.
class link_rules {
public:
    bool may_follow(const struct stat &dir, const struct stat &link) noexcept;
    bool may_open_in_sticky(const struct stat &dir, const struct stat &file) noexcept;

private:
    static int setting(int &cached, const char *path) noexcept;
    static uid_t fsuid() noexcept { return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))); }

    int symlinks_ = -1;
    int regular_ = -1;
    int fifos_ = -1;
};

int link_rules::setting(int &cached, const char *path) noexcept
{
    if (cached >= 0)
        return cached;
    cached = 1;
    errno_guard keep;
    unique_fd fd(open_above_stdio(path, O_RDONLY | O_CLOEXEC));
    std::array<char, 16> text{};
    if (fd) {
        const ssize_t n = ::read(fd.get(), text.data(), text.size() - 1);
        if (n > 0 && text[0] >= '0' && text[0] <= '9')
            cached = text[0] - '0';
    }
    return cached;
}

// The kernel's protected_symlinks rule: in a sticky directory that anyone
// may write, only a link of the caller's own or of the directory's owner
// is followed.
bool link_rules::may_follow(const struct stat &dir, const struct stat &link) noexcept
{
    constexpr mode_t sticky_and_open = S_ISVTX | S_IWOTH;
    if ((dir.st_mode & sticky_and_open) != sticky_and_open || link.st_uid == dir.st_uid)
        return true;
    if (setting(symlinks_, "/proc/sys/fs/protected_symlinks") == 0)
        return true;
    return link.st_uid == fsuid();
}

// The kernel's protected_regular and protected_fifos rules, which an open()
// with O_CREAT applies to a file that exists: in a sticky directory, a
// file that neither the caller nor the directory's owner owns is refused
// where anyone may write the directory, and at level 2 where its group may.
bool link_rules::may_open_in_sticky(const struct stat &dir, const struct stat &file) noexcept
{
    if (!(dir.st_mode & S_ISVTX) || file.st_uid == dir.st_uid)
        return true;
    int level = 2; // other kinds of files: always, as the kernel does
    if (S_ISREG(file.st_mode))
        level = setting(regular_, "/proc/sys/fs/protected_regular");
    else if (S_ISFIFO(file.st_mode))
        level = setting(fifos_, "/proc/sys/fs/protected_fifos");
    if (level == 0 || file.st_uid == fsuid())
        return true;
    if (dir.st_mode & S_IWOTH)
        return false;
    const bool regular_or_fifo = S_ISREG(file.st_mode) || S_ISFIFO(file.st_mode);
    return !(dir.st_mode & S_IWGRP) || !regular_or_fifo || level < 2;
}

// The text of the symbolic link open (O_PATH) at fd.
malloc_ptr<char> read_link(int fd, off_t size_hint) noexcept
{
    std::size_t size = size_hint > 0 ? static_cast<std::size_t>(size_hint) + 1 : 256;
    for (;;) {
        malloc_ptr<char> text(static_cast<char *>(allocate(size)));
        if (!text)
            return nullptr;
        const ssize_t n = ::readlinkat(fd, "", text.get(), size);
        if (n < 0)
            return nullptr;
        if (static_cast<std::size_t>(n) < size) {
            text.get()[n] = '\0';
            return text;
        }
        size *= 2;
    }
}

// The path still to walk, one name at a time; a link's text takes the place
// of the name that held it.
class path_walk {
public:
    struct step {
        std::size_t begin = 0;
        std::size_t end = 0;
        bool last = false;           // nothing but slashes follows
        bool ends_in_slash = false;  // ... and at least one does
    };

    explicit path_walk(const char *path) noexcept : text_(copy_text(path)) {}
    explicit operator bool() const noexcept { return text_ != nullptr; }
    bool absolute() const noexcept { return text_.get()[at_] == '/'; }

    // The next name, or an empty step when only slashes are left.
    step next() const noexcept
    {
        const char *text = text_.get();
        step s;
        s.begin = at_;
        while (text[s.begin] == '/')
            ++s.begin;
        s.end = s.begin;
        while (text[s.end] && text[s.end] != '/')
            ++s.end;
        std::size_t after = s.end;
        while (text[after] == '/')
            ++after;
        s.last = text[after] == '\0';
        s.ends_in_slash = s.last && after > s.end;
        return s;
    }

    std::string_view name(const step &s) const noexcept
    {
        return {text_.get() + s.begin, s.end - s.begin};
    }
    void take(const step &s) noexcept { at_ = s.end; }

    // Puts link in place of the step's name.
    bool splice(std::string_view link, const step &s) noexcept
    {
        const std::string_view rest(text_.get() + s.end);
        const std::size_t size = link.size() + rest.size();
        malloc_ptr<char> joined(static_cast<char *>(allocate(size + 1)));
        if (!joined)
            return false;
        std::memcpy(joined.get(), link.data(), link.size());
        std::memcpy(joined.get() + link.size(), rest.data(), rest.size() + 1);
        text_ = std::move(joined);
        at_ = 0;
        return true;
    }

private:
    malloc_ptr<char> text_;
    std::size_t at_ = 0;
};

unique_fd open_path(int dir, const char *name, int flags) noexcept
{
    return unique_fd(above_stdio(::openat(dir, name, O_PATH | O_CLOEXEC | flags)));
}

bool fail(int error) noexcept
{
    errno = error;
    return false;
}

bool same_file(const struct stat &a, const struct stat &b) noexcept
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens for writing the file that was looked up as at (O_PATH) under name
// in dir, with status looked_up. By name, but without waiting: another
// user who swaps a FIFO in after the look-up could otherwise hold the open
// for ever. Another file under the name by then is refused (ESTALE, for the
// caller to look again). A FIFO that was the file looked up waits for a
// reader, as open() does: it is opened again through /proc/self/fd, which
// reaches that FIFO and no other.
unique_fd open_checked_file(int dir, const char *name, int at, const struct stat &looked_up) noexcept
{
    constexpr int flags = O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    unique_fd fd(above_stdio(open_retrying_at(dir, name, flags | O_NONBLOCK)));
    if (!fd && errno == ENXIO && S_ISFIFO(looked_up.st_mode)) {
        std::array<char, 32> proc_path;
        std::snprintf(proc_path.data(), proc_path.size(), "/proc/self/fd/%d", at);
        fd.reset(above_stdio(open_retrying_at(AT_FDCWD, proc_path.data(), flags & ~O_NOFOLLOW)));
    }
    if (!fd)
        return fd;
    struct stat opened;
    if (::fstat(fd.get(), &opened) != 0)
        return unique_fd();
    if (!same_file(opened, looked_up)) {
        errno = ESTALE;
        return unique_fd();
    }
    const int status_flags = ::fcntl(fd.get(), F_GETFL);
    if (status_flags < 0 || ::fcntl(fd.get(), F_SETFL, status_flags & ~O_NONBLOCK) != 0)
        return unique_fd();
    return fd;
}

} // namespace

namespace {

enum class reach { open_file, name_only };

bool find_target(const char *path, write_target &t, reach how) noexcept
{
    // The kernel takes a path of at most PATH_MAX bytes, its NUL included.
    if (std::strlen(path) >= PATH_MAX)
        return fail(ENAMETOOLONG);
    path_walk walk(path);
    if (!walk)
        return false;
    unique_fd dir = open_path(AT_FDCWD, walk.absolute() ? "/" : ".", O_DIRECTORY);
    link_rules rules;
    int links = 0;
    int swaps = 0;
    std::array<char, NAME_MAX + 1> name;
    for (;;) {
        if (!dir)
            return false;
        const path_walk::step s = walk.next();
        const std::string_view text = walk.name(s);
        if (text.empty() || text == "." || text == "..") {
            // A path that ends in a directory names no file to write.
            if (s.last)
                return fail(EISDIR);
            if (text == "..")
                dir = open_path(dir.get(), "..", O_DIRECTORY);
            walk.take(s);
            continue;
        }
        if (text.size() > NAME_MAX)
            return fail(ENAMETOOLONG);
        std::memcpy(name.data(), text.data(), text.size());
        name[text.size()] = '\0';

        unique_fd at = open_path(dir.get(), name.data(), O_NOFOLLOW);
        if (!at) {
            if (errno != ENOENT || !s.last)
                return false;
            if (s.ends_in_slash)
                return fail(EISDIR);
            // Nothing there: the file to create.
            t.name.reset(copy_text(text));
            t.dir = std::move(dir);
            return t.name && ::fstat(t.dir.get(), &t.dir_status) == 0;
        }
        struct stat status;
        if (::fstat(at.get(), &status) != 0)
            return false;
        // The directory's status matters only to the rules for the last
        // name: the kernel applies its link rule to a link there alone, not
        // to one on the way.
        struct stat dir_status;
        if (s.last && ::fstat(dir.get(), &dir_status) != 0)
            return false;
        if (S_ISLNK(status.st_mode)) {
            if (++links > max_links)
                return fail(ELOOP);
            if (s.last && !rules.may_follow(dir_status, status))
                return fail(EACCES);
            malloc_ptr<char> link = read_link(at.get(), status.st_size);
            if (!link)
                return false;
            if (!*link.get())
                return fail(ENOENT);
            if (!walk.splice(link.get(), s))
                return false;
            if (walk.absolute())
                dir = open_path(AT_FDCWD, "/", O_DIRECTORY);
            continue;
        }
        if (!s.last || s.ends_in_slash) {
            if (!S_ISDIR(status.st_mode))
                return fail(ENOTDIR);
            if (s.last)
                return fail(EISDIR);
            dir = std::move(at);
            walk.take(s);
            continue;
        }
        if (S_ISDIR(status.st_mode))
            return fail(EISDIR);
        if (!rules.may_open_in_sticky(dir_status, status))
            return fail(EACCES);
        if (how == reach::name_only) {
            t.status = status;
            t.name.reset(copy_text(text));
            t.dir = std::move(dir);
            t.dir_status = dir_status;
            return static_cast<bool>(t.name);
        }
        // Opened for writing, as the write itself would open it: the
        // kernel checks the caller's right to write the file here.
        t.file = open_checked_file(dir.get(), name.data(), at.get(), status);
        if (!t.file) {
            // The name changed since its look-up: a link now, another file
            // or gone.
            if ((errno == ELOOP || errno == ENOENT || errno == ESTALE) && ++swaps <= max_swaps)
                continue;
            return false;
        }
        if (::fstat(t.file.get(), &t.status) != 0)
            return false;
        t.name.reset(copy_text(text));
        t.dir = std::move(dir);
        t.dir_status = dir_status;
        return static_cast<bool>(t.name);
    }
}

} // namespace

bool find_write_target(const char *path, write_target &t) noexcept
{
    return find_target(path, t, reach::open_file);
}

bool find_write_place(const char *path, write_target &t) noexcept
{
    return find_target(path, t, reach::name_only);
}

} // namespace quillet
