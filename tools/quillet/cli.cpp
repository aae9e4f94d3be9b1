// Messages, option parsing, settings and program runs shared by the
// subcommands.
#include "cli.h"

#include "conf/settings.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quillet::cli {

namespace {

constexpr char usage_text[] =
    "usage: quillet get [--fallback FILE] FILE KEY\n"
    "       quillet list [--fallback FILE] FILE\n"
    "       quillet set [--rewrite] [--add-anyway] [--wait SECONDS] FILE KEY VALUE\n"
    "       quillet unset [--wait SECONDS] FILE KEY\n"
    "       quillet check [-q] FILE\n"
    "       quillet path [--conf FILE] NAME\n"
    "       quillet run [--conf FILE] NAME [ARG1 [ARG2 [ARG3 [ARG4]]]]\n"
    "       quillet watch [--interval SECONDS] FILE... [-- COMMAND [ARG...]]\n"
    "       quillet help | -h | --help | --version\n";

constexpr char help_text[] =
    "\n"
    "  get     print the value of KEY in FILE (or in the fallback file)\n"
    "  list    print every entry of FILE as \"key = value\", in order\n"
    "  set     set KEY to VALUE in FILE, changing only the bytes of that value\n"
    "          (inside its quotes) or adding one line; --rewrite (or --force)\n"
    "          writes every entry anew, dropping comments and empty lines; a\n"
    "          file whose reading ends before its end gets no new line unless\n"
    "          --add-anyway is given\n"
    "  unset   remove every line of FILE that is read as KEY\n"
    "          (set and unset wait at most --wait SECONDS, 10 by default, for\n"
    "          another editor's lock on FILE)\n"
    "  check   list each line of FILE that is not read as its author expects;\n"
    "          -q (--quiet) lists nothing\n"
    "  path    print the path of script NAME below the configured scriptdir;\n"
    "          a NAME with '/' or '..' leads out of it\n"
    "  run     run script NAME with up to four arguments; exits as a shell\n"
    "          does: its status, 128 + N for signal N, 127 not found, 126 may\n"
    "          not be run, 125 could not be started\n"
    "  watch   print every watched FILE that changed (time, size or inode) as\n"
    "          soon as it changes, and run COMMAND (no trace line) for each,\n"
    "          with the path in QUILLET_CHANGED\n"
    "\n"
    "exit status: 0 done; 1 failed, or KEY not set, or check found lines;\n"
    "2 usage error; 3 FILE cannot be read or is not a regular file.\n"
    "See quillet(1).\n";

void vcomplain(const char *cmd, const char *fmt, std::va_list ap)
{
    if (cmd)
        std::fprintf(stderr, "quillet %s: ", cmd);
    else
        std::fputs("quillet: ", stderr);
    std::vfprintf(stderr, fmt, ap);
    std::fputc('\n', stderr);
}

} // namespace

int print_help(const char *cmd)
{
    std::fputs(usage_text, stdout);
    std::fputs(help_text, stdout);
    return finish_output(cmd);
}

void complain(const char *cmd, const char *fmt, ...)
{
    std::va_list ap;
    va_start(ap, fmt);
    vcomplain(cmd, fmt, ap);
    va_end(ap);
}

int usage_error(const char *cmd, std::span<const command_arg> table, const char *fmt, ...)
{
    std::va_list ap;
    va_start(ap, fmt);
    vcomplain(cmd, fmt, ap);
    va_end(ap);
    print_usage_line(cmd, table);
    return exit_usage;
}

void out_of_memory()
{
    std::fputs("quillet: out of memory\n", stderr);
    std::exit(exit_failed);
}

std::string cleaned(std::string_view raw, text_kind kind)
{
    const malloc_ptr<char> made(preproc_copy(raw, kind));
    if (!made)
        out_of_memory();
    return made.get();
}

