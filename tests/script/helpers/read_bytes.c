/* read_bytes COUNT[/STATUS] ... FD: reads COUNT bytes from descriptor FD, its
 * last argument, and checks them against the pattern 'a' + i % 26, then exits
 * with STATUS (0 when not given; 100 when a read fails or ends early, 102
 * when the bytes differ). */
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
        long want = job.count - done < (long)sizeof block ? job.count - done : (long)sizeof block;
        ssize_t n = read(job.fd, block, (size_t)want);
        if (n <= 0)
            return 100;
        for (ssize_t i = 0; i < n; ++i) {
            if (block[i] != (char)('a' + (done + i) % 26))
                return 102;
        }
        done += n;
    }
    return job.status;
}
