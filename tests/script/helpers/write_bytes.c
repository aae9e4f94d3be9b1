/* write_bytes COUNT[/STATUS] ... FD: writes COUNT bytes of the pattern
 * 'a' + i % 26 to descriptor FD, its last argument, then exits with STATUS
 * (0 when not given; 100 when a write fails). */
#define _DEFAULT_SOURCE /* POSIX and the usual extensions under -std=c99 */
#include <stdlib.h>
#include <unistd.h>

#include "byte_job.h"

int main(int argc, char **argv)
{
    struct byte_job job;
    if (!read_byte_job(argc, argv, &job))
        return 101;
    char block[4096];
    for (long done = 0; done < job.count;) {
        long n = job.count - done < (long)sizeof block ? job.count - done : (long)sizeof block;
        for (long i = 0; i < n; ++i)
            block[i] = (char)('a' + (done + i) % 26);
        ssize_t w = write(job.fd, block, (size_t)n);
        if (w <= 0)
            return 100;
        done += w;
    }
    return job.status;
}
