/* A C99 program outside the tree, built against an installed Quillet: one
 * call of each chore, so that every part of the library links.
 * usage: consumer DIR (a directory to write a file in) */
#include <quillet.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures;

static void check(int ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "consumer: %s failed\n", what);
        failures++;
    }
}

static int read_nothing(int fd)
{
    (void)fd;
    return 7;
}

int main(int argc, char **argv)
{
    char file[4096];
    conf_entry *list = NULL;
    char *text, *script;
    monitor *m;

    if (argc != 2) {
        fprintf(stderr, "usage: consumer DIR\n");
        return 2;
    }
    snprintf(file, sizeof file, "%s/consumer.conf", argv[1]);

    text = preproc("  \"demo\" ");
    check(text && strcmp(text, "demo") == 0, "preproc");
    free(text);

    set_conf(&list, "scriptdir", "/srv/tools");
    check(write_conf(file, list) == 0, "write_conf");
    free_conf(list);
    list = read_conf(NULL, file);
    check(list != NULL, "read_conf");
    script = script_path(list, "backup");
    check(script && strcmp(script, "/srv/tools/backup") == 0, "script_path");
    free(script);
    free_conf(list);

    check(execScript1("true", "x") == 0, "execScript1");
    check(readData("true", read_nothing) == 7, "readData");

    m = init_monitor(1);
    check(m && monitor_file(m, file) == 0 && check_events(m) == 1, "monitor_file");
    if (m)
        destroy_monitor(m);
    remove(file);

    if (failures == 0)
        printf("consumer: Quillet %s works\n", QUILLET_VERSION_STRING);
    return failures == 0 ? 0 : 1;
}