std::string quoted(std::string_view bytes)
{
    constexpr std::size_t most = 60;
    std::string out = "'";
    for (char byte : bytes.substr(0, most)) {
        const auto c = static_cast<unsigned char>(byte);
        char escaped[5];
        if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else if (c < 32 || c == 127)
            out.append(escaped, static_cast<std::size_t>(
                                    std::snprintf(escaped, sizeof escaped, "\\x%02x", c)));
        else
            out += byte;
    }
    out += '\'';
    if (bytes.size() > most)
        out += "...";
    return out;
}

int finish_output(const char *cmd)
{
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        complain(cmd, "cannot write the output: %s", std::strerror(errno));
        return exit_failed;
    }
    return exit_ok;
}

namespace {

// The usage line of cmd as its table makes it: "usage: quillet get
// [--fallback FILE] FILE KEY".
std::string usage_line(const char *cmd, std::span<const command_arg> table)
{
    if (!cmd)
        return "usage: quillet COMMAND [ARG...]";
    std::string line = std::string("usage: quillet ") + cmd;
    for (auto at = table.begin(); at != table.end(); ++at) {
        const command_arg &arg = *at;
        // An alias (a flag bound to the field of one before it) is shown once.
        if (arg.what == command_arg::kind::flag &&
            std::ranges::find(table.begin(), at, arg.flag, &command_arg::flag) != at)
            continue;
        line += ' ';
        switch (arg.what) {
        case command_arg::kind::flag:
            line += arg.short_name ? std::string("[-") + arg.short_name + "]"
                                   : std::string("[--") + arg.name + "]";
            break;
        case command_arg::kind::value:
            line += std::string("[--") + arg.name + " " + arg.value_name + "]";
            break;
        case command_arg::kind::operand:
        case command_arg::kind::rest:
            line += arg.name;
            break;
        }
    }
    return line;
}

} // namespace

void print_usage_line(const char *cmd, std::span<const command_arg> table)
{
    std::fprintf(stderr, "%s\nRun 'quillet --help' for the rest.\n",
                 usage_line(cmd, table).c_str());
}

namespace {


// Reads the options of table at the front of args; returns the operands.
std::span<char *const> read_options(const char *cmd, arguments args,
                                    std::span<const command_arg> table)
{
    // getopt_long() words its messages after argv[0], and with '+' leading
    // its short options stops at the first operand instead of looking past it.
    std::string name = std::string("quillet ") + cmd;
    std::vector<char *> argv{name.data()};
    argv.insert(argv.end(), args.rest().begin(), args.rest().end());
    argv.push_back(nullptr);
    constexpr int first_long = 256; // past every short option
    std::string shorts = "+h";
    std::vector<::option> longs;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const command_arg &arg = table[i];
        if (arg.what != command_arg::kind::flag && arg.what != command_arg::kind::value)
            continue;
        const bool takes_value = arg.what == command_arg::kind::value;
        longs.push_back({arg.name, takes_value ? required_argument : no_argument, nullptr,
                         first_long + static_cast<int>(i)});
        if (arg.short_name) {
            shorts += arg.short_name;
            if (takes_value)
                shorts += ':';
        }
    }
    longs.push_back({"help", no_argument, nullptr, 'h'});
    longs.push_back({});
    ::optind = 1;
    ::opterr = 1;
    const int argc = static_cast<int>(argv.size() - 1);
    for (int c;
         (c = ::getopt_long(argc, argv.data(), shorts.c_str(), longs.data(), nullptr)) != -1;) {
        if (c == 'h')
            std::exit(print_help(cmd));
        if (c == '?') {
            print_usage_line(cmd, table);
            std::exit(exit_usage);
        }
        const command_arg &bound =
            c >= first_long ? table[static_cast<std::size_t>(c - first_long)]
                            : *std::ranges::find(table, static_cast<char>(c),
                                                 &command_arg::short_name);
        if (bound.what == command_arg::kind::flag)
            *bound.flag = true;
        else
            *bound.text = ::optarg;
    }
    return args.rest().subspan(static_cast<std::size_t>(::optind - 1));
}

} // namespace

