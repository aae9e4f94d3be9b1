// read_conf against the limits of line-buffered reading (an fgets() loop that
// only counts lines) and against inih with a handler that keeps every pair.
#include <quillet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>

#include <benchmark/benchmark.h>

#if QUILLET_BENCH_INIH
#include <ini.h>
#endif

// bench_conf_portable builds this file on the pieces' portable scan. Its
// benchmarks are the same, in the same order, so that each runs on a heap as
// the ones before it left it; their names tell the scan.
#if QUILLET_BENCH_PORTABLE_SCAN
#define SCAN_NAME(name) name "_portable_scan"
#else
#define SCAN_NAME(name) name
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

    const std::string &get(const std::string &name, void (*write)(std::FILE *, long), long n)
    {
        std::string key = name + std::to_string(n);
        auto it = paths_.find(key);
        if (it != paths_.end())
            return it->second;
        if (dir_.empty()) {
            char templ[] = "/tmp/quillet-bench-XXXXXX";
            if (!mkdtemp(templ))
                std::abort();
            dir_ = templ;
        }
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

void read_with_quillet(benchmark::State &state, const std::string &path)
{
    for (auto _ : state) {
        conf_entry *list = read_conf(nullptr, path.c_str());
        if (!list)
            state.SkipWithError("read_conf failed");
        benchmark::DoNotOptimize(list);
        free_conf(list);
    }
}

void BM_read_conf(benchmark::State &state)
{
    read_with_quillet(state, files.get("typical", typical_lines, state.range(0)));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_fgets_count(benchmark::State &state)
{
    const std::string &path = files.get("typical", typical_lines, state.range(0));
    for (auto _ : state) {
        std::FILE *f = std::fopen(path.c_str(), "r");
        char buf[1024];
        long lines = 0;
        while (std::fgets(buf, sizeof buf, f))
            ++lines;
        std::fclose(f);
        benchmark::DoNotOptimize(lines);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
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

void BM_inih(benchmark::State &state)
{
    const std::string &path = files.get("typical", typical_lines, state.range(0));
    for (auto _ : state) {
        Pairs pairs;
        ini_parse(path.c_str(), keep_pair, &pairs);
        for (std::size_t i = 0; i < pairs.count; ++i)
            std::free(pairs.texts[i]);
        std::free(pairs.texts);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_inih)->Name(SCAN_NAME("BM_inih"))->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
#endif

void BM_read_conf_quoted(benchmark::State &state)
{
    read_with_quillet(state, files.get("quoted", quoted_lines, state.range(0)));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_read_conf_plain(benchmark::State &state)
{
    read_with_quillet(state, files.get("plain", plain_lines, state.range(0)));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

BENCHMARK(BM_read_conf)->Name(SCAN_NAME("BM_read_conf"))->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fgets_count)->Name(SCAN_NAME("BM_fgets_count"))->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_conf_quoted)->Name(SCAN_NAME("BM_read_conf_quoted"))->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_conf_plain)->Name(SCAN_NAME("BM_read_conf_plain"))->Arg(10000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
