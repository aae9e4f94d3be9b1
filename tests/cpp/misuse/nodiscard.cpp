// Results and owners thrown away: each case drops what a call returns, which
// the compiler warns of ([[nodiscard]]) and -Werror refuses. Without MISUSE
// each is kept.
#include <quillet.hpp>

#include <cstdlib>

// case 1: declared with.*nodiscard
// case 2: declared with.*nodiscard
// case 3: declared with.*nodiscard
// case 4: declared with.*nodiscard
// case 5: declared with.*nodiscard
// case 6: declared with.*nodiscard
// case 7: declared with.*nodiscard
// case 8: declared with.*nodiscard
// case 9: declared with.*nodiscard
// case 10: declared with.*nodiscard
// case 11: declared with.*nodiscard
void use(quillet::conf &c, quillet::file_monitor &m, quillet::text &t)
{
#if MISUSE == 1
    quillet::run("true");
#else
    (void)quillet::run("true");
#endif
#if MISUSE == 2
    quillet::read_data("true", [](quillet::pipe_end) { return 1; });
#else
    (void)quillet::read_data("true", [](quillet::pipe_end) { return 1; });
#endif
#if MISUSE == 3
    c.find("key");
#else
    (void)c.find("key");
#endif
#if MISUSE == 4
    m.changes();
#else
    (void)m.changes();
#endif
#if MISUSE == 5
    t.release();
#else
    std::free(t.release());
#endif
#if MISUSE == 6
    c.release();
#else
    ::free_conf(c.release());
#endif
#if MISUSE == 7
    m.release();
#else
    ::destroy_monitor(m.release());
#endif
#if MISUSE == 8
    quillet::strip("  x  ");
#else
    (void)quillet::strip("  x  ");
#endif
#if MISUSE == 9
    c.set("k", "v");
#else
    (void)c.set("k", "v");
#endif
#if MISUSE == 10
    m.watch("/");
#else
    (void)m.watch("/");
#endif
#if MISUSE == 11
    c.write("x.conf");
#else
    (void)c.write("x.conf");
#endif
}

int main() {}
