/* The arguments read_bytes and write_bytes share: COUNT[/STATUS] first, the
 * descriptor last. */
#ifndef QUILLET_BYTE_JOB_H
#define QUILLET_BYTE_JOB_H

#include <stdlib.h>
#include <sys/types.h>

struct byte_job {
    long count; /* bytes to move */
    int status; /* to exit with once they have moved; 0 when not given */
    int fd;     /* the descriptor named last */
};

/* Fills job from the command line; 0 when it holds too few arguments. */
static int read_byte_job(int argc, char **argv, struct byte_job *job)
{
    char *rest;
    if (argc < 3)
        return 0;
    job->count = strtol(argv[1], &rest, 10);
    job->status = *rest == '/' ? atoi(rest + 1) : 0;
    job->fd = atoi(argv[argc - 1]);
    return 1;
}

/* The pattern's byte at offset i. */
static char pattern_byte(long i) { return (char)('a' + i % 26); }

/* Moves job->count bytes block by block: move(fd, block, done, n) moves at
 * most n bytes of the pattern from offset done through block and returns
 * how many it moved, or the negated exit status of a failure. Returns the
 * status to exit with. */
static int move_pattern(const struct byte_job *job, long (*move)(int, char *, long, long))
{
    char block[4096];
    for (long done = 0; done < job->count;) {
        long n = job->count - done < (long)sizeof block ? job->count - done : (long)sizeof block;
        long moved = move(job->fd, block, done, n);
        if (moved < 0)
            return (int)-moved;
        done += moved;
    }
    return job->status;
}

#endif
