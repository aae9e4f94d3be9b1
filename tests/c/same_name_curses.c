/* The curses half of two_libraries_one_name: calls the curses nonl(),
 * which takes no argument. Linked against ncursesw alone, so its reference
 * is curses' versioned nonl. */
int nonl(void);

int curses_nonl(void) { return nonl(); }
