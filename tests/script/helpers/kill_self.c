/* Ends itself with the signal whose number is its first argument. */
#define _DEFAULT_SOURCE /* POSIX and the usual extensions under -std=c99 */
#include <signal.h>
#include <stdlib.h>

int main(int argc, char **argv)
{
    int sig = argc > 1 ? atoi(argv[1]) : SIGKILL;
    signal(sig, SIG_DFL);
    raise(sig);
    return 99;
}
