/* Messages, option parsing and settings shared by the subcommands. */
#include "cli.h"

#include <errno.h>
#include <stdarg.h>
#include <string.h>

static const char usage_text[] =
    "usage: quillet get [--fallback FILE] FILE KEY\n"
    "       quillet list [--fallback FILE] FILE\n"
    "       quillet set [--force] FILE KEY VALUE\n"
    "       quillet path [--conf FILE] NAME\n"
    "       quillet run [--conf FILE] NAME [ARG...]\n"
    "       quillet watch [--interval SECONDS] FILE... [-- COMMAND [ARG...]]\n"
    "       quillet --help | --version\n";

void print_usage(FILE *to)
{
    fputs(usage_text, to);
}

static void vcomplain(const char *cmd, const char *fmt, va_list ap)
{
    if (cmd)
        fprintf(stderr, "quillet %s: ", cmd);
    else
        fputs("quillet: ", stderr);
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
}

void complain(const char *cmd, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vcomplain(cmd, fmt, ap);
    va_end(ap);
}

int usage_error(const char *cmd, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vcomplain(cmd, fmt, ap);
    va_end(ap);
    print_usage(stderr);
    return EXIT_USAGE;
}

int finish_output(const char *cmd)
{
    if (fflush(stdout) != 0 || ferror(stdout)) {
        complain(cmd, "cannot write the output: %s", strerror(errno));
        return EXIT_FAIL;
    }
    return EXIT_OK;
}

static int is_option(const char *arg)
{
    return arg[0] == '-' && arg[1] != '\0';
}

/* The index of the option named by arg ("--NAME" or "--NAME=..."), or -1. */
static int find_option(const struct option_def *defs, const char *arg,
                     const char **inline_value)
{
    const char *name = arg + 2;
    size_t len = strcspn(name, "=");
    *inline_value = name[len] == '=' ? name + len + 1 : NULL;
    if (arg[1] != '-')
        return -1;
    for (int i = 0; defs[i].name; ++i) {
        if (strlen(defs[i].name) == len && strncmp(defs[i].name, name, len) == 0)
            return i;
    }
    return -1;
}

enum options_result read_options(const char *cmd, struct cursor *c,
                                 const struct option_def *defs,
                                 const char **values, int dashdash_ends)
{
    while (c->next < c->argc && is_option(c->argv[c->next])) {
        const char *arg = c->argv[c->next];
        if (strcmp(arg, "--") == 0) {
            if (dashdash_ends)
                c->next++;
            break;
        }
        if (strcmp(arg, "--help") == 0) {
            print_usage(stdout);
            return finish_output(cmd) == EXIT_OK ? OPTIONS_HELP : OPTIONS_BAD;
        }
        const char *value;
        int i = find_option(defs, arg, &value);
        if (i < 0) {
            usage_error(cmd, "unknown option '%s'", arg);
            return OPTIONS_BAD;
        }
        c->next++;
        if (!defs[i].takes_value) {
            if (value) {
                usage_error(cmd, "option '--%s' takes no value", defs[i].name);
                return OPTIONS_BAD;
            }
            value = "";
        } else if (!value) {
            if (c->next >= c->argc) {
                usage_error(cmd, "option '--%s' needs a value", defs[i].name);
                return OPTIONS_BAD;
            }
            value = c->argv[c->next++];
        }
        values[i] = value;
    }
    return OPTIONS_OK;
}

int options_exit(enum options_result r)
{
    return r == OPTIONS_HELP ? EXIT_OK : EXIT_USAGE;
}

int take_operands(const char *cmd, struct cursor *c, const char *const *names,
                  int count, char **out)
{
    for (int i = 0; i < count; ++i) {
        if (c->next >= c->argc)
            return usage_error(cmd, "missing %s", names[i]);
        out[i] = c->argv[c->next++];
    }
    if (c->next < c->argc)
        return usage_error(cmd, "unexpected argument '%s'", c->argv[c->next]);
    return 0;
}

conf_entry *read_settings(const char *cmd, const char *file,
                          const char *fallback, const char **used)
{
    /* read_conf(file, fallback) would choose the same file, but would not
     * tell which one it read; messages name it. */
    conf_entry *list = read_conf(NULL, file);
    if (list) {
        *used = file;
        return list;
    }
    if (!fallback || errno == ENOMEM) {
        complain(cmd, "cannot read %s: %s", file, strerror(errno));
        return NULL;
    }
    int preferred_errno = errno;
    list = read_conf(NULL, fallback);
    if (list) {
        *used = fallback;
        return list;
    }
    complain(cmd, "cannot read %s (%s) nor the fallback %s: %s", file,
             strerror(preferred_errno), fallback, strerror(errno));
    return NULL;
}

int run_program(const char *path, int argc, char *const *argv)
{
    fflush(stdout);
    switch (argc) {
    case 0:
        return execScript(path);
    case 1:
        return execScript1(path, argv[0]);
    case 2:
        return execScript2(path, argv[0], argv[1]);
    case 3:
        return execScript3(path, argv[0], argv[1], argv[2]);
    default:
        return execScript4(path, argv[0], argv[1], argv[2], argv[3]);
    }
}
