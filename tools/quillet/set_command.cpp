// set and unset: one value of a configuration file changed, or every line
// of one key removed, by the library's edit (quillet_extra.h), which keeps
// the rest of the file byte for byte under the editors' lock; or, for set
// --rewrite, every entry written anew. This file reads the command line and
// words what the edit tells.
#include "cli.h"
#include "file_edit.h"

#include "conf/edit_lock.h"
#include "conf/piece.h"
#include "conf/settings.h"
#include "conf/whole_file.h"

#include <quillet_extra.h>

#include <cerrno>
#include <cstring>
#include <memory>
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

// Says what became of an edit of quillet_set() or quillet_unset() that
// did not end in 0, and returns the exit status.
int complain_edit(const char *cmd, const char *file, int got, const quillet_edit_report &report,
                  const lock_wait &wait, bool create)
{
    const std::unique_ptr<char, free_deleter> piece(report.piece);
    if (got > 0) {
        if (report.refusal == QUILLET_REFUSED_NOT_REGULAR)
            return refuse_not_regular(cmd, file);
        complain(cmd, "%s left as it was: %s", file, refusal_words(report).c_str());
        return exit_failed;
    }
    const int error = errno;
    if (report.failed_step == QUILLET_STEP_LOCK)
        return complain_lock(cmd, file, create, error, wait);
    if (report.failed_step == QUILLET_STEP_WRITE) {
        complain_write(cmd, file, error);
        return exit_failed;
    }
    complain(cmd, "cannot read %s: %s", file, std::strerror(error));
    return exit_unreadable;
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

// Refuses an empty key, which no line can hold, and a --wait that is no
// number of seconds, as usage errors. False with status set.
bool read_edit_line(const char *cmd, std::span<const command_arg> line, const char *key,
                    const char *wait_text, lock_wait &wait, int &status)
{
    if (*key == '\0') {
        status = usage_error(cmd, line, "KEY is empty");
        return false;
    }
    if (wait_text) {
        const std::optional<timespec> parsed = parse_seconds(wait_text, 0);
        if (!parsed || parsed->tv_sec > 86400) {
            status = usage_error(cmd, line,
                                 "invalid wait '%s': give seconds as a decimal number, "
                                 "from 0 to a day",
                                 wait_text);
            return false;
        }
        wait.ms = static_cast<int>(parsed->tv_sec * 1000 + parsed->tv_nsec / 1'000'000);
        wait.text = wait_text;
    }
    return true;
}

} // namespace

int run_set(arguments args)
{
    bool rewrite = false, add_anyway = false;
    const char *file, *key, *value, *wait_text = nullptr;
    const command_arg line[] = {
        flag_option("rewrite", &rewrite), flag_option("force", &rewrite),
        flag_option("add-anyway", &add_anyway), value_option("wait", "SECONDS", &wait_text),
        operand("FILE", &file), operand("KEY", &key), operand("VALUE", &value)};
    read_command_line("set", args, line);
    int status;
    lock_wait wait;
    if (!read_edit_line("set", line, key, wait_text, wait, status))
        return status;
    if (rewrite) {
        std::optional<locked_file> held = lock_and_read("set", file, true, wait, status);
        if (!held)
            return status;
        return rewrite_setting(file, *held, key, value);
    }
    quillet_edit_report report;
    const int got = quillet_set(file, key, value, add_anyway ? QUILLET_SET_ADD_ANYWAY : 0u, wait.ms,
                                &report);
    return got == 0 ? exit_ok : complain_edit("set", file, got, report, wait, true);
}

int run_unset(arguments args)
{
    const char *file, *key, *wait_text = nullptr;
    const command_arg line[] = {value_option("wait", "SECONDS", &wait_text), operand("FILE", &file),
                                operand("KEY", &key)};
    read_command_line("unset", args, line);
    int status;
    lock_wait wait;
    if (!read_edit_line("unset", line, key, wait_text, wait, status))
        return status;
    quillet_edit_report report;
    const int got = quillet_unset(file, key, wait.ms, &report);
    return got == 0 ? exit_ok : complain_edit("unset", file, got, report, wait, false);
}

} // namespace quillet::cli
