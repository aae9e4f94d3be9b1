/* The Quillet half of two_libraries_one_name: calls Quillet's nonl(). */
#include <quillet.h>

char *quillet_nonl(char *s) { return nonl(s); }
