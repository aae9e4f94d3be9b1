// The checker of the power-cut replay: replays a dm-log-writes log, entry
// by entry, onto a copy of the device as it was when logging began, and at
// every point where the log says what a power cut would keep (a flush, a
// FUA write, a mark), puts that state on a loop device, mounts it (ext4
// recovers its journal, as after a reboot), and reads the file that
// crash_workload wrote. dm-log-writes logs a plain write only at the next
// flush, so a mark sees what the disk held for certain when the writer
// reported its success, not what was still in a cache.
//
// The file must hold one whole generation, at least the last one whose
// success was marked before that point and at most the one after it. Where
// the writer writes in place, a flush that is not a mark may fall inside a
// write; what such a point shows (empty, part of a text) is counted, not
// failed, and a mark must still see the generation it reports.
//
// The log: a super block in the first sector (magic, version, entry count,
// sector size), then from the second sector on one entry after the other:
// a header sector (sector, sector count, flags, data length, and a mark's
// text after the header's 32 bytes), followed by the written sectors,
// which a discard has none of.
//
// usage: crash_replay replace|in-place LOG BASE_IMAGE LOOP_DEVICE MOUNT_DIR NAME
//   LOOP_DEVICE is a loop device bound to BASE_IMAGE, whose content this
//   program overwrites with each replayed state; NAME is the file's name
//   in the file system's root.
#include "generation.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::uint64_t log_magic = 0x6a736677736872ULL;
constexpr std::uint64_t flag_flush = 1, flag_fua = 2, flag_discard = 4, flag_mark = 8;

struct log_super {
    std::uint64_t magic, version, nr_entries;
    std::uint32_t sector_size;
} __attribute__((packed));

struct log_entry {
    std::uint64_t sector, nr_sectors, flags, data_len;
};

std::string read_whole(const std::string &path, bool &found)
{
    std::string bytes;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    found = fd >= 0;
    if (!found)
        return bytes;
    char block[65536];
    ssize_t got;
    while ((got = read(fd, block, sizeof block)) > 0)
        bytes.append(block, static_cast<std::size_t>(got));
    close(fd);
    return bytes;
}

