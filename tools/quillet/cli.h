/* The parts of the quillet command that every subcommand shares: messages,
 * option and operand parsing, reading settings, and finishing the output. */
#ifndef QUILLET_CLI_H
#define QUILLET_CLI_H

#include <quillet.h>

#include <stdio.h>

/* Exit statuses of the command itself. */
enum { EXIT_OK = 0, EXIT_FAIL = 1, EXIT_USAGE = 2 };

/* The usage text of every subcommand, for --help and after a usage error. */
void print_usage(FILE *to);

/* Prints "quillet CMD: MESSAGE" (CMD may be null) and then the usage to
 * stderr. Returns EXIT_USAGE. */
int usage_error(const char *cmd, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

/* Prints "quillet CMD: MESSAGE" to stderr. */
void complain(const char *cmd, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

/* Flushes stdout. Returns EXIT_OK, or EXIT_FAIL after a message when the
 * output could not be written (a full disk, a closed pipe). */
int finish_output(const char *cmd);

/* One option of a subcommand, given as --NAME VALUE or --NAME=VALUE when it
 * takes a value, as --NAME alone when it does not. */
struct option_def {
    const char *name;
    int takes_value;
};

/* The arguments of a subcommand still to be read. */
struct cursor {
    int argc;
    char **argv;
    int next;
};

enum options_result { OPTIONS_OK, OPTIONS_HELP, OPTIONS_BAD };

/* Reads the options at the cursor, up to the first argument that is not one
 * (a lone "-" is not) or up to "--", which is consumed when dashdash_ends is
 * set. defs ends with a null name; values[i] receives the value of defs[i]
 * (the empty string for a flag), or stays null when it is not given.
 * --help prints the usage to stdout and gives OPTIONS_HELP; a usage error is
 * printed and gives OPTIONS_BAD. */
enum options_result read_options(const char *cmd, struct cursor *c,
                                 const struct option_def *defs,
                                 const char **values, int dashdash_ends);

/* What a subcommand returns for a result of read_options() other than
 * OPTIONS_OK. */
int options_exit(enum options_result r);

/* Takes exactly count operands named by names[] into out[]. Returns 0, or
 * EXIT_USAGE after a usage error (an operand missing, or one too many). */
int take_operands(const char *cmd, struct cursor *c, const char *const *names,
                  int count, char **out);

/* Reads the settings in file, or, when file cannot be opened and fallback is
 * not null, in fallback; *used names the file that was read. Returns null
 * after a message when neither can be read. */
conf_entry *read_settings(const char *cmd, const char *file,
                          const char *fallback, const char **used);

/* The most arguments a program started through the execScript family takes. */
enum { program_args_max = 4 };

/* Runs path with argc (at most program_args_max) arguments through the
 * execScript family, after flushing stdout so that the program's output
 * follows the command's. Returns what that family returns. */
int run_program(const char *path, int argc, char *const *argv);

/* The subcommands: each takes the arguments after its name and returns the
 * command's exit status. */
int cmd_get(int argc, char **argv);
int cmd_list(int argc, char **argv);
int cmd_set(int argc, char **argv);
int cmd_path(int argc, char **argv);
int cmd_run(int argc, char **argv);
int cmd_watch(int argc, char **argv);

#endif
