/* Every family of the library, called from a thread with the smallest stack
 * a thread may have. The stack is painted before each call and read after
 * it, so each call's depth is measured too: none may take more than 4 KiB of
 * the caller's stack. usage: small_stack DIR (a directory for its files) */
#define _DEFAULT_SOURCE /* MAP_ANONYMOUS */
#define _POSIX_C_SOURCE 200809L
#include <quillet.h>

#include <limits.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#if defined(__has_include) && __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#else
#define RUNNING_ON_VALGRIND 0
#endif

#if defined(__SANITIZE_ADDRESS__)
/* The sanitizer's red zones make every frame larger: the tour still runs,
 * on a larger stack, and the depths are not held to the limit. */
#define STACK_SIZE (16 * (size_t)PTHREAD_STACK_MIN)
#define HOLD_TO_LIMIT 0
#else
#define STACK_SIZE ((size_t)PTHREAD_STACK_MIN)
#define HOLD_TO_LIMIT 1
#endif

#define STACK_LIMIT 4096
#define PAINT 0xA5

static const char *dir;
static char conf_path[4096];
static unsigned char *stack_base;
static int failures;

static int reader_one(int fd)
{
    (void)fd;
    return 1;
}

static void writer_nothing(int fd) { (void)fd; }

enum { STEPS = 14 };

static const char *const step_names[STEPS] = {
    "preproc and strip", "set_conf and get_conf", "write_conf", "read_conf",
    "script_path", "execScript", "execScript4", "readData", "readData3",
    "writeData1", "init_monitor and monitor_file", "has_changes and check_events",
    "touch_entry and find_entry", "unmonitor_file and destroy_monitor",
};

static conf_entry *list;
static monitor *mon;

/* Runs step i; returns 0 when its results are right. */
static int run_step(int i)
{
    char *s;
    switch (i) {
    case 0:
        s = preproc(" \"a\" ");
        free(strip(" b "));
        return !s || strcmp(s, "a") != 0 ? (free(s), 1) : (free(s), 0);
    case 1:
        set_conf(&list, "scriptdir", "/bin");
        set_conf(&list, "name", "demo");
        s = get_conf(list, "name");
        return !s || strcmp(s, "demo") != 0 ? (free(s), 1) : (free(s), 0);
    case 2:
        return write_conf(conf_path, list) != 0;
    case 3:
        free_conf(list);
        list = read_conf(NULL, conf_path);
        return list == NULL;
    case 4:
        s = script_path(list, "true");
        return !s || strcmp(s, "/bin/true") != 0 ? (free(s), 1) : (free(s), 0);
    case 5:
        return execScript("true") != 0;
    case 6:
        return execScript4("true", "a", "b", "c", "d") != 0;
    case 7:
        return readData("true", reader_one) != 1;
    case 8:
        return readData3("true", "a", "b", "c", reader_one) != 1;
    case 9:
        return writeData1("true", "a", writer_nothing) != 0;
    case 10:
        mon = init_monitor(0);
        return !mon || monitor_file(mon, conf_path) != 0;
    case 11:
        return has_changes(mon, conf_path) != 1 || check_events(mon) != 1;
    case 12:
        return touch_entry(mon, conf_path) != 0 || find_entry(mon, conf_path) == NULL;
    case 13:
        unmonitor_file(mon, conf_path);
        destroy_monitor(mon);
        free_conf(list);
        return 0;
    }
    return 1;
}

/* Runs step i on a freshly painted stack and returns how deep it reached
 * below this frame. The painting stops a kilobyte short of this frame, which
 * leaves memset() its own. */
static size_t measure_step(int i, int *wrong)
{
    unsigned char here;
    const size_t frame = (size_t)((uintptr_t)&here - (uintptr_t)stack_base);
    const size_t painted = frame - 1024;
    memset(stack_base, PAINT, painted);
    *wrong = run_step(i);
    const volatile unsigned char *p = stack_base;
    size_t clean = 0;
    while (clean < painted && p[clean] == PAINT)
        ++clean;
    return clean < painted ? frame - clean : 0;
}

static void *tour(void *unused)
{
    (void)unused;
    /* valgrind takes every write below the stack pointer for an error. */
    const int measure = !RUNNING_ON_VALGRIND;
    for (int i = 0; i < STEPS; ++i) {
        int wrong = 0;
        size_t depth = measure ? measure_step(i, &wrong) : (size_t)(wrong = run_step(i), 0);
        /* The kilobyte below this frame is not painted: a depth within it
         * reads as 0 and is shown as such. */
        if (depth == 0)
            printf("%-36s under 1024 bytes of stack%s\n", step_names[i],
                   wrong ? ", WRONG RESULT" : "");
        else
            printf("%-36s %5zu bytes of stack%s\n", step_names[i], depth,
                   wrong ? ", WRONG RESULT" : "");
        failures += wrong;
        if (HOLD_TO_LIMIT && depth > STACK_LIMIT) {
            printf("  more than %d bytes\n", STACK_LIMIT);
            ++failures;
        }
    }
    return NULL;
}

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    dir = argv[1];
    snprintf(conf_path, sizeof conf_path, "%s/small_stack.conf", dir);
    void *stack = mmap(NULL, STACK_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                       -1, 0);
    if (stack == MAP_FAILED)
        return 2;
    stack_base = stack;
    pthread_attr_t attr;
    pthread_t thread;
    if (pthread_attr_init(&attr) != 0 || pthread_attr_setstack(&attr, stack, STACK_SIZE) != 0 ||
        pthread_create(&thread, &attr, tour, NULL) != 0)
        return 2;
    pthread_join(thread, NULL);
    unlink(conf_path);
    printf("%d failures\n", failures);
    fflush(stdout);
    return failures != 0;
}
