/*
 * Joins helper program paths at compile time and provides guards that change a process-wide
 * setting when built and put the saved one back when destroyed. run_captured() holds two such
 * guards around its callback and collects their text afterwards. Guards on the same setting must
 * end in reverse order, or an older value is overwritten.
 */
#include "launch_fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace qtest {

const char *helpers::dir() { return QUILLET_HELPER_DIR; }
const char *helpers::print_args() { return QUILLET_HELPER_DIR "/print_args"; }
const char *helpers::exit_with() { return QUILLET_HELPER_DIR "/exit_with"; }
const char *helpers::kill_self() { return QUILLET_HELPER_DIR "/kill_self"; }
const char *helpers::write_bytes() { return QUILLET_HELPER_DIR "/write_bytes"; }
const char *helpers::read_bytes() { return QUILLET_HELPER_DIR "/read_bytes"; }
const char *helpers::print_fds() { return QUILLET_HELPER_DIR "/print_fds"; }
const char *helpers::print_sigmask() { return QUILLET_HELPER_DIR "/print_sigmask"; }

std::string error_line(const std::string &text) { return text + ": " + text + "\n"; }

fd_capture::fd_capture(int fd) : fd_(fd)
{
    // Text still buffered from before the capture would otherwise land in the temporary file.
    if (fd == 1)
        std::fflush(stdout);
    if (fd == 2)
        std::fflush(stderr);
    std::FILE *tmp = std::tmpfile();
    if (!tmp)
        return;
    // The duplicate keeps the file open after fclose() ends its stream.
    file_ = dup(fileno(tmp));
    std::fclose(tmp);
    saved_ = dup(fd);
    dup2(file_, fd);
}

fd_capture::~fd_capture() { restore(); }

std::string fd_capture::restore()
{
    // Negative when no temporary file was made or after an earlier restore(), so the destructor
    // can follow an explicit call.
    if (saved_ < 0)
        return {};
    if (fd_ == 1)
        std::fflush(stdout);
    if (fd_ == 2)
        std::fflush(stderr);
    dup2(saved_, fd_);
    close(saved_);
    saved_ = -1;
    std::string text;
    char buf[4096];
    ssize_t n;
    off_t at = 0;
    // Descriptors made by dup() share one offset, left at the end by the writes, so pread() counts
    // its own: 5000 bytes come as 4096, then 904.
    while ((n = pread(file_, buf, sizeof buf, at)) > 0) {
        text.append(buf, static_cast<std::size_t>(n));
        at += n;
    }
    close(file_);
    file_ = -1;
    return text;
}

launch_output run_captured(const std::function<int()> &fn)
{
    fd_capture out(1);
    fd_capture err(2);
    int result = fn();
    std::string err_text = err.restore();
    std::string out_text = out.restore();
    return {result, out_text, err_text};
}

scoped_env::scoped_env(const char *name, const std::string &value) : name_(name)
{
    // Copied, since setenv() may invalidate the pointer from getenv().
    if (const char *old = std::getenv(name))
        old_ = old;
    setenv(name, value.c_str(), 1);
}

scoped_env::~scoped_env()
{
    if (old_)
        setenv(name_.c_str(), old_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

scoped_signal::scoped_signal(int sig, void (*handler)(int), int flags) : sig_(sig)
{
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, &old_);
}

scoped_signal::~scoped_signal() { sigaction(sig_, &old_, nullptr); }

} // namespace qtest
