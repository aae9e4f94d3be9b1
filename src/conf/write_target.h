// The file that a write to a path reaches, found one name at a time on
// directory descriptors, with the kernel's rules for following links.
#ifndef QUILLET_CONF_WRITE_TARGET_H
#define QUILLET_CONF_WRITE_TARGET_H

#include "internal.h"

#include <sys/stat.h>

namespace quillet {

// Where a write to a path lands: the directory that holds the file (or is
// to hold it) and the file's name there; for a file that exists, the file
// itself, open for writing, and its status. Every later step acts on these
// descriptors, never on the path again, so a name swapped meanwhile can
// make the write fail but never steer it elsewhere.
struct write_target {
    unique_fd dir;            // O_PATH, for the *at() calls
    malloc_ptr<char> name;    // the file's name in dir: no slash
    unique_fd file;           // the existing file, O_WRONLY; empty when none
    struct stat status {};    // fstat() of file
    struct stat dir_status {}; // fstat() of dir

    bool exists() const noexcept { return static_cast<bool>(file); }
};

// Finds where a write to path lands, following symbolic links exactly
// where open(path, O_WRONLY | O_CREAT) would, and refusing where it would:
// EACCES for a link that the kernel's protected_symlinks rule does not let
// the caller follow, or an existing file that its protected_regular and
// protected_fifos rules do not let it open, in a sticky directory; ELOOP
// after 40 links; EISDIR for a directory; the open's own errno for a file
// the caller may not write. A FIFO's open waits for a reader, as open()
// does. Nothing is created. False with errno set.
bool find_write_target(const char *path, write_target &t) noexcept;

// Finds the directory and the name that a write to path reaches, by the
// same rules, without opening the file: t.file stays empty, and t.status is
// that of the file found (st_ino 0 where none is there yet).
bool find_write_place(const char *path, write_target &t) noexcept;

} // namespace quillet

#endif
