// The parts of the quillet command that every subcommand shares: exit
// statuses, messages, option and operand parsing, reading settings, running
// a program and finishing the output.
#ifndef QUILLET_TOOLS_CLI_H
#define QUILLET_TOOLS_CLI_H

#include "internal.h"
#include "script/launch_outcome.h"
#include "text/preproc.h"

#include <quillet.hpp>

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillet::cli {

// The command's own exit statuses; run passes on its program's.
enum exit_status : int {
    exit_ok = 0,
    exit_failed = 1,    // the message says why; get: the key is not set
    exit_usage = 2,     // a one-line message and the usage on stderr
    exit_unreadable = 3 // the file cannot be read, or set, unset and check
                        // find no regular file
};

// The usage lines of every subcommand.
void print_usage(std::FILE *to);

// The usage, what each subcommand does and the exit statuses, to stdout.
// Returns exit_ok, or exit_failed after a message when stdout cannot take
// them.
int print_help(const char *cmd);

// Prints "quillet CMD: MESSAGE" (CMD may be null) to stderr.
[[gnu::format(printf, 2, 3)]] void complain(const char *cmd, const char *fmt, ...);

// complain(), then the usage to stderr. Returns exit_usage.
[[gnu::format(printf, 2, 3)]] int usage_error(const char *cmd, const char *fmt, ...);

// Prints "quillet: out of memory" and exits with exit_failed. Also the
// handler of the standard allocator, whose exhaustion would otherwise end
// the command without a word under -fno-exceptions.
[[noreturn]] void out_of_memory();

// What the reader keeps of raw, the text on one side of an entry's '='
// (preproc(), told what the cut found in it); running out of memory ends
// the command, as out_of_memory() does.
std::string cleaned(std::string_view raw, text_kind kind = text_kind::any);

// The bytes in single quotes for a message, control bytes escaped, cut after
// 60 bytes ("..." then follows).
std::string quoted(std::string_view bytes);

// Flushes stdout. Returns exit_ok, or exit_failed after a message when the
// output could not be written (a full disk, a closed pipe).
int finish_output(const char *cmd);

// The arguments of a subcommand still to be read.
class arguments {
public:
    arguments(int argc, char **argv) noexcept : rest_(argv, static_cast<std::size_t>(argc)) {}

    bool empty() const noexcept { return rest_.empty(); }
    const char *front() const noexcept { return rest_.front(); }
    char *take() noexcept
    {
        char *arg = rest_.front();
        rest_ = rest_.subspan(1);
        return arg;
    }
    std::span<char *const> rest() const noexcept { return rest_; }
    void skip(std::size_t n) noexcept { rest_ = rest_.subspan(n); }

private:
    std::span<char *const> rest_;
};

// An option given as --NAME VALUE or --NAME=VALUE when it takes a value, as
// --NAME alone when it does not; short_name, when not 0, is its one-letter
// form (-q).
struct option_def {
    const char *name;
    bool takes_value;
    char short_name = 0;
};

// Reads the options at the front of args with getopt_long(), up to the
// first operand or up to "--", which is taken: options come before the
// operands, so that an operand may begin with a dash after "--" and a
// VALUE such as -1 needs none. A long option may be abbreviated where that
// is unambiguous. values[i] receives the value of defs[i] (the empty string
// for a flag) and stays null when it is not given. Returns nothing when the
// subcommand goes on, else the status to exit with: after --help or -h,
// which print the full help, or after a usage error (getopt_long()'s own
// message, then the usage).
std::optional<int> read_options(const char *cmd, arguments &args,
                                std::span<const option_def> defs,
                                std::span<const char *> values);

// Takes exactly as many operands as names into out. Returns nothing, or
// exit_usage after a usage error (an operand missing, or one too many).
std::optional<int> take_operands(const char *cmd, arguments &args,
                                 std::span<const char *const> names, std::span<char *> out);

// Opens path with flags and O_CLOEXEC, numbered above 2, without waiting
// for the other end of a FIFO (O_NONBLOCK holds for the open alone). An
// empty descriptor with errno set when it does not open.
unique_fd open_without_waiting(const char *path, int flags, mode_t mode = 0);

// Whether fd is open on a regular file (false when fstat() fails).
bool is_regular(int fd);

// Says that file is not a regular file, which set, unset and check refuse:
// a device, a FIFO or a directory may never end or may block. Returns
// exit_unreadable.
int refuse_not_regular(const char *cmd, const char *file);

// Reads what is left to read from fd, a regular file, up to its end, into
// text, which takes about the file's size. False with errno set when a read
// fails.
bool read_text(int fd, std::string &text);

// The command line of a subcommand with a fixed number of operands:
// read_options(), then take_operands().
std::optional<int> read_command_line(const char *cmd, arguments args,
                                     std::span<const option_def> defs,
                                     std::span<const char *> values,
                                     std::span<const char *const> names, std::span<char *> out);

// The settings of file, or of fallback (when not null) where file cannot be
// opened; used names the file that was read. An error after a message when
// neither can be read.
result<conf> read_settings(const char *cmd, const char *file, const char *fallback,
                           const char **used);

// Runs path with args (at most script_args_max) as the execScript member of
// that many arguments runs it, after flushing stdout so that the program's
// output follows the command's, and says how it ended.
launch_outcome run_program(const char *path, std::span<char *const> args);

// The subcommands: each takes the arguments after its name and returns the
// command's exit status.
int run_get(arguments args);
int run_list(arguments args);
int run_set(arguments args);
int run_unset(arguments args);
int run_check(arguments args);
int run_path(arguments args);
int run_run(arguments args);
int run_watch(arguments args);

} // namespace quillet::cli

#endif
