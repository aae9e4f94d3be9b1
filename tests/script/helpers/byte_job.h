/* The arguments read_bytes and write_bytes share: COUNT[/STATUS] first, the
 * descriptor last. */
#ifndef QUILLET_BYTE_JOB_H
#define QUILLET_BYTE_JOB_H

#include <stdlib.h>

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

#endif
