/* Prints each of its arguments, argument 0 first, on a line of its own. */
#define _DEFAULT_SOURCE /* POSIX and the usual extensions under -std=c99 */
#include <stdio.h>

int main(int argc, char **argv)
{
    for (int i = 0; i < argc; ++i)
        printf("%s\n", argv[i]);
    return 0;
}
