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

/* The settings named by --conf, or none; 0 after a message when they cannot
 * be read. */
static int read_conf_option(const char *cmd, const char *file, conf_entry **list)
{
    const char *used;
    *list = NULL;
    if (!file)
        return 1;
    *list = read_settings(cmd, file, NULL, &used);
    return *list != NULL;
}

int run_path(int argc, char **argv)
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

    conf_entry *list;
    if (!read_conf_option("path", conf[0], &list))
        return EXIT_FAIL;
    char *path = script_path(list, name);
    free_conf(list);
    if (!path) {
        complain("path", "out of memory");
        return EXIT_FAIL;
    }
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

int run_run(int argc, char **argv)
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

    conf_entry *list;
    if (!read_conf_option("run", conf[0], &list))
        return EXIT_CANNOT_RUN;
    char *path = script_path(list, name);
    free_conf(list);
    if (!path) {
        complain("run", "out of memory");
        return EXIT_CANNOT_RUN;
    }
    int status = run_status(path, run_program(path, nargs, c.argv + c.next));
    free(path);
    return status;
}
