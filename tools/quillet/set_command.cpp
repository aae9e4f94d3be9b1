// set and unset: one value of a configuration file changed, or every line
// of one key removed, under a lock, with the rest of the file kept byte for
// byte; or, for set --rewrite, every entry written anew.
#include "cli.h"
#include "file_edit.h"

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

// Takes the lock that makes every editor of one file take turns (see
// quillet::conf_lock), and returns its descriptor (closing it unlocks), or
// an empty one with errno set (EISDIR or EINVAL for a file that is not
// regular).
unique_fd lock_settings(const char *file, bool create)
{
    result<conf_lock> lock = conf_lock::take(file, create);
    if (!lock) {
        errno = lock.error().value();
        return unique_fd();
    }
    return unique_fd(lock->release());
}

// A settings file held under the lock, and its bytes.
struct locked_file {
    unique_fd lock;
    std::string text;
};

// The entries the reader makes of text, checked in memory: nothing is
// written anywhere to read them back.
conf entries_of(std::string_view text)
{
    conf_entry *list = parse_settings(text);
    if (!list)
        out_of_memory();
    return conf(list);
}

// Locks file (made when missing and create is set), checks that it is a
// regular file and reads it. Nothing, with status set after a message, when
// one of these fails.
std::optional<locked_file> lock_and_read(const char *cmd, const char *file, bool create,
                                         int &status)
{
    locked_file held{lock_settings(file, create), {}};
    // A directory, a FIFO or a device, refused before a lock could wait on it.
    if (!held.lock && (errno == EISDIR || errno == EINVAL)) {
        status = refuse_not_regular(cmd, file);
        return std::nullopt;
    }
    if (!held.lock) {
        if (create)
            complain_write(cmd, file, errno);
        else
            complain(cmd, "cannot read %s: %s", file, std::strerror(errno));
        status = create ? exit_failed : exit_unreadable;
        return std::nullopt;
    }
    if (!is_regular(held.lock.get())) {
        status = refuse_not_regular(cmd, file);
        return std::nullopt;
    }
    if (!read_text(held.lock.get(), held.text)) {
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

// Refuses an empty key, which no line can hold, as a usage error, then
// lock_and_read()s file.
std::optional<locked_file> begin_edit(const char *cmd, std::span<const command_arg> line,
                                      const char *file, const char *key, bool create,
                                      int &status)
{
    if (*key == '\0') {
        status = usage_error(cmd, line, "KEY is empty");
        return std::nullopt;
    }
    return lock_and_read(cmd, file, create, status);
}

} // namespace

int run_set(arguments args)
{
    bool rewrite = false, add_anyway = false;
    const char *file, *key, *value;
    const command_arg line[] = {
        flag_option("rewrite", &rewrite), flag_option("force", &rewrite),
        flag_option("add-anyway", &add_anyway), operand("FILE", &file),
        operand("KEY", &key), operand("VALUE", &value)};
    read_command_line("set", args, line);
    int status;
    std::optional<locked_file> held = begin_edit("set", line, file, key, true, status);
    if (!held)
        return status;
    if (rewrite)
        return rewrite_setting(file, *held, key, value);
    return edit_setting(file, *held, key, value, add_anyway);
}

int run_unset(arguments args)
{
    const char *file, *key;
    const command_arg line[] = {operand("FILE", &file), operand("KEY", &key)};
    read_command_line("unset", args, line);
    int status;
    std::optional<locked_file> held = begin_edit("unset", line, file, key, false, status);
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
