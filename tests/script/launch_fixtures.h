// Fixtures of the launch tests: the helper programs, output capture, and
// guards that put process-wide settings back.
#ifndef QUILLET_LAUNCH_FIXTURES_H
#define QUILLET_LAUNCH_FIXTURES_H

#include <csignal>
#include <functional>
#include <optional>
#include <string>

#include "test_support.h"

namespace qtest {

// The helper programs built beside the tests (helpers/*.c).
struct helpers {
    static const char *dir();          // the directory that holds them all
    static const char *print_args();   // prints argv, one per line, to stdout
    static const char *exit_with();    // exit_with STATUS
    static const char *kill_self();    // kill_self SIGNAL
    static const char *write_bytes();  // write_bytes COUNT[/STATUS] ... FD
    static const char *read_bytes();   // read_bytes COUNT[/STATUS] ... FD
    static const char *print_fds();    // prints its open descriptors
    static const char *print_sigmask(); // prints its blocked signals
};

// The error line a child writes for an error text: the text twice.
std::string error_line(const std::string &text);

inline const std::string enoent_line = error_line("No such file or directory");
inline const std::string eacces_line = error_line("Permission denied");
inline const std::string einval_line = error_line("Invalid argument");

// Points descriptor fd at a new temporary file until restore() or the end
// of its life.
class fd_capture {
public:
    explicit fd_capture(int fd);
    fd_capture(const fd_capture &) = delete;
    fd_capture &operator=(const fd_capture &) = delete;
    ~fd_capture();

    // Puts the descriptor back and returns what was written to it.
    std::string restore();

private:
    int fd_;
    int saved_ = -1;
    int file_ = -1;
};

struct launch_output {
    int result;
    std::string out; // what reached descriptor 1
    std::string err; // what reached descriptor 2
};

// Runs fn with descriptors 1 and 2 captured.
launch_output run_captured(const std::function<int()> &fn);

// Sets an environment variable for as long as it lives.
class scoped_env {
public:
    scoped_env(const char *name, const std::string &value);
    scoped_env(const scoped_env &) = delete;
    scoped_env &operator=(const scoped_env &) = delete;
    ~scoped_env();

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Sets a signal's disposition for as long as it lives.
class scoped_signal {
public:
    scoped_signal(int sig, void (*handler)(int), int flags = 0);
    scoped_signal(const scoped_signal &) = delete;
    scoped_signal &operator=(const scoped_signal &) = delete;
    ~scoped_signal();

private:
    int sig_;
    struct sigaction old_;
};

} // namespace qtest

#endif
