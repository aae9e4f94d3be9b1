/* Reads a configuration file, or a fallback when it cannot be opened, and
 * prints the cleaned entries and the path of a script.
 * usage: show_conf FILE FALLBACK [SCRIPT] */
#include <quillet.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv)
{
    conf_entry *list;
    const conf_entry *e;

    if (argc < 3) {
        fprintf(stderr, "usage: %s FILE FALLBACK [SCRIPT]\n", argv[0]);
        return 2;
    }
    list = read_conf(argv[1], argv[2]);
    if (!list) {
        fprintf(stderr, "%s: cannot read %s or %s: %s\n", argv[0], argv[1], argv[2],
                strerror(errno));
        return 1;
    }
    for (e = list; e->key && e->value; ++e)
        printf("%s = [%s]\n", e->key, e->value);
    free_conf(list);
    return 0;
}
