/* Exits with the status given as its first argument. */
#define _DEFAULT_SOURCE /* POSIX and the usual extensions under -std=c99 */
#include <stdlib.h>

int main(int argc, char **argv)
{
    return argc > 1 ? atoi(argv[1]) : 0;
}
