/*
 * Turns syscall_answer records into a classic BPF program and installs it as a seccomp filter, so
 * that matching system calls fail with a chosen errno without being carried out. The small
 * functions only build records; answer_syscalls() translates them in list order, and the first
 * match decides. run_answered() installs the filter in a forked child, because a filter cannot be
 * removed again.
 */
#include "syscall_answers.h"

#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace qtest {

namespace {

#if defined(__x86_64__)
constexpr unsigned this_arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned this_arch = AUDIT_ARCH_AARCH64;
#else
#error "no seccomp architecture known for this machine"
#endif

sock_filter statement(unsigned short code, unsigned k)
{
    return sock_filter{code, 0, 0, k};
}

// The two counts are instructions to skip after this one; 0 goes on with the next.
sock_filter jump(unsigned short code, unsigned k, unsigned char if_true, unsigned char if_false)
{
    return sock_filter{code, if_true, if_false, k};
}

// The low word of an argument: every flag tested here lies in it.
unsigned argument_offset(unsigned arg)
{
    // Arguments are 64 bits wide but a filter loads 32, and on these little-endian machines the
    // low half comes first: argument 2 is at 16 + 2 * 8 = 32.
    return static_cast<unsigned>(offsetof(seccomp_data, args) + arg * sizeof(__u64));
}

} // namespace

syscall_answer no_unnamed_files()
{
    // O_TMPFILE contains the O_DIRECTORY bit, and one shared bit is a match, so leaving it in
    // would also fail plain directory opens.
    return {SYS_openat, 2, O_TMPFILE & ~O_DIRECTORY, EOPNOTSUPP};
}

syscall_answer no_link_by_descriptor() { return {SYS_linkat, 4, AT_EMPTY_PATH, ENOENT}; }

syscall_answer no_exclusive_create() { return {SYS_openat, 2, O_EXCL, EDQUOT}; }

syscall_answer no_inotify_instance() { return {SYS_inotify_init1, 0, IN_CLOEXEC, EMFILE}; }

syscall_answer no_inotify_watch() { return {SYS_inotify_add_watch, 2, IN_ATTRIB, ENOSPC}; }

syscall_answer every_call_fails(long number, int error) { return {number, 0, 0, error}; }

bool answer_syscalls(std::initializer_list<syscall_answer> answers)
{
    std::vector<sock_filter> program;
    program.push_back(statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
    // System call numbers depend on the architecture, so calls made under another one skip the
    // checks and are allowed.
    program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, this_arch, 1, 0));
    program.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    for (const syscall_answer &a : answers) {
        const bool every = a.mask == 0;
        // Loaded again for each record, since the one before may have left an argument in the
        // accumulator.
        program.push_back(statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
        // On another number, skip the rest of this record: the return alone, or the argument load,
        // the bit test and the return.
        program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(a.number), 0,
                               every ? 1 : 3));
        if (!every) {
            program.push_back(statement(BPF_LD | BPF_W | BPF_ABS, argument_offset(a.arg)));
            program.push_back(jump(BPF_JMP | BPF_JSET | BPF_K, static_cast<unsigned>(a.mask), 0, 1));
        }
        program.push_back(statement(BPF_RET | BPF_K,
                                    SECCOMP_RET_ERRNO | (static_cast<unsigned>(a.error) & SECCOMP_RET_DATA)));
    }
    program.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog fprog{static_cast<unsigned short>(program.size()), program.data()};
    // prctl() rather than seccomp(2), which valgrind does not pass on.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog, 0, 0) == 0;
}

int run_answered(std::initializer_list<syscall_answer> answers, const std::function<int()> &fn)
{
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0)
        _exit(answer_syscalls(answers) ? fn() & 0xff : 125);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace qtest
