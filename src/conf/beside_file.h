// The new files that a replacement writes beside its target, their names,
// and what a writer that died left of them.
#ifndef QUILLET_CONF_BESIDE_FILE_H
#define QUILLET_CONF_BESIDE_FILE_H

#include "internal.h"

namespace quillet {

// The names a new file beside a target may take in the target's directory:
// "." and the target's name, cut so that the whole stays within NAME_MAX,
// then "." and eight random letters, which take_free_one() draws anew.
class beside_name {
public:
    explicit beside_name(std::string_view target) noexcept;

    explicit operator bool() const noexcept { return name_ != nullptr; }
    const char *get() const noexcept { return name_.get(); }

    // Tries make(name) with fresh letters while it fails with EEXIST.
    template <class Make>
    bool take_free_one(Make make) noexcept
    {
        for (unsigned attempt = 0; attempt < tries; ++attempt) {
            draw_letters(attempt);
            if (make(name_.get()))
                return true;
            if (errno != EEXIST)
                return false;
        }
        return false;
    }

private:
    static constexpr unsigned tries = 100;
    void draw_letters(unsigned attempt) noexcept;

    malloc_ptr<char> name_;
    char *letters_ = nullptr;
};

// Takes the writer's lock on the new file open at fd under name in dir (name
// null for an unnamed file): an exclusive flock() that the kernel drops when
// the writer dies. False when the name no longer holds that file (a clean-up
// removed it before the lock was taken), so that the writer draws another
// name.
bool hold_new_file(int fd, int dir, const char *name) noexcept;

// Removes each file that a writer of target left in dir (readable) and that
// no writer holds any more: a name of target's pattern, a regular file whose
// lock can be taken. A file whose writer still runs is never touched, nor
// one that the caller cannot open. Failures are not reported.
void remove_leftovers(int dir, std::string_view target) noexcept;

} // namespace quillet

#endif
