/* A C99 program that uses libQuilletExtra.so.0 as a C caller would: a
 * waiter on one file sees it change, and a stop ends the next wait.
 * usage: extra_consumer DIR (a directory to write a file in) */
#include <quillet_extra.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures;

static void check(int ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "extra_consumer: %s failed\n", what);
        failures++;
    }
}

static int write_text(const char *path, const char *text)
{
    FILE *f = fopen(path, "w");
    if (!f)
        return -1;
    fputs(text, f);
    return fclose(f);
}

int main(int argc, char **argv)
{
    char file[4096];
    quillet_waiter *w;
    quillet_change *changes = NULL;
    size_t count = 0;

    if (argc != 2) {
        fprintf(stderr, "usage: extra_consumer DIR\n");
        return 2;
    }
    snprintf(file, sizeof file, "%s/extra_consumer.txt", argv[1]);
    check(write_text(file, "one") == 0, "writing the file");

    w = quillet_waiter_new(1000);
    check(w != NULL, "quillet_waiter_new");
    if (!w)
        return 1;
    check(quillet_waiter_add(w, file) == 0, "quillet_waiter_add");
    check(write_text(file, "two, longer") == 0, "changing the file");
    check(quillet_waiter_wait(w, 10000, &changes, &count) == 0, "quillet_waiter_wait");
    check(count == 1 && strcmp(changes[0].path, file) == 0 &&
              changes[0].kind == QUILLET_CHANGE_MODIFIED && changes[0].error == 0,
          "the change");
    free(changes);

    quillet_waiter_stop(w);
    check(quillet_waiter_wait(w, -1, &changes, &count) == 1 && count == 0 && !changes,
          "a stopped wait");
    quillet_waiter_free(w);
    remove(file);

    if (failures == 0)
        puts("extra consumer: all checks passed");
    return failures == 0 ? 0 : 1;
}
