/* read_bytes COUNT[/STATUS] ... FD: reads COUNT bytes from descriptor FD, its
 * last argument, and checks them against the pattern 'a' + i % 26, then exits
 * with STATUS (0 when not given; 100 when a read fails or ends early, 102
 * when the bytes differ). */
#define _DEFAULT_SOURCE /* POSIX and the usual extensions under -std=c99 */
#include <stdlib.h>
#include <unistd.h>

#include "byte_job.h"

static long read_and_check(int fd, char *block, long done, long n)
{
    ssize_t got = read(fd, block, (size_t)n);
    if (got <= 0)
        return -100;
    for (ssize_t i = 0; i < got; ++i) {
        if (block[i] != pattern_byte(done + i))
            return -102;
    }
    return got;
}

int main(int argc, char **argv)
{
    struct byte_job job;
    if (!read_byte_job(argc, argv, &job))
        return 101;
    return move_pattern(&job, read_and_check);
}
