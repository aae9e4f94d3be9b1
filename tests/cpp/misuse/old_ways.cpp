// The ways of the face before every fallible call returned a result: an
// error_code that was true on failure, and callbacks given a bare int that
// they could close. Each case is one of them, refused now. Without MISUSE
// the ways of today.
#include <quillet.hpp>

#include <system_error>
#include <unistd.h>

// case 1: conversion
// case 2: no member named
// case 3: no match for|invalid operands
// case 4: no matching function
// case 5: cannot convert|no viable conversion
// case 6: no matching function
void use(quillet::conf &c, quillet::file_monitor &m)
{
#if MISUSE == 1
    std::error_code e = c.set("k", "v");
#else
    std::error_code e = c.set("k", "v").error();
#endif
#if MISUSE == 2
    if (auto watched = m.watch("/"))
        (void)watched.message();
#else
    if (auto watched = m.watch("/"); !watched)
        (void)watched.error().message();
#endif
#if MISUSE == 3
    if (c.write("x.conf") == std::errc::no_such_file_or_directory)
        return;
#else
    if (c.write("x.conf").error().code == std::errc::no_such_file_or_directory)
        return;
#endif
#if MISUSE == 4
    (void)quillet::read_data("true", [](int fd) { return ::close(fd); });
#else
    (void)quillet::read_data("true", [](quillet::pipe_end) { return 1; });
#endif
#if MISUSE == 5
    (void)quillet::write_data("true", [](quillet::pipe_end end) { ::close(end); });
#else
    (void)quillet::write_data("true", [](quillet::pipe_end end) { (void)end.get(); });
#endif
#if MISUSE == 6
    (void)quillet::write_data("true", [](int fd) { (void)fd; });
#endif
    (void)e;
}

int main() {}
