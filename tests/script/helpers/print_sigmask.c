/* Prints the numbers of the signals blocked at its start, ascending, on one
 * line; then, when any is pending, "pending" and their numbers on another. */
#define _DEFAULT_SOURCE /* POSIX and the usual extensions under -std=c99 */
#include <signal.h>
#include <stdio.h>

int main(void)
{
    sigset_t mask;
    if (sigprocmask(SIG_BLOCK, NULL, &mask) != 0)
        return 100;
    const char *sep = "";
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sigismember(&mask, sig) == 1) {
            printf("%s%d", sep, sig);
            sep = " ";
        }
    }
    printf("\n");
    sigset_t pending;
    if (sigpending(&pending) != 0)
        return 100;
    sep = "pending ";
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sigismember(&pending, sig) == 1) {
            printf("%s%d", sep, sig);
            sep = " ";
        }
    }
    if (*sep == ' ')
        printf("\n");
    return 0;
}
