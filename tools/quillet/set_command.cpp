// set and unset: one value of a configuration file changed, or every line
// of one key removed, under the editors' lock, with the rest of the file kept byte for
// byte; or, for set --rewrite, every entry written anew.
#include "cli.h"
#include "file_edit.h"

#include "conf/edit_lock.h"
#include "conf/piece.h"
#include "conf/settings.h"
#include "conf/whole_file.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace quillet::cli {

namespace {

void complain_write(const char *cmd, const char *file, int error)
{
    if (error == EOVERFLOW)
        complain(cmd,
                 "cannot write %s: an entry does not fit on one line "
                 "(key and value together take at most %zu bytes)",
                 file, entry_texts_max);
    else if (error == EINVAL)
        complain(cmd, "cannot write %s: a key or a value holds a line feed, which would make "
                      "a line of its own", file);
    else
        complain(cmd, "cannot write %s: %s", file, std::strerror(error));
}

// The entries the reader makes of text, checked in memory: nothing is
// written anywhere to read them back.
conf entries_of(std::string_view text)
{
    conf_entry *list = parse_settings(text);
    if (!list)
        out_of_memory();
    return conf(list);
}

// A settings file held under the editors' lock, and its bytes.
struct locked_file {
    edit_lock lock;
    std::string text;
};

// How long an editor waits for the lock: --wait SECONDS, as given.
struct lock_wait {
    int ms = default_lock_wait_ms;
    const char *text = "10";
};

// Says why the lock of file could not be had. Returns the exit status: as
// for a file that cannot be written (set) or read (unset) where the lock
// itself is not the reason.
int complain_lock(const char *cmd, const char *file, bool create, int error,
                  const lock_wait &wait)
{
    if (error == EISDIR || error == EINVAL)
        return refuse_not_regular(cmd, file);
    if (error == ETIMEDOUT)
        complain(cmd, "%s left as it was: another editor held its lock for all of %s s (--wait)",
                 file, wait.text);
    else if (error == EPERM)
        complain(cmd, "%s left as it was: its lock file belongs to a user who may not edit it",
                 file);
    else if (create)
        complain_write(cmd, file, error);
    else
        complain(cmd, "cannot read %s: %s", file, std::strerror(error));
    return create || error == ETIMEDOUT || error == EPERM ? exit_failed : exit_unreadable;
}

// Locks file, checks that it is a regular file (or, where create is set,
// missing, for an empty text) and reads it. Nothing, with status set after
// a message, when one of these fails.
std::optional<locked_file> lock_and_read(const char *cmd, const char *file, bool create,
                                         const lock_wait &wait, int &status)
{
    locked_file held;
    if (const int error = held.lock.take(file, wait.ms); error != 0) {
        status = complain_lock(cmd, file, create, error, wait);
        return std::nullopt;
    }
    unique_fd fd = open_without_waiting(file, O_RDONLY);
    if (!fd && errno == ENOENT && create)
        return held;
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0) {
        complain(cmd, "cannot read %s: %s", file, std::strerror(errno));
        status = exit_unreadable;
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        status = refuse_not_regular(cmd, file);
        return std::nullopt;
    }
    if (!read_text(fd.get(), held.text)) {
        complain(cmd, "cannot read %s: %s", file, std::strerror(errno));
        status = exit_unreadable;
        return std::nullopt;
    }
    return held;
}

bool put_text(file_output &out, const void *context) noexcept
{
    return out.put(*static_cast<const std::string *>(context));
}

// Writes text as file once the reader is known to make of it the entries
// that reads_as tells (given them, true when they are right); whole is what
// the entries should be, for the message.
template <class Check>
int write_checked(const char *cmd, const char *file, const std::string &text, const char *whole,
                  Check reads_as)
{
    if (!reads_as(entries_of(text))) {
        complain(cmd, "%s left as it was: the edited text would not read back as %s", file,
                 whole);
        return exit_failed;
    }
    if (write_whole_file(file, put_text, &text) != 0) {
        complain_write(cmd, file, errno);
        return exit_failed;
    }
    return exit_ok;
}

