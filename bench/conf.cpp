// The reader and the writer, each timed in pairs (bench/pairs.h): read_conf
// of a million lines in one group against inih with a handler that keeps
// every pair, against the limit of line-buffered reading (an fgets() loop
// that only counts lines) and against the same code on the portable scan,
// loaded from a module of its own; the SSE2 scan against the portable one
// on long lines; quoted lines against plain ones; read_conf of 10, 1,000
// and 100,000 lines against the floor that its interface sets (the file
// read, split into lines, two allocations an entry); and write_conf against
// a plain durable replacement written here, in an empty directory and in
// one of 100,000 other files.
//
// glibc gives the top of the heap back to the system when a large list is
// freed (it trims above 128 KiB), so each read of a million lines faults
// its tens of megabytes in again, and in a virtual machine that takes most
// of both readers' time. The first pair runs so; every later one on a heap
// kept warm (no trimming, no blocks of their own for large requests), which
// times the readers and their allocations.
#include "empty_files.h"
#include "pairs.h"

#include <quillet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fcntl.h>
#include <malloc.h>
#include <map>
#include <string>
#include <sys/stat.h>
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

char *copy_of(const char *bytes, std::size_t size)
{
    char *c = static_cast<char *>(std::malloc(size + 1));
    if (!c)
        std::abort();
    std::memcpy(c, bytes, size);
    c[size] = '\0';
    return c;
}

// The least a reader of this interface can do: the whole file read into
// one block, split at line feeds and at the first '=', a copy of each key
// and value (two allocations an entry) appended to a doubling array. No
// cleaning, no long lines, no end of the reading.
conf_entry *floor_list(const char *path)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat status;
    if (fd < 0 || fstat(fd, &status) != 0)
        std::abort();
    const auto size = static_cast<std::size_t>(status.st_size);
    char *text = static_cast<char *>(std::malloc(size + 1));
    if (!text || read(fd, text, size) != static_cast<ssize_t>(size))
        std::abort();
    close(fd);
    std::size_t slots = 16, used = 0;
    auto *list = static_cast<conf_entry *>(std::malloc(slots * sizeof(conf_entry)));
    if (!list)
        std::abort();
    for (const char *line = text, *end = text + size; line < end;) {
        const char *eol = static_cast<const char *>(std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
        if (!eol)
            eol = end;
        const char *eq = static_cast<const char *>(std::memchr(line, '=', static_cast<std::size_t>(eol - line)));
        if (eq && *line != '#') {
            if (used + 1 >= slots) {
                slots *= 2;
                void *grown = std::realloc(list, slots * sizeof(conf_entry));
                if (!grown)
                    std::abort();
                list = static_cast<conf_entry *>(grown);
            }
            list[used++] = {copy_of(line, static_cast<std::size_t>(eq - line)),
                            copy_of(eq + 1, static_cast<std::size_t>(eol - eq - 1))};
        }
        line = eol + 1;
    }
    list[used] = {nullptr, nullptr};
    std::free(text);
    return list;
}

bench::contender reading_at_the_floor(std::string path)
{
    return [path] {
        return bench::seconds_of([&] {
            conf_entry *list = floor_list(path.c_str());
            benchmark::DoNotOptimize(list);
            free_conf(list);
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

// A directory of 100,000 empty files; the first is the one written.
bench::empty_files crowded_dir("crowded");

bench::contender writing(std::string target)
{
    return [target] {
        int result = -1;
        const double s = bench::seconds_of([&] { result = write_conf(target.c_str(), list_to_write()); });
        return result == 0 ? s : -1;
    };
}

bench::contender replacing(std::string target)
{
    return [target, dir = std::filesystem::path(target).parent_path().string()] {
        bool ok = true;
        const double s = bench::seconds_of([&] { ok = replace_durably(dir, target, list_to_write()); });
        return ok ? s : -1;
    };
}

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

    // Files of 10, 1,000 and 100,000 typical lines against the floor.
    for (const long n : {10L, 1000L, 100000L})
        bench::register_pair("read_conf-floor/" + std::to_string(n), {.rounds = 25, .batch = n < 100 ? 2000 : n < 10000 ? 200 : 4},
                             on_warm_heap(reading(library_reader, files.get("typical", typical_lines, n))),
                             on_warm_heap(reading_at_the_floor(files.get("typical", typical_lines, n))));

    const std::string target = files.get("written", empty_lines, 0);
    bench::register_pair("write_conf-durable/1000", {.rounds = 25, .batch = 4}, writing(target),
                         replacing(target));
    // The same in a directory that holds 100,000 other files.
    const std::string crowded_target = crowded_dir.get(100000).front();
    bench::register_pair("write_conf-durable-beside_100000_files/1000", {.rounds = 25, .batch = 4},
                         writing(crowded_target), replacing(crowded_target));

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    free_conf(list_to_write());
    return 0;
}
