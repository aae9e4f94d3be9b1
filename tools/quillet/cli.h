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
#include <ctime>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillet::cli {

// The command's own exit statuses; run passes on its program's.
enum exit_status : int {
    exit_ok = 0,
    exit_failed = 1,    // the message says why; get: the key is not set
    exit_usage = 2,     // a one-line message and the usage line on stderr
    exit_unreadable = 3 // the file cannot be read, or set, unset and check
                        // find no regular file
};

// The usage, what each subcommand does and the exit statuses, to stdout.
// Returns exit_ok, or exit_failed after a message when stdout cannot take
// them.
int print_help(const char *cmd);

// Prints "quillet CMD: MESSAGE" (CMD may be null) to stderr.
[[gnu::format(printf, 2, 3)]] void complain(const char *cmd, const char *fmt, ...);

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

// The arguments of a subcommand, after its name.
class arguments {
public:
    arguments(int argc, char **argv) noexcept : rest_(argv, static_cast<std::size_t>(argc)) {}

    std::span<char *const> rest() const noexcept { return rest_; }

private:
    std::span<char *const> rest_;
};

// One entry of a subcommand's command line, bound to the field it fills:
// an option given as --NAME VALUE or --NAME=VALUE (value) or as --NAME
// alone (flag), with short_name as its one-letter form (-q) when not 0; an
// operand that must be given; or the operands left after those (rest),
// which may be none. Made by the functions below.
struct command_arg {
    enum class kind { flag, value, operand, rest };
    kind what;
    const char *name;       // the option's long name, or the operand's
    const char *value_name; // of a value option: what its VALUE is
    char short_name;
    bool *flag;                   // set when the flag is given
    const char **text;            // a value's or an operand's text; kept when absent
    std::span<char *const> *rest; // the operands left
};

constexpr command_arg flag_option(const char *name, bool *field, char short_name = 0)
{
    return {command_arg::kind::flag, name, nullptr, short_name, field, nullptr, nullptr};
}
constexpr command_arg value_option(const char *name, const char *value_name, const char **field)
{
    return {command_arg::kind::value, name, value_name, 0, nullptr, field, nullptr};
}
constexpr command_arg operand(const char *name, const char **field)
{
    return {command_arg::kind::operand, name, nullptr, 0, nullptr, field, nullptr};
}
// name is how the usage line shows them ("[ARG...]").
constexpr command_arg rest_operands(const char *name, std::span<char *const> *field)
{
    return {command_arg::kind::rest, name, nullptr, 0, nullptr, nullptr, field};
}

// Reads the command line of subcommand cmd into the fields that table binds:
// the options, with getopt_long(), up to the first operand or up to "--",
// which is taken (options come before the operands, so that an operand may
// begin with a dash after "--" and a VALUE such as -1 needs none; a long
// option may be abbreviated where that is unambiguous), then the operands
// in the table's order. Returns only when the subcommand goes on: after
// --help or -h it exits with print_help()'s status, and after a usage
// error (getopt_long()'s own message, an operand missing, or one too many)
// it prints cmd's usage line, made from table, and exits with exit_usage.
void read_command_line(const char *cmd, arguments args, std::span<const command_arg> table);
void read_command_line(const char *cmd, arguments args, std::initializer_list<command_arg> table);

// Prints to stderr cmd's usage line as table makes it ("usage: quillet
// COMMAND [ARG...]" when cmd is null), and where --help tells the rest.
void print_usage_line(const char *cmd, std::span<const command_arg> table);

// complain(), then print_usage_line(). Returns exit_usage.
[[gnu::format(printf, 3, 4)]] int usage_error(const char *cmd, std::span<const command_arg> table,
                                              const char *fmt, ...);

// Opens path with flags and O_CLOEXEC, numbered above 2, without waiting
// for the other end of a FIFO (O_NONBLOCK holds for the open alone). An
// empty descriptor with errno set when it does not open.
unique_fd open_without_waiting(const char *path, int flags, mode_t mode = 0);

// A decimal number of seconds, digits with at most one point among them
// (2, 0.5, .25), from least_nanos nanoseconds to a year; nothing when text
// is not one.
std::optional<timespec> parse_seconds(std::string_view text, long least_nanos);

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

// Says that neither file nor fallback (when not null) can be read, for the
// errno error.
void complain_unreadable(const char *cmd, const char *file, const char *fallback, int error);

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
