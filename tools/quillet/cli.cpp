// Messages, option parsing, settings and program runs shared by the
// subcommands.
#include "cli.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace quillet::cli {

namespace {

constexpr char usage_text[] =
    "usage: quillet get [--fallback FILE] FILE KEY\n"
    "       quillet list [--fallback FILE] FILE\n"
    "       quillet set [--rewrite] FILE KEY VALUE\n"
    "       quillet check FILE\n"
    "       quillet path [--conf FILE] NAME\n"
    "       quillet run [--conf FILE] NAME [ARG...]\n"
    "       quillet watch [--interval SECONDS] FILE... [-- COMMAND [ARG...]]\n"
    "       quillet help | -h | --help | --version\n";

constexpr char help_text[] =
    "\n"
    "  get     print the value of KEY in FILE (or in the fallback file)\n"
    "  list    print every entry of FILE as \"key = value\", in order\n"
    "  set     set KEY to VALUE in FILE, changing only the bytes of that value\n"
    "          or adding one line; --rewrite (or --force) writes every entry\n"
    "          anew, dropping comments and empty lines\n"
    "  check   list each line of FILE that is not read as it is written\n"
    "  path    print the path of script NAME below the configured scriptdir;\n"
    "          a NAME with '/' or '..' leads out of it\n"
    "  run     run script NAME with up to four arguments; exits with its status\n"
    "          (0 when a signal ended it)\n"
    "  watch   print every watched FILE whose modification time changed, and\n"
    "          run COMMAND for each, with the path in QUILLET_CHANGED\n"
    "\n"
    "exit status: 0 done; 1 failed, or KEY not set, or check found lines;\n"
    "2 usage error; 3 get, list or check cannot read FILE.\n"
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

bool is_option(std::string_view arg) noexcept
{
    return arg.size() > 1 && arg[0] == '-';
}

bool is_help(std::string_view arg) noexcept
{
    return arg == "--help" || arg == "-h";
}

// The option that arg ("--NAME" or "--NAME=VALUE") names, or null; value
// receives the text after '=', or null.
const option_def *find_option(std::span<const option_def> defs, std::string_view arg,
                               const char **value) noexcept
{
    *value = nullptr;
    if (!arg.starts_with("--"))
        return nullptr;
    std::string_view name = arg.substr(2);
    if (std::size_t eq = name.find('='); eq != std::string_view::npos) {
        *value = name.data() + eq + 1;
        name = name.substr(0, eq);
    }
    for (const option_def &def : defs) {
        if (def.name == name)
            return &def;
    }
    return nullptr;
}

} // namespace

void print_usage(std::FILE *to)
{
    std::fputs(usage_text, to);
}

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

int usage_error(const char *cmd, const char *fmt, ...)
{
    std::va_list ap;
    va_start(ap, fmt);
    vcomplain(cmd, fmt, ap);
    va_end(ap);
    print_usage(stderr);
    return exit_usage;
}

void out_of_memory()
{
    std::fputs("quillet: out of memory\n", stderr);
    std::exit(exit_failed);
}

std::string cleaned(result<text> made)
{
    if (!made)
        out_of_memory();
    return std::string(made->view());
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

std::optional<int> read_options(const char *cmd, arguments &args,
                                std::span<const option_def> defs,
                                std::span<const char *> values, bool dashdash_ends)
{
    while (!args.empty() && is_option(args.front())) {
        const std::string_view arg = args.front();
        if (arg == "--") {
            if (dashdash_ends)
                args.take();
            break;
        }
        if (is_help(arg))
            return print_help(cmd);
        const char *value;
        const option_def *def = find_option(defs, arg, &value);
        if (!def)
            return usage_error(cmd, "unknown option '%s'", args.front());
        args.take();
        const int name_size = static_cast<int>(def->name.size());
        if (!def->takes_value) {
            if (value)
                return usage_error(cmd, "option '--%.*s' takes no value", name_size,
                                   def->name.data());
            value = "";
        } else if (!value) {
            if (args.empty())
                return usage_error(cmd, "option '--%.*s' needs a value", name_size,
                                   def->name.data());
            value = args.take();
        }
        values[static_cast<std::size_t>(def - defs.data())] = value;
    }
    return std::nullopt;
}

std::optional<int> take_operands(const char *cmd, arguments &args,
                                 std::span<const char *const> names, std::span<char *> out)
{
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (args.empty())
            return usage_error(cmd, "missing %s", names[i]);
        out[i] = args.take();
    }
    if (!args.empty())
        return usage_error(cmd, "unexpected argument '%s'", args.front());
    return std::nullopt;
}

std::optional<int> read_command_line(const char *cmd, arguments args,
                                     std::span<const option_def> defs,
                                     std::span<const char *> values,
                                     std::span<const char *const> names, std::span<char *> out)
{
    if (auto done = read_options(cmd, args, defs, values, true))
        return done;
    return take_operands(cmd, args, names, out);
}

bool read_text(int fd, std::string &text)
{
    char block[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0;
        text.append(block, static_cast<std::size_t>(n));
    }
}

result<conf> read_settings(const char *cmd, const char *file, const char *fallback,
                           const char **used)
{
    // conf::read(file, fallback) would choose the same file, but would not
    // tell which one it read; messages name it.
    result<conf> settings = conf::read(file);
    if (settings) {
        *used = file;
        return settings;
    }
    if (!fallback || settings.error().value() == ENOMEM) {
        complain(cmd, "cannot read %s: %s", file, std::strerror(settings.error().value()));
        return settings;
    }
    const std::error_code preferred = settings.error();
    settings = conf::read(fallback);
    if (settings) {
        *used = fallback;
        return settings;
    }
    complain(cmd, "cannot read %s (%s) nor the fallback %s: %s", file,
             std::strerror(preferred.value()), fallback,
             std::strerror(settings.error().value()));
    return settings;
}

int run_program(const char *path, std::span<char *const> args)
{
    std::fflush(stdout);
    switch (args.size()) {
    case 0:
        return run(path);
    case 1:
        return run(path, args[0]);
    case 2:
        return run(path, args[0], args[1]);
    case 3:
        return run(path, args[0], args[1], args[2]);
    default:
        return run(path, args[0], args[1], args[2], args[3]);
    }
}

} // namespace quillet::cli
