// path and run: scripts below the configured scriptdir.
#include "cli.h"

#include <array>
#include <cerrno>
#include <cstring>

namespace quillet::cli {

namespace {

// Statuses of run when no program ran, as a shell gives them; 125 when the
// command itself failed before the start, as env and timeout give it.
enum run_failure : int { exit_cannot_run = 125, exit_not_executable = 126, exit_not_found = 127 };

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

// The command's exit status for how the program ended, as a shell gives
// it: the program's status, 128 + N for signal N; and for a start that
// failed, 127 for a program (or its interpreter) not found, 126 for one
// that may not be run (or whose path does not lead to it), 125 for any
// other reason (no child could be made, as under the process limit). A
// failed start is told once: by the error line that the child writes below
// its trace line (our standard error is its own), or, where no child was
// made, by a message of ours.
int run_status(const char *path, const launch_outcome &outcome)
{
    switch (outcome.ended) {
    case launch_outcome::how::exited:
        return outcome.value;
    case launch_outcome::how::signaled:
        return 128 + outcome.value;
    case launch_outcome::how::not_started:
        break;
    }
    if (!outcome.in_child)
        complain("run", "cannot run %s: %s", path, std::strerror(outcome.value));
    switch (outcome.value) {
    case ENOENT:
    case ENOTDIR:
        return exit_not_found;
    case EACCES:
    case EPERM:
    case ENOEXEC:
    case EISDIR:
    case ETXTBSY:
    case ELOOP:
    case ENAMETOOLONG:
        return exit_not_executable;
    default:
        return exit_cannot_run;
    }
}

} // namespace

int run_path(arguments args)
{
    const char *conf_file = nullptr, *name;
    read_command_line("path", args,
                      {value_option("conf", "FILE", &conf_file), operand("NAME", &name)});

    result<text> path = configured_script_path("path", conf_file, name);
    if (!path)
        return exit_failed;
    std::printf("%s\n", path->c_str());
    return finish_output("path");
}

int run_run(arguments args)
{
    const char *conf_file = nullptr, *name;
    std::span<char *const> script_args;
    const command_arg line[] = {value_option("conf", "FILE", &conf_file), operand("NAME", &name),
                                rest_operands("[ARG1 [ARG2 [ARG3 [ARG4]]]]", &script_args)};
    read_command_line("run", args, line);
    if (script_args.size() > script_args_max)
        return usage_error("run", line, "at most %zu arguments for the script, not %zu",
                           script_args_max, script_args.size());

    result<text> path = configured_script_path("run", conf_file, name);
    if (!path)
        return exit_cannot_run;
    return run_status(path->c_str(), run_program(path->c_str(), script_args));
}

} // namespace quillet::cli
