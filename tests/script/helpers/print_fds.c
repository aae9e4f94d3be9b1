/* Prints the numbers of its open descriptors, ascending, on one line. */
#define _DEFAULT_SOURCE /* POSIX and the usual extensions under -std=c99 */
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>

int main(void)
{
    char open[1024] = {0};
    DIR *d = opendir("/proc/self/fd");
    if (!d)
        return 100;
    int own = dirfd(d);
    struct dirent *e;
    while ((e = readdir(d))) {
        int fd = atoi(e->d_name);
        if (e->d_name[0] != '.' && fd != own && fd >= 0 && fd < 1024)
            open[fd] = 1;
    }
    closedir(d);
    const char *sep = "";
    for (int fd = 0; fd < 1024; ++fd) {
        if (open[fd]) {
            printf("%s%d", sep, fd);
            sep = " ";
        }
    }
    printf("\n");
    return 0;
}
