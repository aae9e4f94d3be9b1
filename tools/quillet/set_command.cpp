// set: one value of a configuration file changed, under a lock, with the
// rest of the file kept byte for byte, or every entry written anew.
#include "cli.h"
#include "file_edit.h"

#include "conf/piece.h"
#include "conf/whole_file.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/file.h>
#include <sys/stat.h>

namespace quillet::cli {

namespace {

void complain_write(const char *file, int error)
{
    if (error == EOVERFLOW)
        complain("set",
                 "cannot write %s: an entry does not fit on one line "
                 "(key and value together take at most %zu bytes)",
                 file, entry_texts_max);
    else
        complain("set", "cannot write %s: %s", file, std::strerror(error));
}

// Whether fd is still the file that the path file names.
bool still_named(int fd, const char *file)
{
    struct stat held, named;
    return ::fstat(fd, &held) == 0 && ::stat(file, &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

// Takes the lock that makes sets of one file take turns, and returns its
// descriptor (closing it unlocks), or an empty one with errno set. The lock
// is on the file itself, created empty when missing. It outlives the rename
// of a replacement: a set that waited for it may find the path naming the
// new file once it has it, and then locks that one instead.
unique_fd lock_settings(const char *file)
{
    for (;;) {
        unique_fd fd(open_above_stdio(file, O_RDONLY | O_CREAT | O_CLOEXEC, 0666));
        if (!fd)
            return fd;
        int locked;
        do
            locked = ::flock(fd.get(), LOCK_EX);
        while (locked != 0 && errno == EINTR);
        if (locked != 0)
            return unique_fd();
        if (still_named(fd.get(), file))
            return fd;
    }
}

// A file of its own in TMPDIR (or /tmp), removed with the object.
class scratch_file {
public:
    scratch_file()
    {
        const char *dir = std::getenv("TMPDIR");
        path_ = std::string(dir && *dir ? dir : "/tmp") + "/quillet-set-XXXXXX";
        fd_.reset(::mkostemp(path_.data(), O_CLOEXEC));
    }
    scratch_file(const scratch_file &) = delete;
    scratch_file &operator=(const scratch_file &) = delete;
    ~scratch_file()
    {
        if (fd_) {
            errno_guard keep;
            ::unlink(path_.c_str());
        }
    }

    // False, with errno set, when the file could not be made or written.
    bool hold(std::string_view text) const noexcept
    {
        return fd_ && write_all(fd_.get(), text.data(), text.size());
    }
    const char *path() const noexcept { return path_.c_str(); }

private:
    std::string path_;
    unique_fd fd_;
};

bool same_entries(const conf &a, const conf &b)
{
    return std::ranges::equal(a, b);
}

// Whether text reads back through the library as the entries of wanted;
// errno set when it could not be read.
result<bool> reads_back_as(std::string_view text, const conf &wanted)
{
    scratch_file scratch;
    if (!scratch.hold(text))
        return std::error_code(errno, std::system_category());
    result<conf> back = conf::read(scratch.path());
    if (!back)
        return back.error();
    return same_entries(*back, wanted);
}

bool put_text(file_output &out, const void *context) noexcept
{
    return out.put(*static_cast<const std::string *>(context));
}

// Sets the value by the byte-exact edit of the file's text, with old_list
// read from it; the edit is checked by reading it back before it is written.
int edit_setting(const char *file, std::string_view old_text, conf old_list, const char *key,
                 const char *value)
{
    const text_edit edit = set_in_text(old_text, key, value);
    if (!edit.refusal.empty()) {
        complain("set", "%s left as it was: %s", file, edit.refusal.c_str());
        return exit_failed;
    }
    if (old_list.set(key, value))
        out_of_memory();
    result<bool> same = reads_back_as(edit.text, old_list);
    if (!same.ok()) {
        complain("set", "cannot check the edit of %s: %s", file,
                 std::strerror(same.error().value()));
        return exit_failed;
    }
    if (!*same) {
        complain("set",
                 "%s left as it was: the edited text would not read back as its entries "
                 "with KEY set; --rewrite writes every entry anew",
                 file);
        return exit_failed;
    }
    if (write_whole_file(file, put_text, &edit.text) != 0) {
        complain_write(file, errno);
        return exit_failed;
    }
    return exit_ok;
}

// Sets the value in the list and writes every entry anew with write_conf().
int rewrite_setting(const char *file, conf list, const char *key, const char *value)
{
    if (list.set(key, value))
        out_of_memory();
    if (std::error_code error = list.write(file)) {
        complain_write(file, error.value());
        return exit_failed;
    }
    return exit_ok;
}

} // namespace

int run_set(arguments args)
{
    constexpr std::array<option_def, 2> defs{{{"rewrite", false}, {"force", false}}};
    std::array<const char *, 2> rewrite{};
    constexpr std::array<const char *, 3> names{"FILE", "KEY", "VALUE"};
    std::array<char *, 3> op{};
    if (auto done = read_command_line("set", args, defs, rewrite, names, op))
        return *done;
    const char *file = op[0], *key = op[1], *value = op[2];

    const unique_fd lock = lock_settings(file);
    if (!lock) {
        complain_write(file, errno);
        return exit_failed;
    }
    std::string old_text;
    const bool rewriting = rewrite[0] || rewrite[1];
    if (!rewriting && !read_text(lock.get(), old_text)) {
        complain("set", "cannot read %s: %s", file, std::strerror(errno));
        return exit_failed;
    }
    result<conf> old_list = conf::read(file);
    if (!old_list) {
        complain("set", "cannot read %s: %s", file, std::strerror(old_list.error().value()));
        return exit_failed;
    }
    if (rewriting)
        return rewrite_setting(file, std::move(*old_list), key, value);
    return edit_setting(file, old_text, std::move(*old_list), key, value);
}

} // namespace quillet::cli
