// path and run: scripts below the configured scriptdir.
#include "cli.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace quillet::cli {

namespace {

// Statuses of run when no program ran, as a shell gives them; 125 when the
// command itself failed before the start, as env and timeout give it.
enum run_failure : int { exit_cannot_run = 125, exit_not_executable = 126, exit_not_found = 127 };

constexpr std::array<option_def, 1> conf_option{{{"conf", true}}};

// The path of script name below the scriptdir of the settings in file (or
// of none when file is null); an error after a message when the settings
// cannot be read or memory runs out.
result<text> configured_script_path(const char *cmd, const char *file, const char *name)
{
    conf settings;
    if (file) {
        const char *used;
        result<conf> read = read_settings(cmd, file, nullptr, &used);
        if (!read)
            return read.error();
        settings = std::move(*read);
    }
    result<text> path = settings.script_path(name);
    if (!path)
        complain(cmd, "out of memory");
    return path;
}

// Whether the start of path failed with err, which the execScript family
// cannot tell from a program that ended with the status err: a missing
// file (or a missing directory on the way) for ENOENT and ENOTDIR, one that
// may not be executed for EACCES.
bool start_failed(const char *path, int err)
{
    struct stat st;
    if (::stat(path, &st) != 0)
        return errno == err;
    return err == EACCES && (S_ISDIR(st.st_mode) || ::access(path, X_OK) != 0);
}

// The command's exit status for a result of the execScript family.
int run_status(const char *path, int result)
{
    const int n = -result;
    if ((n == ENOENT || n == ENOTDIR) && start_failed(path, n)) {
        complain("run", "cannot run %s: %s", path, std::strerror(n));
        return exit_not_found;
    }
    if (n == EACCES && start_failed(path, n)) {
        complain("run", "cannot run %s: %s", path, std::strerror(n));
        return exit_not_executable;
    }
    return n;
}

} // namespace

int run_path(arguments args)
{
    std::array<const char *, 1> conf_file{};
    constexpr std::array<const char *, 1> names{"NAME"};
    std::array<char *, 1> op{};
    if (auto done = read_command_line("path", args, conf_option, conf_file, names, op))
        return *done;

    result<text> path = configured_script_path("path", conf_file[0], op[0]);
    if (!path)
        return exit_failed;
    std::printf("%s\n", path->c_str());
    return finish_output("path");
}

int run_run(arguments args)
{
    std::array<const char *, 1> conf_file{};
    if (auto done = read_options("run", args, conf_option, conf_file))
        return *done;
    if (args.empty())
        return usage_error("run", "missing NAME");
    const char *name = args.take();
    if (args.rest().size() > program_args_max)
        return usage_error("run", "at most %zu arguments for the script, not %zu",
                           program_args_max, args.rest().size());

    result<text> path = configured_script_path("run", conf_file[0], name);
    if (!path)
        return exit_cannot_run;
    return run_status(path->c_str(), run_program(path->c_str(), args.rest()));
}

} // namespace quillet::cli
