// The lock that editors of one settings file take turns by: held from
// before an editor reads the file to after it has replaced it, so that none
// loses another's change.
//
// The protocol, which any program may follow to take turns with these
// editors:
//  1. Follow FILE's symbolic links as a write would; the lock file is
//     ".NAME.lock" in the directory that holds (or is to hold) the file
//     NAME found, NAME cut to its first 200 bytes.
//  2. Open the lock file O_WRONLY | O_NOFOLLOW | O_NONBLOCK; where it is
//     missing, create it with O_CREAT | O_EXCL and give it the write bits of
//     FILE's mode alone (0200 for a FILE that does not exist yet). Nobody
//     may read it, so that only those who may write FILE can open it, and so
//     take a lock on it.
//  3. Refuse it unless it is a regular file with one name and, in a sticky
//     directory, belongs to the caller, to FILE's owner, to the directory's
//     owner or to root: another user cannot plant a lock there to stop the
//     editors.
//  4. Take flock(LOCK_EX); give up once the wait has lasted its bound.
//  5. Where ".NAME.lock" no longer names the locked file, its holder
//     removed it on the way out: close it and begin again.
//  6. Read, change and replace FILE; then remove ".NAME.lock" and close it,
//     which unlocks. A holder that dies leaves the file, unlocked, for the
//     next editor to take.
// Where the directory takes no new file (EACCES, EPERM, EROFS; ENOENT from
// a directory that is there, as /proc gives it), the lock is
// an flock(LOCK_EX) on FILE itself, opened O_WRONLY | O_NONBLOCK: there a
// reader of FILE can delay an editor, never past its bound.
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
