// Running the quillet binary as a user would: arguments in, exit status and
// output out, bounded by a watchdog.
#ifndef QUILLET_RUN_COMMAND_H
#define QUILLET_RUN_COMMAND_H

#include <string>
#include <sys/types.h>
#include <vector>

namespace qtest {

struct command_result {
    int status; // the exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

// Runs quillet with args in the directory dir (the current one when empty),
// standard input from /dev/null. A run that lasts over 30 seconds is killed
// and fails the test.
command_result run_quillet(const std::vector<std::string> &args,
                           const std::string &dir = "");

// What the child changes before it starts quillet.
struct child_setup {
    std::string dir; // the working directory; the current one when empty
    // Run as a user that owns no other process and has no privilege: where
    // the test runs as root, a user id of no account (files it reads must be
    // open to others); elsewhere the test's own user.
    bool unprivileged = false;
    // RLIMIT_NPROC of 1: the user may start no new process.
    bool no_new_process = false;
    // Environment variables to set (name=value) or, given as a bare name, to
    // remove.
    std::vector<std::string> environment;
};

command_result run_quillet(const std::vector<std::string> &args, const child_setup &setup);

// The user id child_setup::unprivileged runs as.
uid_t unprivileged_user();

// run_quillet() with standard output written to the file at out_path (such
// as /dev/full) instead of being captured.
command_result run_quillet_to(const std::vector<std::string> &args, const std::string &out_path);

// The names in the directory at path, sorted, without "." and "..".
std::vector<std::string> list_dir(const std::string &path);

// Sets the access and modification times of path to seconds and nanos
// since the epoch.
void set_mtime(const std::string &path, long seconds, long nanos = 0);

// A `quillet watch` left running while the test changes files.
class running_watch {
public:
    // Starts quillet watch with args; its stderr goes to err_path.
    running_watch(const std::vector<std::string> &args, const std::string &err_path);
    ~running_watch();
    running_watch(const running_watch &) = delete;
    running_watch &operator=(const running_watch &) = delete;

    // The next line of its output without the line feed, waiting at most 10
    // seconds; on a timeout or at the end of the output, "<none>" and a
    // failure.
    std::string read_line();

    // The next line that is none of skipped.
    std::string read_line_except(const std::vector<std::string> &skipped);

    // Returns once the watch has taken its snapshots: gives ready_path (its
    // first file) new times until it reports one. Since the watch may have
    // seen an earlier time than the last, one more report of ready_path (and
    // of what COMMAND prints) can follow, before any other file's.
    void wait_until_watching(const std::string &ready_path);

    // Sends sig and returns the exit status, waiting at most 10 seconds
    // (then it is killed, and the result is a failure and -1).
    int stop(int sig);

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
};

} // namespace qtest

#endif
