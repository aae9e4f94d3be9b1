/* get, list and set: the configuration file from the shell. */
#define _DEFAULT_SOURCE /* flock() */
#include "cli.h"
#include "rewrite_losses.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

static const struct option_def fallback_option[] = {{"fallback", 1}, {NULL, 0}};

int cmd_get(int argc, char **argv)
{
    static const char *const names[] = {"FILE", "KEY"};
    const char *fallback[1] = {NULL};
    struct cursor c = {argc, argv, 0};
    enum options_result r = read_options("get", &c, fallback_option, fallback, 1);
    if (r != OPTIONS_OK)
        return options_exit(r);
    char *operands[2];
    if (take_operands("get", &c, names, 2, operands))
        return EXIT_USAGE;

    const char *used;
    conf_entry *list = read_settings("get", operands[0], fallback[0], &used);
    if (!list)
        return EXIT_FAIL;
    errno = 0;
    char *value = get_conf(list, operands[1]);
    int status;
    if (value) {
        printf("%s\n", value);
        status = finish_output("get");
    } else if (errno == ENOMEM) {
        complain("get", "out of memory");
        status = EXIT_FAIL;
    } else {
        complain("get", "'%s' is not set in %s", operands[1], used);
        status = EXIT_FAIL;
    }
    free(value);
    free_conf(list);
    return status;
}

int cmd_list(int argc, char **argv)
{
    static const char *const names[] = {"FILE"};
    const char *fallback[1] = {NULL};
    struct cursor c = {argc, argv, 0};
    enum options_result r = read_options("list", &c, fallback_option, fallback, 1);
    if (r != OPTIONS_OK)
        return options_exit(r);
    char *file;
    if (take_operands("list", &c, names, 1, &file))
        return EXIT_USAGE;

    const char *used;
    conf_entry *list = read_settings("list", file, fallback[0], &used);
    if (!list)
        return EXIT_FAIL;
    for (const conf_entry *e = list; e->key && e->value; ++e)
        printf("%s = %s\n", e->key, e->value);
    free_conf(list);
    return finish_output("list");
}

static void complain_write(const char *file)
{
    if (errno == EOVERFLOW)
        complain("set", "cannot write %s: an entry does not fit on one line "
                        "(key and value together take at most %zu bytes)",
                 file, entry_texts_limit());
    else
        complain("set", "cannot write %s: %s", file, strerror(errno));
}

/* The index of the entry that set_conf() replaces, or SIZE_MAX. */
static size_t entry_index(const conf_entry *list, const char *key)
{
    for (size_t i = 0; list && list[i].key; ++i) {
        if (strcmp(list[i].key, key) == 0)
            return i;
    }
    return SIZE_MAX;
}

/* set_conf() with its out-of-memory case told apart. Returns 0 or -1. */
static int set_entry(conf_entry **list, const char *key, const char *value)
{
    set_conf(list, key, value);
    size_t i = entry_index(*list, key);
    if (i == SIZE_MAX || strcmp((*list)[i].value, value) != 0) {
        complain("set", "out of memory");
        return -1;
    }
    return 0;
}

/* Sets the entry after checking that the file that held old_text, with the
 * list read from it, can be written back losing nothing but the old line of
 * key. Returns 0 when it can, EXIT_FAIL after a message when it cannot. */
static int set_losing_nothing(const char *file, const struct text *old_text,
                              conf_entry **list, const char *key, const char *value)
{
    struct text canonical = {NULL, 0}, written = {NULL, 0};
    conf_entry *back = NULL;
    int status = EXIT_FAIL;
    size_t exempt = entry_index(*list, key);
    if (render_list(*list, &canonical, NULL) != 0) {
        complain("set", "cannot check what writing %s loses: %s", file,
                 strerror(errno));
        return EXIT_FAIL;
    }
    if (set_entry(list, key, value) != 0)
        goto done;
    if (render_list(*list, &written, &back) != 0) {
        if (errno == EOVERFLOW)
            complain_write(file);
        else
            complain("set", "cannot check what writing %s loses: %s", file,
                     strerror(errno));
        goto done;
    }
    struct loss_report report = {"set", file, 0};
    report_text_losses(&report, old_text, &canonical, exempt);
    report_read_back(&report, *list, back);
    close_report(&report);
    if (report.count == 0)
        status = EXIT_OK;
    else
        complain("set", "%s left as it was; --force writes it all the same", file);
done:
    free(canonical.data);
    free(written.data);
    free_conf(back);
    return status;
}

/* Whether fd is still the file that the path file names. */
static int still_named(int fd, const char *file)
{
    struct stat held, named;
    return fstat(fd, &held) == 0 && stat(file, &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

/* Takes the lock that makes concurrent sets of one file take turns, and
 * returns its descriptor (closing it unlocks), or -1 with errno set. The lock
 * is on the file itself, created empty when missing. It outlives the rename
 * of write_conf(): a set that waited for it may find the path naming the new
 * file once it has it, and then locks that one instead. */
static int lock_settings(const char *file)
{
    for (;;) {
        int fd = open(file, O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0)
            return -1;
        int locked;
        do
            locked = flock(fd, LOCK_EX);
        while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            int error = errno;
            close(fd);
            errno = error;
            return -1;
        }
        if (still_named(fd, file))
            return fd;
        close(fd);
    }
}

/* Reads, changes and writes the file, under the lock. */
static int set_locked(const char *file, const char *key, const char *value, int force)
{
    struct text old_text = {NULL, 0};
    conf_entry *list = NULL;
    if (read_whole_file(file, &old_text) == 0) {
        list = read_conf(NULL, file);
        if (!list) {
            complain("set", "cannot read %s: %s", file, strerror(errno));
            free(old_text.data);
            return EXIT_FAIL;
        }
    } else if (errno != ENOENT) {
        complain("set", "cannot read %s: %s", file, strerror(errno));
        return EXIT_FAIL;
    }

    int status;
    if (force)
        status = set_entry(&list, key, value) == 0 ? EXIT_OK : EXIT_FAIL;
    else
        status = set_losing_nothing(file, &old_text, &list, key, value);
    if (status == EXIT_OK && write_conf(file, list) != 0) {
        complain_write(file);
        status = EXIT_FAIL;
    }
    free_conf(list);
    free(old_text.data);
    return status;
}

int cmd_set(int argc, char **argv)
{
    static const struct option_def defs[] = {{"force", 0}, {NULL, 0}};
    static const char *const names[] = {"FILE", "KEY", "VALUE"};
    const char *force[1] = {NULL};
    struct cursor c = {argc, argv, 0};
    enum options_result r = read_options("set", &c, defs, force, 1);
    if (r != OPTIONS_OK)
        return options_exit(r);
    char *operands[3];
    if (take_operands("set", &c, names, 3, operands))
        return EXIT_USAGE;
    const char *file = operands[0], *key = operands[1], *value = operands[2];

    int lock = lock_settings(file);
    if (lock < 0) {
        complain_write(file);
        return EXIT_FAIL;
    }
    int status = set_locked(file, key, value, force[0] != NULL);
    close(lock);
    return status;
}
