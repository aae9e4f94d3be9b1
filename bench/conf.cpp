// The reader and the writer, each timed in pairs (bench/pairs.h): read_conf
// of a million lines in one group against inih with a handler that keeps
// every pair, against the limit of line-buffered reading (an fgets() loop
// that only counts lines) and against the same code on the portable scan,
// loaded from a module of its own; the SSE2 scan against the portable one
// on long lines; quoted lines against plain ones; and write_conf against a
// plain durable replacement written here.
//
// glibc gives the top of the heap back to the system when a large list is
// freed (it trims above 128 KiB), so each read of a million lines faults
// its tens of megabytes in again, and in a virtual machine that takes most
// of both readers' time. The first pair runs so; every later one on a heap
// kept warm (no trimming, no blocks of their own for large requests), which
// times the readers and their allocations.
#include "pairs.h"

#include <quillet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

#if QUILLET_BENCH_INIH
#include <ini.h>
#endif

namespace {

// Generated files live in one temporary directory, made on first use and
// removed at exit.
class Files {
public:
    ~Files()
    {
        for (auto &[name, path] : paths_)
            std::remove(path.c_str());
        if (!dir_.empty())
            rmdir(dir_.c_str());
    }

    const std::string &dir() const { return dir_; }

    const std::string &get(const std::string &name, void (*write)(std::FILE *, long), long n)
    {
        std::string key = name + std::to_string(n);
        auto it = paths_.find(key);
        if (it != paths_.end())
            return it->second;
        if (dir_.empty())
            dir_ = bench::scratch_dir();
        std::string path = dir_ + "/" + key + ".conf";
        // Written line by line: a whole file's text built in memory first
        // would leave the allocator tuned to blocks of that size, which no
        // caller of a reader has.
        std::FILE *f = std::fopen(path.c_str(), "w");
        write(f, n);
        std::fclose(f);
        return paths_[key] = path;
    }

private:
    std::string dir_;
    std::map<std::string, std::string> paths_;
};

Files files;

// About 36 bytes a line; one line in 20 a comment, one in 25 empty, one in 4
// with a quoted value.
void typical_lines(std::FILE *f, long n)
{
    for (long i = 0; i < n; ++i) {
        if (i % 20 == 7)
            std::fprintf(f, "# comment number %09ld here\n", i);
        else if (i % 25 == 3)
            std::fprintf(f, "\n");
        else if (i % 4 == 1)
            std::fprintf(f, "setting_%07ld = \"value %07ld\"\n", i, i);
        else
            std::fprintf(f, "setting_%07ld = value_%07ld_x\n", i, i);
    }
}

// 1,000-byte lines: a key, a value and 512 quotes, or the same length of
// plain text.
void quoted_lines(std::FILE *f, long n)
{
    std::string line = "key = " + std::string(481, 'v') + std::string(512, '"') + "\n";
    for (long i = 0; i < n; ++i)
        std::fputs(line.c_str(), f);
}

void plain_lines(std::FILE *f, long n)
{
    std::string line = "key = " + std::string(993, 'v') + "\n";
    for (long i = 0; i < n; ++i)
        std::fputs(line.c_str(), f);
}

// A reader: read_conf() and free_conf(), from this program's library or
// from the module built on the portable scan.
struct reader {
    conf_entry *(*read)(const char *, const char *);
    void (*free)(conf_entry *);
};

const reader library_reader{read_conf, free_conf};

// The module's own read_conf() and free_conf(): the module is linked with
// -Bsymbolic, so its calls stay inside it.
reader portable_reader()
{
    void *module = dlopen(QUILLET_BENCH_PORTABLE_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        std::fprintf(stderr, "bench_conf: %s\n", dlerror());
        std::abort();
    }
    return {reinterpret_cast<conf_entry *(*)(const char *, const char *)>(dlsym(module, "read_conf")),
            reinterpret_cast<void (*)(conf_entry *)>(dlsym(module, "free_conf"))};
}

// One read of path into a list that is freed again.
bench::contender reading(const reader &r, std::string path)
{
    return [r, path] {
        return bench::seconds_of([&] {
            conf_entry *list = r.read(nullptr, path.c_str());
            benchmark::DoNotOptimize(list);
            r.free(list);
        });
    };
}

bench::contender counting_lines(std::string path)
{
    return [path] {
        return bench::seconds_of([&] {
            std::FILE *f = std::fopen(path.c_str(), "r");
            char buf[1024];
            long lines = 0;
            while (std::fgets(buf, sizeof buf, f))
                ++lines;
            std::fclose(f);
            benchmark::DoNotOptimize(lines);
        });
    };
}

#if QUILLET_BENCH_INIH
struct Pairs {
    char **texts = nullptr;
    std::size_t count = 0, capacity = 0;
};

int keep_pair(void *user, const char *, const char *name, const char *value)
{
    auto *p = static_cast<Pairs *>(user);
    if (p->count + 2 > p->capacity) {
        p->capacity = p->capacity ? p->capacity * 2 : 16;
        p->texts = static_cast<char **>(std::realloc(p->texts, p->capacity * sizeof(char *)));
    }
    p->texts[p->count++] = strdup(name);
    p->texts[p->count++] = strdup(value);
    return 1;
}

bench::contender reading_with_inih(std::string path)
{
    return [path] {
        return bench::seconds_of([&] {
            Pairs pairs;
            ini_parse(path.c_str(), keep_pair, &pairs);
            for (std::size_t i = 0; i < pairs.count; ++i)
                std::free(pairs.texts[i]);
            std::free(pairs.texts);
        });
    };
}
#endif

// The list that both writers write: 1,000 entries of about 36 bytes.
conf_entry *list_to_write()
{
    static conf_entry *list = [] {
        conf_entry *l = nullptr;
        char key[32], value[32];
        for (int i = 0; i < 1000; ++i) {
            std::snprintf(key, sizeof key, "setting_%07d", i);
            std::snprintf(value, sizeof value, "value_%07d_x", i);
            set_conf(&l, key, value);
        }
        return l;
    }();
    return list;
}

bool write_all(int fd, const std::string &text)
{
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The plain durable replacement of path by the list's lines: a new file
// beside it, written, flushed to the disk and renamed over it, and the
// directory flushed so that the rename lasts.
bool replace_durably(const std::string &dir, const std::string &path, const conf_entry *list)
{
    std::string text;
    for (const conf_entry *e = list; e->key; ++e) {
        text += e->key;
        text += " = ";
        text += e->value;
        text += '\n';
    }
    std::string temporary = path + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0)
        return false;
    const bool written = write_all(fd, text) && fsync(fd) == 0;
    if (close(fd) != 0 || !written || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    const int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = dir_fd >= 0 && fsync(dir_fd) == 0;
    if (dir_fd >= 0)
        close(dir_fd);
    return synced;
}

void empty_lines(std::FILE *, long) {}

// c, called on a heap kept warm from then on.
bench::contender on_warm_heap(bench::contender c)
{
    return [c] {
        static const bool kept = [] {
            return mallopt(M_TRIM_THRESHOLD, 1 << 30) == 1 && mallopt(M_MMAP_THRESHOLD, 1 << 30) == 1;
        }();
        return kept ? c() : -1;
    };
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const std::string typical = files.get("typical", typical_lines, 1000000);
    const std::string quoted = files.get("quoted", quoted_lines, 10000);
    const std::string plain = files.get("plain", plain_lines, 10000);
    const reader portable = portable_reader();

#if QUILLET_BENCH_INIH
    bench::register_pair("read_conf-inih-trimmed/1000000", {.rounds = 9},
                         reading(library_reader, typical), reading_with_inih(typical));
#endif
    // name, plan, ours, peer: each on the warm heap.
    const struct {
        const char *name;
        bench::pair_plan plan;
        bench::contender ours, peer;
    } pairs[] = {
        {"quoted-plain/10000", {.rounds = 40, .batch = 4}, reading(library_reader, quoted),
         reading(library_reader, plain)},
        {"sse2-portable/10000", {.rounds = 40, .batch = 3}, reading(library_reader, plain),
         reading(portable, plain)},
    };
    for (const auto &p : pairs)
        bench::register_pair(p.name, p.plan, on_warm_heap(p.ours), on_warm_heap(p.peer));
    // A million lines by read_conf beside the fgets loop, the portable scan
    // and inih, in the same rounds: one time of read_conf for all three.
    std::vector<bench::peer> peers = {{on_warm_heap(counting_lines(typical))},
                                      {on_warm_heap(reading(portable, typical))}};
#if QUILLET_BENCH_INIH
    peers.push_back({on_warm_heap(reading_with_inih(typical))});
#endif
    bench::register_group("reader/1000000", {.rounds = 15, .budget = 20},
                          on_warm_heap(reading(library_reader, typical)), std::move(peers));

    const std::string target = files.get("written", empty_lines, 0);
    const std::string dir = files.dir();
    bench::register_pair(
        "write_conf-durable/1000", {.rounds = 25, .batch = 4},
        [target] {
            int result = -1;
            const double s = bench::seconds_of([&] { result = write_conf(target.c_str(), list_to_write()); });
            return result == 0 ? s : -1;
        },
        [target, dir] {
            bool ok = true;
            const double s = bench::seconds_of([&] { ok = replace_durably(dir, target, list_to_write()); });
            return ok ? s : -1;
        });

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    free_conf(list_to_write());
    return 0;
}
