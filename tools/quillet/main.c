/* quillet: the library's five chores for shell scripts, one subcommand each.
 * Exit statuses: 0 done, 1 failed (the message says why), 2 usage error;
 * `run` passes on the program's own status. */
#include "cli.h"

#include <string.h>

/* Treats the first argument as a request: --help and --version are answered here, a name found in
   the table goes to its handler with the remaining arguments, and anything else is a usage error.
   What the handler returns becomes the exit status. */
static const char help_text[] =
    "\n"
    "  get     print the value of KEY in FILE (or in the fallback file)\n"
    "  list    print every entry of FILE as \"key = value\", in order\n"
    "  set     set KEY to VALUE in FILE; refuses when the file holds text\n"
    "          that writing it back would lose, unless --force is given\n"
    "  path    print the path of script NAME below the configured scriptdir\n"
    "  run     run script NAME with up to four arguments; exits with its status\n"
    "  watch   print each watched FILE whose modification time changes, and\n"
    "          run COMMAND after each change, until interrupted\n"
    "\n"
    "See quillet(1).\n";

struct subcommand {
    const char *name;
    int (*run)(int argc, char **argv);
};

static const struct subcommand subcommands[] = {
    {"get", cmd_get},   {"list", cmd_list}, {"set", cmd_set},
    {"path", cmd_path}, {"run", cmd_run},   {"watch", cmd_watch},
};

int main(int argc, char **argv)
{
    /* Must come before argv[1] is used: with argc 1 it is null, and strcmp() may not be given
       null. */
    if (argc < 2)
        return usage_error(NULL, "missing command");
    const char *name = argv[1];
    if (strcmp(name, "--help") == 0) {
        print_usage(stdout);
        fputs(help_text, stdout);
        return finish_output(NULL);
    }
    if (strcmp(name, "--version") == 0) {
        printf("quillet %s\n", QUILLET_VERSION_STRING);
        return finish_output(NULL);
    }
    for (size_t i = 0; i < sizeof subcommands / sizeof subcommands[0]; ++i) {
        /* The handler sees only what follows its name: for "quillet get f k", argc 4 becomes 2 and
           argv[0] is "f", not a program name. */
        if (strcmp(name, subcommands[i].name) == 0)
            return subcommands[i].run(argc - 2, argv + 2);
    }
    /* Only the wording depends on the dash; an empty name is reported as an unknown command. */
    if (name[0] == '-')
        return usage_error(NULL, "unknown option '%s'", name);
    return usage_error(NULL, "unknown command '%s'", name);
}
