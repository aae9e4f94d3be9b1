// Sets of n empty files for the benchmarks that watch or stat files: each
// set made on first use, in one temporary directory, removed with it at
// exit.
#ifndef QUILLET_BENCH_EMPTY_FILES_H
#define QUILLET_BENCH_EMPTY_FILES_H

#include "pairs.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace bench {

class empty_files {
public:
    // Each file is named PREFIX-N-I.txt.
    explicit empty_files(const char *prefix) : prefix_(prefix) {}
    empty_files(const empty_files &) = delete;
    empty_files &operator=(const empty_files &) = delete;
    ~empty_files()
    {
        for (auto &[n, paths] : sets_)
            for (const std::string &p : paths)
                unlink(p.c_str());
        if (!dir_.empty())
            rmdir(dir_.c_str());
    }

    const std::vector<std::string> &get(long n)
    {
        std::vector<std::string> &paths = sets_[n];
        if (!paths.empty() || n == 0)
            return paths;
        if (dir_.empty())
            dir_ = scratch_dir();
        char name[96];
        for (long i = 0; i < n; ++i) {
            std::snprintf(name, sizeof name, "/%s-%ld-%06ld.txt", prefix_, n, i);
            paths.push_back(dir_ + name);
            const int fd = open(paths.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0)
                std::abort();
            close(fd);
        }
        return paths;
    }

private:
    const char *prefix_;
    std::string dir_;
    std::map<long, std::vector<std::string>> sets_;
};

} // namespace bench

#endif
