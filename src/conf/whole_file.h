// Writing a file whole: the new text goes to a new file beside the old one,
// which is renamed over it once the text is on the disk. A failure, a full
// disk or a crash leaves the old text where it was, and a reader sees the old
// text or the new one, never a part of either.
#ifndef QUILLET_CONF_WHOLE_FILE_H
#define QUILLET_CONF_WHOLE_FILE_H

#include "internal.h"

namespace quillet {

// Gathers the text of a file in a heap block and writes it out as the block
// fills; or, once attached to no file, keeps the whole text in a block that
// grows, for a writer that must know the text's size before it writes a
// byte. Once a write has failed, every later put() fails too.
class file_output {
public:
    file_output() noexcept;
    file_output(const file_output &) = delete;
    file_output &operator=(const file_output &) = delete;

    // False when the block could not be allocated (errno ENOMEM).
    explicit operator bool() const noexcept { return block_ != nullptr; }

    void attach(int fd) noexcept;
    // From now on the text is kept whole, from its start.
    void keep_whole() noexcept;
    bool put(std::string_view text) noexcept;
    // Writes what is gathered. False with errno set when a write failed.
    bool flush() noexcept;
    // The text kept since keep_whole().
    std::string_view whole() const noexcept { return {block_.get(), used_}; }

private:
    bool grow_for(std::size_t more) noexcept;

    malloc_ptr<char> block_;
    std::size_t capacity_ = 0;
    std::size_t used_ = 0;
    int fd_ = -1;
    bool whole_ = false;
    bool failed_ = false;
};

// Puts the whole text of the file to out; false with errno set on failure.
using text_source = bool (*)(file_output &out, const void *context) noexcept;

// Writes the text that source puts as the file at path, by the rule in
// quillet.h (see write_conf()): a new file beside the target, flushed to the
// disk and renamed over it, or the target written in place where a new file
// cannot stand in for it. Returns 0, or -1 with errno set; after a failure a
// replaced file holds its old text and no new file is left behind.
int write_whole_file(const char *path, text_source source, const void *context) noexcept;

} // namespace quillet

#endif
