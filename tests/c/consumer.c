/* A C99 program that uses the library as a C caller would. */
#include <quillet.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Failed checks so far, from expect_str() and main() alike; the exit status tells only whether it
   is zero. */
static int failures;

/* Frees got whether or not it matches, so a fresh result can be passed straight in; a null one
   counts as a failure. */
static void expect_str(const char *what, char *got, const char *want)
{
    if (!got || strcmp(got, want) != 0) {
        fprintf(stderr, "%s: got '%s', want '%s'\n", what, got ? got : "(null)", want);
        failures++;
    }
    free(got);
}

int main(int argc, char **argv)
{
    char path[4096];
    conf_entry *list = NULL;
    conf_entry *back;
    char line[] = "text\r\n";

    if (argc < 2)
        return 2;
    snprintf(path, sizeof path, "%s/c_consumer.conf", argv[1]);

    /* The line feed is cut, then edge spaces and quotes go; the inner space stays. */
    expect_str("preproc", preproc("  \"My tools\" \n"), "My tools");
    /* nonl() cuts in place and returns its argument, so line must be a writable array. */
    if (nonl(line) != line || strcmp(line, "text") != 0)
        failures++;

    set_conf(&list, "scriptdir", "/srv/tools");
    set_conf(&list, "name", "demo");
    expect_str("get_conf", get_conf(list, "name"), "demo");

    if (write_conf(path, list) != 0) {
        perror("write_conf");
        failures++;
    }
    back = read_conf(NULL, path);
    if (!back) {
        perror("read_conf");
        failures++;
    } else {
        expect_str("read back", get_conf(back, "scriptdir"), "/srv/tools");
        free_conf(back);
    }
    free_conf(list);
    /* Reached after a failed write or read too, since those are only counted. */
    remove(path);

    errno = 0;
    if (read_conf(path, NULL) != NULL || errno != -22)
        failures++;

    if (failures == 0)
        puts("C consumer: all checks passed");
    return failures == 0 ? 0 : 1;
}
