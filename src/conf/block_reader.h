// The configuration reader's side of a file: blocks read from it, and the
// pieces cut from them.
#ifndef QUILLET_CONF_BLOCK_READER_H
#define QUILLET_CONF_BLOCK_READER_H

#include "internal.h"
#include "piece.h"

#include <algorithm>
#include <cstdlib>
#include <sys/mman.h>

namespace quillet {

// The reader's block. A file smaller than the largest block is read into
// one from the heap, sized to the whole file and one byte more (so that the
// read that finds its end has room): mapping a block costs more than all
// the rest of reading such a file. A larger file, or one whose size is not
// known, gets a mapping of its own: not the caller's stack, which may be
// small (a thread's), and not the heap, where a large block freed while the
// list lives on costs more in page faults than the mapping.
class read_block {
public:
    static constexpr std::size_t size_max = 16 * 1024;
    // Room for the longest piece and one byte: read_more() always has room.
    static constexpr std::size_t size_min = piece_max + 1;

    // file_size: the size of the file to be read, 0 when unknown.
    explicit read_block(std::size_t file_size) noexcept
    {
        if (file_size > 0 && file_size < size_max) {
            size_ = std::max(file_size + 1, size_min);
            bytes_ = static_cast<char *>(std::malloc(size_));
            mapped_ = false;
            return;
        }
        void *p = ::mmap(nullptr, size_max, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            errno = ENOMEM;
        else
            bytes_ = static_cast<char *>(p);
    }
    read_block(const read_block &) = delete;
    read_block &operator=(const read_block &) = delete;
    ~read_block()
    {
        if (!bytes_)
            return;
        if (!mapped_) {
            std::free(bytes_);
            return;
        }
        errno_guard keep;
        ::munmap(bytes_, size_max);
    }

    char *get() const noexcept { return bytes_; }
    std::size_t size() const noexcept { return size_; }

private:
    char *bytes_ = nullptr;
    std::size_t size_ = size_max;
    bool mapped_ = true;
};

// An open file read in blocks, from which the reader cuts its pieces. The
// first block holds the first block's size of bytes of the file; when a
// piece runs past the bytes read, the bytes not yet taken (less than a
// piece) move to the front and the rest of the block is read.
class block_reader {
public:
    // file_size: the file's size where it is known, 0 otherwise; it only
    // chooses the block.
    block_reader(int fd, std::size_t file_size) noexcept : fd_(fd), block_(file_size) {}

    // False when the block could not be mapped (errno ENOMEM).
    explicit operator bool() const noexcept { return block_.get() != nullptr; }

    // The bytes read and not yet taken, and whether the file ends with them.
    std::string_view unread() const noexcept { return {block_.get() + pos_, end_ - pos_}; }
    bool at_end() const noexcept { return at_end_; }

    void take(std::size_t size) noexcept { pos_ += size; }

    // Reads more behind the unread bytes, again after an interruption by a
    // signal; at the end of the file at_end() becomes true. False when the
    // read failed (errno says why). Called with less than a piece unread,
    // so there is always room.
    bool read_more() noexcept
    {
        const std::size_t unread = end_ - pos_;
        std::memmove(block_.get(), block_.get() + pos_, unread);
        pos_ = 0;
        end_ = unread;
        ssize_t n;
        do
            n = ::read(fd_, block_.get() + end_, block_.size() - end_);
        while (n < 0 && errno == EINTR);
        if (n < 0)
            return false;
        end_ += static_cast<std::size_t>(n);
        at_end_ = n == 0;
        return true;
    }

private:
    int fd_;
    read_block block_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool at_end_ = false;
};

} // namespace quillet

#endif
