// Makes the kernel answer some system calls of this process as another
// kernel or file system would, through a seccomp filter, so that a test
// runs the path that such a machine takes. The filter holds for the rest of
// the process: install it in a child.
#ifndef QUILLET_TEST_SYSCALL_ANSWERS_H
#define QUILLET_TEST_SYSCALL_ANSWERS_H

#include <functional>
#include <initializer_list>

namespace qtest {

// Calls of system call `number` whose argument `arg` has a bit of `mask` set
// fail with `error`; with a mask of 0, every call.
struct syscall_answer {
    long number;
    unsigned arg;
    unsigned long mask;
    int error;
};

// openat() with O_TMPFILE fails with EOPNOTSUPP, as on a file system
// without unnamed files (overlayfs before Linux 6.6).
syscall_answer no_unnamed_files();
// linkat() with AT_EMPTY_PATH fails with ENOENT, as for a caller without
// CAP_DAC_READ_SEARCH before Linux 6.10.
syscall_answer no_link_by_descriptor();
// openat() with O_EXCL fails with EDQUOT: no named new file can be made.
syscall_answer no_exclusive_create();
// inotify_init1() with IN_CLOEXEC fails with EMFILE, as once the user's
// inotify instances (fs.inotify.max_user_instances) are all taken.
syscall_answer no_inotify_instance();
// inotify_add_watch() of a mask with IN_ATTRIB fails with ENOSPC, as once
// the user's watches (fs.inotify.max_user_watches) are all taken.
syscall_answer no_inotify_watch();

// Every call of system call `number` fails with `error`.
syscall_answer every_call_fails(long number, int error);

// Runs fn in a child process under the answers and returns fn's result as
// the child's exit status (0 to 255), or -1 when the child could not be
// made or ended otherwise; 125 when the kernel refused the filter.
int run_answered(std::initializer_list<syscall_answer> answers, const std::function<int()> &fn);

// Installs the answers in this process. False when the kernel refuses.
bool answer_syscalls(std::initializer_list<syscall_answer> answers);

} // namespace qtest

#endif