bool write_whole(int fd, const std::vector<char> &image)
{
    std::size_t done = 0;
    while (done < image.size()) {
        ssize_t put = pwrite(fd, image.data() + done, image.size() - done, static_cast<off_t>(done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// A point where a power cut could strike: the log entry, the newest
// success marked there, and whether it is a mark, where the writer has just
// reported that generation.
struct crash_point {
    std::uint64_t entry;
    int reported;
    bool mark;
};

struct replay {
    bool in_place = false;
    int image_fd = -1;
    std::string loop_device, mount_dir, name;
    std::vector<char> image;

    // The newest generation marked so far; -1 before the first mark.
    int reported = -1;
    // The points since the last write: the disk is the same at each of
    // them, so one mount serves them all.
    std::vector<crash_point> pending;

    int points = 0, last_success = 0, under_way = 0, mid_write_empty = 0, mid_write_torn = 0;
    std::vector<std::string> faults;

    void add_point(std::uint64_t entry, bool mark)
    {
        if (reported >= 0)
            pending.push_back({entry, reported, mark});
    }

    void fault(const crash_point &p, const std::string &what)
    {
        faults.push_back("log entry " + std::to_string(p.entry) + (p.mark ? " (a mark)" : "") +
                         ", last success gen-" + std::to_string(p.reported) + ": " + what);
    }

    void check_pending()
    {
        if (pending.empty())
            return;
        std::string problem, bytes;
        bool found = false;
        if (!write_whole(image_fd, image)) {
            problem = std::string("cannot write the image: ") + std::strerror(errno);
        } else if (mount(loop_device.c_str(), mount_dir.c_str(), "ext4", 0, nullptr) != 0) {
            problem = std::string("the file system does not mount: ") + std::strerror(errno);
        } else {
            bytes = read_whole(mount_dir + "/" + name, found);
            umount2(mount_dir.c_str(), 0);
        }
        for (const crash_point &p : pending) {
            ++points;
            if (!problem.empty())
                fault(p, problem);
            else
                judge(p, found, crash::classify(bytes), bytes.size());
        }
        pending.clear();
    }

    void judge(const crash_point &p, bool found, crash::seen seen, std::size_t size)
    {
        if (!found) {
            fault(p, "the file is gone");
            return;
        }
        if (seen.what == crash::seen::whole) {
            if (seen.generation == p.reported)
                ++last_success;
            else if (seen.generation == p.reported + 1)
                ++under_way;
            else
                fault(p, "the file holds gen-" + std::to_string(seen.generation) + " whole");
            return;
        }
        if (in_place && !p.mark)
            ++(seen.what == crash::seen::empty ? mid_write_empty : mid_write_torn);
        else
            fault(p, seen.what == crash::seen::empty
                         ? std::string("the file is empty")
                         : "the file holds " + std::to_string(size) +
                               " bytes that are no whole generation");
    }

    // False for a write past the device's end, which only a misread log
    // can hold.
    bool apply(const log_entry &e, const char *data, std::uint32_t sector_size)
    {
        const std::uint64_t at = e.sector * sector_size, size = e.nr_sectors * sector_size;
        if (at > image.size() || size > image.size() - at)
            return false;
        if (e.flags & flag_discard)
            std::memset(image.data() + at, 0, size);
        else
            std::memcpy(image.data() + at, data, size);
        return true;
    }
};

// The log, mapped whole.
struct mapped_log {
    const char *bytes = nullptr;
    std::size_t size = 0;
    log_super super{};
};

bool map_log(const char *path, mapped_log &log)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0)
        return false;
    log.size = static_cast<std::size_t>(st.st_size);
    void *bytes = mmap(nullptr, log.size, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (bytes == MAP_FAILED || log.size < sizeof log.super)
        return false;
    log.bytes = static_cast<const char *>(bytes);
    std::memcpy(&log.super, log.bytes, sizeof log.super);
    if (log.super.magic != log_magic || log.super.version != 1 ||
        log.super.sector_size < sizeof(log_entry)) {
        errno = EINVAL;
        return false;
    }
    return true;
}

bool load_image(const char *path, replay &r)
{
    r.image_fd = open(path, O_RDWR | O_CLOEXEC);
    struct stat st;
    if (r.image_fd < 0 || fstat(r.image_fd, &st) != 0)
        return false;
    r.image.resize(static_cast<std::size_t>(st.st_size));
    return pread(r.image_fd, r.image.data(), r.image.size(), 0) ==
           static_cast<ssize_t>(r.image.size());
}

// The mark's text, which follows the entry's header in its sector.
std::string mark_text(const log_entry &e, const char *header, std::uint32_t sector_size)
{
    std::string mark(header + sizeof e, std::min<std::uint64_t>(e.data_len, sector_size - sizeof e));
    mark.resize(std::strlen(mark.c_str()));
    return mark;
}

bool misread(const char *what, std::uint64_t entry)
{
    std::fprintf(stderr, "crash_replay: %s %llu\n", what, static_cast<unsigned long long>(entry));
    return false;
}

struct log_counts {
    std::uint64_t flushes = 0, marks = 0;
};

// Replays every entry and checks every crash point; false with a message
// when the log cannot be what dm-log-writes wrote.
bool replay_log(const mapped_log &log, replay &r, log_counts &counts)
{
    const std::uint32_t sector_size = log.super.sector_size;
    std::size_t at = sector_size;
    for (std::uint64_t i = 0; i < log.super.nr_entries; ++i) {
        log_entry e;
        const char *header = log.bytes + at;
        if (at + sector_size > log.size)
            return misread("the log ends before entry", i);
        std::memcpy(&e, header, sizeof e);
        at += sector_size;
        if (!(e.flags & flag_discard))
            at += e.nr_sectors * sector_size;
        if (at > log.size)
            return misread("the log ends inside entry", i);
        if (e.flags & flag_mark) {
            ++counts.marks;
            const std::string mark = mark_text(e, header, sector_size);
            const bool generation_mark = mark.compare(0, 4, "gen-") == 0;
            if (generation_mark)
                r.reported = std::atoi(mark.c_str() + 4);
            r.add_point(i, generation_mark);
            continue;
        }
        if (e.nr_sectors > 0) {
            r.check_pending();
            if (!r.apply(e, header + sector_size, sector_size))
                return misread("a write past the device's end in entry", i);
        }
        if (e.flags & (flag_flush | flag_fua)) {
            counts.flushes += (e.flags & flag_flush) != 0;
            r.add_point(i, false);
        }
    }
    r.check_pending();
    if (r.reported < 0)
        return misread("no gen-N mark among the entries:", log.super.nr_entries);
    return true;
}

void print_summary(const char *mode, const mapped_log &log, const replay &r, const log_counts &counts)
{
    std::printf("crash replay, %s: %llu log entries, %llu flushes, %llu marks, last mark gen-%d; "
                "%d crash points checked: the last success whole %d, the write under way whole %d",
                mode, static_cast<unsigned long long>(log.super.nr_entries),
                static_cast<unsigned long long>(counts.flushes),
                static_cast<unsigned long long>(counts.marks), r.reported, r.points,
                r.last_success, r.under_way);
    if (r.in_place)
        std::printf(", inside a write (allowed in place): empty %d, part of a text %d",
                    r.mid_write_empty, r.mid_write_torn);
    std::printf("; faults %zu\n", r.faults.size());
    for (std::size_t i = 0; i < r.faults.size() && i < 12; ++i)
        std::printf("  FAULT: %s\n", r.faults[i].c_str());
    if (r.faults.size() > 12)
        std::printf("  ... and %zu more\n", r.faults.size() - 12);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 7 || (std::strcmp(argv[1], "replace") != 0 && std::strcmp(argv[1], "in-place") != 0)) {
        std::fprintf(stderr,
                     "usage: crash_replay replace|in-place LOG BASE_IMAGE LOOP_DEVICE MOUNT_DIR NAME\n");
        return 2;
    }
    mapped_log log;
    if (!map_log(argv[2], log)) {
        std::fprintf(stderr, "crash_replay: %s: %s\n", argv[2],
                     errno == EINVAL ? "no dm-log-writes log" : std::strerror(errno));
        return 2;
    }
    replay r;
    r.in_place = std::strcmp(argv[1], "in-place") == 0;
    r.loop_device = argv[4];
    r.mount_dir = argv[5];
    r.name = argv[6];
    if (!load_image(argv[3], r)) {
        std::perror(argv[3]);
        return 2;
    }
    log_counts counts;
    if (!replay_log(log, r, counts))
        return 2;
    print_summary(argv[1], log, r, counts);
    return r.faults.empty() ? 0 : 1;
}
