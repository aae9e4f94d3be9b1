/* A process that holds curses and Quillet, which both export nonl(): each
 * caller must reach its own library's nonl, whichever library was loaded
 * first into the global scope, as a plugin host or LD_PRELOAD loads them.
 * usage: two_libraries_one_name CURSES_LIB QUILLET_LIB CURSES_PART QUILLET_PART
 *        curses|quillet (the library loaded first) */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

static void *load(const char *path)
{
    void *handle = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
    if (!handle)
        fprintf(stderr, "dlopen: %s\n", dlerror());
    return handle;
}

int main(int argc, char **argv)
{
    if (argc != 6)
        return 2;
    const int curses_first = strcmp(argv[5], "curses") == 0;
    if (!load(argv[curses_first ? 1 : 2]) || !load(argv[curses_first ? 2 : 1]))
        return 2;
    void *curses_part = load(argv[3]);
    void *quillet_part = load(argv[4]);
    if (!curses_part || !quillet_part)
        return 2;

    int (*curses_nonl)(void);
    char *(*quillet_nonl)(char *);
    *(void **)&curses_nonl = dlsym(curses_part, "curses_nonl");
    *(void **)&quillet_nonl = dlsym(quillet_part, "quillet_nonl");
    if (!curses_nonl || !quillet_nonl)
        return 2;

    int failures = 0;
    /* Without a screen, curses' nonl() returns ERR (-1). */
    const int curses_result = curses_nonl();
    if (curses_result != -1) {
        printf("curses' nonl() gave %d, expected ERR (-1)\n", curses_result);
        ++failures;
    }
    char line[] = "value\n";
    if (quillet_nonl(line) != line || strcmp(line, "value") != 0) {
        printf("Quillet's nonl() left \"%s\", expected \"value\"\n", line);
        ++failures;
    }
    printf("%s loaded first: %s\n", argv[5], failures ? "FAILED" : "each nonl() its own");
    return failures != 0;
}
