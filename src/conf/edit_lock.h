// The lock that editors of one settings file take turns by: held from
// before an editor reads the file to after it has replaced it, so that none
// loses another's change.
//
// The lock is ".NAME.lock" beside the file, which only those who may write
// the file can open; quillet(1) gives the protocol, which other programs
// follow to take turns with these editors.
#ifndef QUILLET_CONF_EDIT_LOCK_H
#define QUILLET_CONF_EDIT_LOCK_H

#include "internal.h"

namespace quillet {

struct write_target;

// How long an editor waits for the lock unless told otherwise.
constexpr int default_lock_wait_ms = 10000;

class edit_lock {
public:
    edit_lock() noexcept = default;
    edit_lock(edit_lock &&) noexcept = default;
    edit_lock &operator=(edit_lock &&other) noexcept;
    edit_lock(const edit_lock &) = delete;
    edit_lock &operator=(const edit_lock &) = delete;
    ~edit_lock() { release(); }

    // Takes the lock of the file at path, waiting at most wait_ms
    // milliseconds (0: not at all) for whoever holds it. Returns 0, or an
    // errno: ETIMEDOUT when the wait ran out, EPERM for a lock file that
    // step 3 refuses, EISDIR for a directory, or as a step failed (EACCES
    // for a file or directory the caller may not write, ENOMEM...).
    int take(const char *path, int wait_ms) noexcept;

    // Removes the lock file and unlocks; nothing when none is held.
    void release() noexcept;

    bool held() const noexcept { return static_cast<bool>(fd_); }
    // The descriptor that holds the lock, or -1.
    int fd() const noexcept { return fd_.get(); }

private:
    int take_lock_file(const write_target &t, int wait_ms, bool &no_lock_file) noexcept;
    int take_target_itself(int wait_ms) noexcept;

    unique_fd dir_;
    malloc_ptr<char> name_;       // the target's name in dir_
    malloc_ptr<char> lock_name_;  // ".NAME.lock", or null for the target itself
    unique_fd fd_;
};

} // namespace quillet

#endif
