// The writer of the power-cut replay: on a file system whose device is a
// dm-log-writes target, writes generations 0..COUNT of a configuration file
// with write_conf, and after each write that reported success logs the mark
// "gen-N" through dmsetup, so that the replay knows, at every point of the
// log, the newest text that a caller was told is on the disk.
//
// usage: crash_workload replace|in-place FILE COUNT DM_NAME
//   replace   FILE has one name: write_conf replaces it by a new file.
//   in-place  FILE gets a second name (FILE.link) after generation 0, so
//             that write_conf must write it in place.
// Exits 0, or 1 with a message when a write fails or is not made the way
// the mode names (a new inode where in place was meant, or the reverse).
#include "generation.h"

#include <quillet.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

// A conf_entry list of the generation; the strings live in entries.
struct generation_list {
    explicit generation_list(int generation) : entries(crash::generation_entries(generation))
    {
        for (auto &[key, value] : entries)
            list.push_back({key.data(), value.data()});
        list.push_back({nullptr, nullptr});
    }
    std::vector<std::pair<std::string, std::string>> entries;
    std::vector<conf_entry> list;
};

bool log_mark(const char *device, int generation)
{
    std::string mark = "gen-" + std::to_string(generation);
    const char *argv[] = {"dmsetup", "message", device, "0", "mark", mark.c_str(), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "dmsetup", nullptr, nullptr, const_cast<char **>(argv), environ) != 0)
        return false;
    int status;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

ino_t inode_of(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 ? st.st_ino : 0;
}

int fail(const std::string &what)
{
    std::fprintf(stderr, "crash_workload: %s\n", what.c_str());
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5 || (std::strcmp(argv[1], "replace") != 0 && std::strcmp(argv[1], "in-place") != 0))
        return fail("usage: crash_workload replace|in-place FILE COUNT DM_NAME");
    const bool in_place = std::strcmp(argv[1], "in-place") == 0;
    const char *file = argv[2];
    const int count = std::atoi(argv[3]);
    const char *device = argv[4];

    if (write_conf(file, generation_list(0).list.data()) != 0)
        return fail(std::string("generation 0: ") + std::strerror(errno));
    if (in_place && link(file, (std::string(file) + ".link").c_str()) != 0)
        return fail(std::string("link: ") + std::strerror(errno));
    // Generation 0 is where the replay's checks begin: all of it on the disk.
    sync();
    if (!log_mark(device, 0))
        return fail("dmsetup message ... mark gen-0 failed");

    for (int generation = 1; generation <= count; ++generation) {
        const ino_t before = inode_of(file);
        if (write_conf(file, generation_list(generation).list.data()) != 0)
            return fail("generation " + std::to_string(generation) + ": " + std::strerror(errno));
        if ((inode_of(file) == before) != in_place)
            return fail("generation " + std::to_string(generation) + " was " +
                        (in_place ? "replaced, not written in place" : "written in place"));
        if (!log_mark(device, generation))
            return fail("dmsetup message ... mark gen-" + std::to_string(generation) + " failed");
    }
    return 0;
}
