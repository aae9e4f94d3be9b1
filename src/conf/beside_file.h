// The new files that a replacement writes beside its target, their names,
// and what a writer that died left of them.
#ifndef QUILLET_CONF_BESIDE_FILE_H
#define QUILLET_CONF_BESIDE_FILE_H

#include "internal.h"

namespace quillet {

// The part of a target's name that names beside it hold (a new file's, the
// editors' lock file): its first 200 bytes, so that each stays within
// NAME_MAX.
std::string_view cut_target(std::string_view target) noexcept;

// The names a new file beside a target may take in the target's directory:
// "." and the target's name, cut so that the whole stays within NAME_MAX,
// then ".quillet-new" and a slot's digit, 0 to 7; once every slot is taken,
// ".quillet-" and eight random letters, drawn anew for each try. The slots
// are few and known, so that a later write finds what a writer that died
// left there without reading the directory.
class beside_name {
public:
    static constexpr unsigned slots = 8;

    explicit beside_name(std::string_view target) noexcept;

    explicit operator bool() const noexcept { return name_ != nullptr; }
    const char *get() const noexcept { return name_.get(); }

    // Makes the name that of slot i.
    void take_slot(unsigned i) noexcept;

    // Tries make(name) with each slot, then with random letters, while it
    // fails with EEXIST.
    template <class Make>
    bool take_free_one(Make make) noexcept
    {
        for (unsigned attempt = 0; attempt < slots + random_tries; ++attempt) {
            if (attempt < slots)
                take_slot(attempt);
            else
                draw_letters(attempt);
            if (make(name_.get()))
                return true;
            if (errno != EEXIST)
                return false;
        }
        return false;
    }

private:
    static constexpr unsigned random_tries = 100;
    void draw_letters(unsigned attempt) noexcept;

    malloc_ptr<char> name_;
    char *suffix_ = nullptr;
};

// Takes the writer's lock on the new file open at fd under name in dir (name
// null for an unnamed file): an exclusive flock() that the kernel drops when
// the writer dies. It never waits: false when another holds a lock on the
// file (a clean-up about to remove it, or a process that opened it) or when
// the name no longer holds that file (a clean-up removed it first), so that
// the writer draws another name.
bool hold_new_file(int fd, int dir, const char *name) noexcept;

// Removes each file that a writer of target left in one of its slots in dir
// and that no writer holds any more: a regular file whose lock can be
// taken. A file whose writer still runs is never touched, nor one that the
// caller cannot open. The cost is that of the slots alone, whatever else
// the directory holds. Failures are not reported.
void remove_leftovers(int dir, std::string_view target) noexcept;

} // namespace quillet

#endif
