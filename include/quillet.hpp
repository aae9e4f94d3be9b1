/*
 * quillet.hpp - the C++20 face of quillet.h and quillet_extra.h.
 *
 * The wrappers keep the behaviour of the C functions they call; quillet.h
 * and quillet_extra.h state the rest of each contract, and the rules there
 * (bytes, not characters; one object, one thread at a time; what a launched
 * program inherits) hold here too. The libraries export nothing for this
 * header: programs link libQuillet and libQuilletExtra as C programs do (in
 * CMake, the target Quillet::cxx, which also asks for C++20).
 *
 * This header includes its parts by subject, each of which a program may
 * include alone: quillet/result.hpp (results), quillet/text.hpp (texts),
 * quillet/conf.hpp (the configuration list and file), quillet/run.hpp (runs
 * and pipes) and quillet/monitor.hpp (the file monitor and its waiter).
 *
 * Rules that hold for everything below:
 *
 *  - Every call that can fail returns a result (a result<void> where nothing
 *    else comes back), so `if (!r)` is a failure everywhere. Its error is a
 *    std::error_code of the system category holding the errno value the C
 *    function left, or an item_error that also names the entry or path at
 *    fault; a result never holds a value invented for an error. The header
 *    throws nothing of its own but value() of an error, as std::expected's
 *    does (std::system_error; under -fno-exceptions the program aborts, as
 *    *r and r-> of an error always do). changes(), wait_for_changes(),
 *    read_all(), from(), watching(), first_lossy() and an
 *    exception carried past the library allocate with the standard
 *    allocator and meet its exhaustion as C++ does.
 *  - A callback may throw: the exception is caught before it reaches the C
 *    function, which completes the call (the program is waited for, the
 *    descriptors are closed), and it is rethrown once the C function has
 *    returned. A callable that is empty (a null pointer, an empty
 *    std::function) is refused before any program starts.
 *  - Texts go in as a const char *, a std::string, a std::string_view, a
 *    std::filesystem::path or a text, borrowed for the call alone. A
 *    string_view is copied into a NUL-terminated buffer first (a view need
 *    not end in one, and reading past its end to find out would be a fault;
 *    ENOMEM when the copy cannot be made); the others go as they are. Every
 *    text ends at its first NUL byte, as the C functions read it. A null
 *    const char * goes to the C function where that takes one (the launches,
 *    conf::read()'s path, conf::write()); elsewhere it is EINVAL, and
 *    find(nullptr) finds nothing.
 *  - text, conf and file_monitor own what the C functions returned and
 *    release it with free(), free_conf() or destroy_monitor(). They move and
 *    do not copy; a moved-from one is empty, and every member of an empty
 *    one works as its comment says (EINVAL, or nothing done). release()
 *    hands the C object over to the caller, and the constructor from a
 *    pointer adopts one.
 *  - Misuse that the compiler can see does not compile: results and owners
 *    are [[nodiscard]], and a view of a temporary text, a find() in a
 *    temporary conf and a c_string of a temporary std::string are refused,
 *    by every way into a temporary owner (r-> of a temporary result
 *    holding one is deleted). Clang also warns (-Wdangling) of a pointer
 *    kept from a temporary text.
 *  - The face adds no launcher of its own: what the C functions do not give
 *    (a pid, a kill, a time limit of the call, the exit status beside
 *    captured output, more than four arguments, an environment or a working
 *    directory of the program's own) it does not give either.
 *  - `using namespace quillet;` brings noquotes, rstrip, lstrip, strip and
 *    preproc beside the C functions of the same names, which take a
 *    const char * and return a char * to free(): a call with a string
 *    literal or a const char * is then ambiguous and does not compile, so
 *    that the C function is never taken by mistake. Write quillet::strip().
 *  - Where the C results overlap they are passed on as they are: run() gives
 *    -2 both for a program not found and for one that ended with status 2,
 *    write_data() gives exit code 2 for a program not found, and read_data()
 *    gives 0 for a reader's 0 as for a failed program.
 */
#ifndef QUILLET_HPP
#define QUILLET_HPP

#if !defined(__cplusplus) || __cplusplus < 202002L
#error "quillet.hpp needs C++20 (-std=c++20; in CMake, link Quillet::cxx); C programs include quillet.h"
#else // the rest only where the #error above is not given, so that it is the one message

#include "quillet/result.hpp"
#include "quillet/text.hpp"
#include "quillet/conf.hpp"
#include "quillet/run.hpp"
#include "quillet/monitor.hpp"

#endif // C++20
#endif /* QUILLET_HPP */
