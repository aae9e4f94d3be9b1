/* path and run: scripts below the configured scriptdir. */
#include "cli.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* Statuses of `run` when no program ran, as a shell gives them; 125 when the
 * command itself failed before the start, as env and timeout give it. */
enum { EXIT_CANNOT_RUN = 125, EXIT_NOT_EXECUTABLE = 126, EXIT_NOT_FOUND = 127 };

static const struct option_def conf_option[] = {{"conf", 1}, {NULL, 0}};

/* The path of script name below the scriptdir of the settings named by
 * --conf (file, or none); null after a message when the settings cannot be
 * read or memory runs out. */
static char *configured_script_path(const char *cmd, const char *file, const char *name)
{
    const char *used;
    conf_entry *list = NULL;
    if (file && !(list = read_settings(cmd, file, NULL, &used)))
        return NULL;
    char *path = script_path(list, name);
    free_conf(list);
    if (!path)
        complain(cmd, "out of memory");
    return path;
}

int cmd_path(int argc, char **argv)
{
    static const char *const names[] = {"NAME"};
    const char *conf[1] = {NULL};
    struct cursor c = {argc, argv, 0};
    enum options_result r = read_options("path", &c, conf_option, conf, 1);
    if (r != OPTIONS_OK)
        return options_exit(r);
    char *name;
    if (take_operands("path", &c, names, 1, &name))
        return EXIT_USAGE;

    char *path = configured_script_path("path", conf[0], name);
    if (!path)
        return EXIT_FAIL;
    printf("%s\n", path);
    free(path);
    return finish_output("path");
}

/* Whether the start of path failed with err, which the family cannot tell
 * from a program that ended with the status err: a missing file (or a
 * missing directory on the way) for ENOENT and ENOTDIR, one that may not be
 * executed for EACCES. */
static int start_failed(const char *path, int err)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return errno == err;
    return err == EACCES && (S_ISDIR(st.st_mode) || access(path, X_OK) != 0);
}

/* The command's exit status for a result of the execScript family. */
static int run_status(const char *path, int result)
{
    int n = -result;
    if ((n == ENOENT || n == ENOTDIR) && start_failed(path, n)) {
        complain("run", "cannot run %s: %s", path, strerror(n));
        return EXIT_NOT_FOUND;
    }
    if (n == EACCES && start_failed(path, n)) {
        complain("run", "cannot run %s: %s", path, strerror(n));
        return EXIT_NOT_EXECUTABLE;
    }
    return n;
}

int cmd_run(int argc, char **argv)
{
    const char *conf[1] = {NULL};
    struct cursor c = {argc, argv, 0};
    enum options_result r = read_options("run", &c, conf_option, conf, 1);
    if (r != OPTIONS_OK)
        return options_exit(r);
    if (c.next >= c.argc)
        return usage_error("run", "missing NAME");
    const char *name = c.argv[c.next++];
    int nargs = c.argc - c.next;
    if (nargs > program_args_max)
        return usage_error("run", "at most %d arguments for the script, not %d",
                           program_args_max, nargs);

    char *path = configured_script_path("run", conf[0], name);
    if (!path)
        return EXIT_CANNOT_RUN;
    int status = run_status(path, run_program(path, nargs, c.argv + c.next));
    free(path);
    return status;
}