void read_command_line(const char *cmd, arguments args, std::span<const command_arg> table)
{
    std::span<char *const> operands = read_options(cmd, args, table);
    bool took_rest = false;
    for (const command_arg &arg : table) {
        if (arg.what == command_arg::kind::operand) {
            if (operands.empty())
                std::exit(usage_error(cmd, table, "missing %s", arg.name));
            *arg.text = operands.front();
            operands = operands.subspan(1);
        } else if (arg.what == command_arg::kind::rest) {
            *arg.rest = operands;
            operands = {};
            took_rest = true;
        }
    }
    if (!took_rest && !operands.empty())
        std::exit(usage_error(cmd, table, "unexpected argument '%s'", operands.front()));
}

void read_command_line(const char *cmd, arguments args, std::initializer_list<command_arg> table)
{
    read_command_line(cmd, args, std::span(table.begin(), table.size()));
}

unique_fd open_without_waiting(const char *path, int flags, mode_t mode)
{
    unique_fd fd(open_above_stdio(path, flags | O_CLOEXEC | O_NONBLOCK, mode));
    if (fd && ::fcntl(fd.get(), F_SETFL, flags & ~(O_ACCMODE | O_CREAT)) != 0)
        fd.reset();
    return fd;
}

// See cli.h. Digits past the ninth after the point are below a nanosecond.
std::optional<timespec> parse_seconds(std::string_view text, long least_nanos)
{
    constexpr long long nanos_per_second = 1'000'000'000;
    constexpr long long most_seconds = 365LL * 86400;
    long long seconds = 0, nanos = 0, place = nanos_per_second;
    bool point = false, digits = false;
    for (char c : text) {
        if (c == '.' && !point) {
            point = true;
        } else if (c < '0' || c > '9') {
            return std::nullopt;
        } else if (!point) {
            digits = true;
            seconds = seconds * 10 + (c - '0');
            if (seconds > most_seconds)
                return std::nullopt;
        } else {
            digits = true;
            place /= 10;
            nanos += (c - '0') * place;
        }
    }
    const long long total = seconds * nanos_per_second + nanos;
    if (!digits || total < least_nanos || total > most_seconds * nanos_per_second)
        return std::nullopt;
    return timespec{static_cast<std::time_t>(seconds), static_cast<long>(nanos)};
}

bool is_regular(int fd)
{
    struct stat status;
    return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

int refuse_not_regular(const char *cmd, const char *file)
{
    complain(cmd, "%s is not a regular file", file);
    return exit_unreadable;
}

bool read_text(int fd, std::string &text)
{
    struct stat status;
    if (::fstat(fd, &status) != 0)
        return false;
    // One byte past the size finds the end at once; a file that grows
    // meanwhile (or tells no size, as /proc's do) gets more room.
    std::size_t got = 0;
    text.resize(static_cast<std::size_t>(std::max<off_t>(status.st_size, 0)) + 1);
    for (;;) {
        if (got == text.size())
            text.resize(std::max<std::size_t>(2 * got, 64 * 1024));
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            text.resize(got);
            return n == 0;
        }
        got += static_cast<std::size_t>(n);
    }
}

void complain_unreadable(const char *cmd, const char *file, const char *fallback, int error)
{
    if (fallback)
        complain(cmd, "cannot read %s or its fallback %s: %s", file, fallback,
                 std::strerror(error));
    else
        complain(cmd, "cannot read %s: %s", file, std::strerror(error));
}

result<conf> read_settings(const char *cmd, const char *file, const char *fallback,
                           const char **used)
{
    std::optional<settings_read> settings = quillet::read_settings(file, fallback);
    if (!settings) {
        const int error = errno;
        complain_unreadable(cmd, file, fallback, error);
        return std::error_code(error, std::system_category());
    }
    *used = settings->source == settings_source::preferred ? file : fallback;
    return conf(settings->list);
}

launch_outcome run_program(const char *path, std::span<char *const> args)
{
    std::fflush(stdout);
    std::array<const char *, 1 + script_args_max> texts{path};
    std::ranges::copy(args, texts.begin() + 1);
    return run_script(std::span(texts).first(1 + args.size()));
}

} // namespace quillet::cli
