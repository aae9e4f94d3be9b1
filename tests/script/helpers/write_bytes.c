/* write_bytes COUNT[/STATUS] ... FD: writes COUNT bytes of the pattern
 * 'a' + i % 26 to descriptor FD, its last argument, then exits with STATUS
 * (0 when not given; 100 when a write fails). */
#define _DEFAULT_SOURCE /* POSIX and the usual extensions under -std=c99 */
#include <stdlib.h>
#include <unistd.h>

#include "byte_job.h"

static long fill_and_write(int fd, char *block, long done, long n)
{
    for (long i = 0; i < n; ++i)
        block[i] = pattern_byte(done + i);
    ssize_t put = write(fd, block, (size_t)n);
    return put <= 0 ? -100 : put;
}

int main(int argc, char **argv)
{
    struct byte_job job;
    if (!read_byte_job(argc, argv, &job))
        return 101;
    return move_pattern(&job, fill_and_write);
}
