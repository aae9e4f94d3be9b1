// A configuration file with every kind of line, and what write_conf() makes
// of the entries read from it: comments, an empty line, quotes and edge
// spaces, "=" in a value, a second "name", and an indented comment that ends
// the reading before "after".
#ifndef QUILLET_WORKED_EXAMPLE_H
#define QUILLET_WORKED_EXAMPLE_H

namespace qtest {

inline constexpr char worked_example[] = "# settings\n"
                                         "\n"
                                         "name = demo\n"
                                         "scriptdir = /srv/tools/\n"
                                         "  title = \"My tools\" \n"
                                         "key=a=b\n"
                                         "note = x # y\n"
                                         "name = other\n"
                                         "  # indented\n"
                                         "after = lost\n";

inline constexpr char worked_example_written[] = "name = demo\n"
                                                 "scriptdir = /srv/tools/\n"
                                                 "title = My tools\n"
                                                 "key = a=b\n"
                                                 "note = x # y\n"
                                                 "name = other\n";

} // namespace qtest

#endif