// Sets the value by the byte-exact edit of the file's text, which checks
// the edit where it makes it.
int edit_setting(const char *file, const locked_file &held, const char *key, const char *value,
                 bool add_anyway)
{
    const text_edit edit = set_in_text(held.text, key, value, add_anyway);
    if (!edit.refusal.empty()) {
        complain("set", "%s left as it was: %s", file, edit.refusal.c_str());
        return exit_failed;
    }
    if (write_whole_file(file, put_text, &edit.text) != 0) {
        complain_write("set", file, errno);
        return exit_failed;
    }
    return exit_ok;
}

// Sets the value in the list that the reader makes of the text and writes
// every entry anew with write_conf().
int rewrite_setting(const char *file, const locked_file &held, const char *key, const char *value)
{
    conf list = entries_of(held.text);
    if (!list.set(key, value))
        out_of_memory();
    if (auto written = list.write_lossy(file); !written) {
        complain_write("set", file, written.error().code.value());
        return exit_failed;
    }
    return exit_ok;
}

// Whether now holds the entries of old but those of key, in their order.
bool entries_without(const conf &old, std::string_view key, const conf &now)
{
    auto at = now.begin();
    for (auto entry : old) {
        if (entry.first == key)
            continue;
        if (at == now.end() || *at != entry)
            return false;
        ++at;
    }
    return at == now.end();
}

// Refuses an empty key, which no line can hold, and a --wait that is no
// number of seconds, as usage errors, then lock_and_read()s file.
std::optional<locked_file> begin_edit(const char *cmd, std::span<const command_arg> line,
                                      const char *file, const char *key, const char *wait_text,
                                      bool create, int &status)
{
    if (*key == '\0') {
        status = usage_error(cmd, line, "KEY is empty");
        return std::nullopt;
    }
    lock_wait wait;
    if (wait_text) {
        const std::optional<timespec> parsed = parse_seconds(wait_text, 0);
        if (!parsed || parsed->tv_sec > 86400) {
            status = usage_error(cmd, line,
                                 "invalid wait '%s': give seconds as a decimal number, "
                                 "from 0 to a day",
                                 wait_text);
            return std::nullopt;
        }
        wait.ms = static_cast<int>(parsed->tv_sec * 1000 + parsed->tv_nsec / 1'000'000);
        wait.text = wait_text;
    }
    return lock_and_read(cmd, file, create, wait, status);
}

} // namespace

int run_set(arguments args)
{
    bool rewrite = false, add_anyway = false;
    const char *file, *key, *value, *wait = nullptr;
    const command_arg line[] = {
        flag_option("rewrite", &rewrite), flag_option("force", &rewrite),
        flag_option("add-anyway", &add_anyway), value_option("wait", "SECONDS", &wait),
        operand("FILE", &file), operand("KEY", &key), operand("VALUE", &value)};
    read_command_line("set", args, line);
    int status;
    std::optional<locked_file> held = begin_edit("set", line, file, key, wait, true, status);
    if (!held)
        return status;
    if (rewrite)
        return rewrite_setting(file, *held, key, value);
    return edit_setting(file, *held, key, value, add_anyway);
}

int run_unset(arguments args)
{
    const char *file, *key, *wait = nullptr;
    const command_arg line[] = {value_option("wait", "SECONDS", &wait), operand("FILE", &file),
                                operand("KEY", &key)};
    read_command_line("unset", args, line);
    int status;
    std::optional<locked_file> held = begin_edit("unset", line, file, key, wait, false, status);
    if (!held)
        return status;
    std::size_t removed;
    const text_edit edit = unset_in_text(held->text, key, removed);
    // A key that is not set is already as asked: the file stays untouched.
    if (removed == 0)
        return exit_ok;
    const conf old = entries_of(held->text);
    return write_checked("unset", file, edit.text, "its entries without KEY",
                         [&](const conf &back) { return entries_without(old, key, back); });
}

} // namespace quillet::cli
