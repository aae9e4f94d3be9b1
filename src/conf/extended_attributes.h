// Carrying a file's extended attributes, its ACL among them, over to the new
// file that replaces it.
#ifndef QUILLET_CONF_EXTENDED_ATTRIBUTES_H
#define QUILLET_CONF_EXTENDED_ATTRIBUTES_H

namespace quillet {

// Gives the file open at to exactly the extended attributes of the file open
// at from: each of from's names with its value, and none of
// the names that to has and from lacks (an access ACL that to inherited
// from its directory's default ACL, a security label of its own). A name
// whose value is already the same is left alone, and one that from loses
// meanwhile is not carried. False with errno set when one cannot be read,
// set or removed: EPERM or EACCES for a security.* or trusted.* name that
// the caller may not set, ENOTSUP where to's file system takes no such
// name, or a passing error (ENOSPC, EIO, ENOMEM); to may then hold some of
// them. A file system without extended attributes has none to carry.
bool copy_extended_attributes(int from, int to) noexcept;

} // namespace quillet

#endif
