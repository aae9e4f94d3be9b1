// Tables built from ranges by quillet.hpp: conf::from() of n entries against
// what a list that keeps the first of equal keys, as conf::from() keeps it,
// costs when written by hand (an array of copies and a hash set of the keys
// taken, by open addressing), and file_monitor::watching() of n paths against stat() and an
// append of each into a doubling array. For reference, conf::from() against
// a doubling array of copies that keeps every key, which no list of first
// keys can match, and the same tables built by one C call per entry
// (set_conf(), monitor_file()), which search every earlier entry and so
// grow with n squared, at 10,000 entries. Every row is a pair timed
// in interleaved rounds (bench/pairs.h); each contender builds its table
// timed and releases it untimed.
#include "empty_files.h"
#include "pairs.h"

#include <quillet.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <malloc.h>
#include <map>
#include <string_view>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

using entries = std::vector<std::pair<std::string, std::string>>;

// n entries of distinct keys, as a settings file of that size would hold.
const entries &entries_of(long n)
{
    static std::map<long, entries> made;
    entries &e = made[n];
    if (e.empty()) {
        for (long i = 0; i < n; ++i)
            e.emplace_back("setting." + std::to_string(i), "/srv/tools/value-" + std::to_string(i * 7));
    }
    return e;
}

bench::empty_files files("table");

char *copy_of(const std::string &s)
{
    char *c = static_cast<char *>(std::malloc(s.size() + 1));
    if (!c)
        std::abort();
    std::memcpy(c, s.c_str(), s.size() + 1);
    return c;
}

// A list of copies in an array that doubles, ended by the terminator: what
// free_conf() releases.
conf_entry *doubling_list(const entries &e)
{
    std::size_t slots = 16, used = 0;
    auto *list = static_cast<conf_entry *>(std::malloc(slots * sizeof(conf_entry)));
    if (!list)
        std::abort();
    for (const auto &[k, v] : e) {
        if (used + 1 >= slots) {
            slots *= 2;
            void *grown = std::realloc(list, slots * sizeof(conf_entry));
            if (!grown)
                std::abort();
            list = static_cast<conf_entry *>(grown);
        }
        list[used++] = {copy_of(k), copy_of(v)};
    }
    list[used] = {nullptr, nullptr};
    return list;
}

// A list of copies of the first entry of each key, in an array sized to
// the entries, with a hash set of the keys taken (open addressing, the
// slots holding the entries' places in the list): what conf::from() builds.
conf_entry *first_keys_list(const entries &e)
{
    auto *list = static_cast<conf_entry *>(std::malloc((e.size() + 1) * sizeof(conf_entry)));
    if (!list)
        std::abort();
    constexpr std::uint32_t empty = UINT32_MAX;
    std::size_t mask = 15;
    while (mask < 2 * e.size())
        mask = mask * 2 + 1;
    std::vector<std::uint32_t> slots(mask + 1, empty);
    const std::hash<std::string_view> hash;
    std::uint32_t used = 0;
    for (const auto &[k, v] : e) {
        std::size_t at = hash(k) & mask;
        while (slots[at] != empty && k != list[slots[at]].key)
            at = (at + 1) & mask;
        if (slots[at] != empty)
            continue;
        slots[at] = used;
        list[used++] = {copy_of(k), copy_of(v)};
    }
    list[used] = {nullptr, nullptr};
    return list;
}

bench::contender conf_from_once(long n)
{
    return [n] {
        const entries &e = entries_of(n);
        quillet::result<quillet::conf, quillet::item_error> built = quillet::conf();
        const double s = bench::seconds_of([&] { built = quillet::conf::from(e); });
        return built && built->size() == static_cast<std::size_t>(n) ? s : -1;
    };
}

bench::contender doubling_list_once(long n)
{
    return [n] {
        const entries &e = entries_of(n);
        conf_entry *list = nullptr;
        const double s = bench::seconds_of([&] { list = doubling_list(e); });
        free_conf(list);
        return s;
    };
}

bench::contender first_keys_list_once(long n)
{
    return [n] {
        const entries &e = entries_of(n);
        conf_entry *list = nullptr;
        const double s = bench::seconds_of([&] { list = first_keys_list(e); });
        free_conf(list);
        return s;
    };
}

bench::contender set_conf_each_once(long n)
{
    return [n] {
        const entries &e = entries_of(n);
        conf_entry *list = nullptr;
        const double s = bench::seconds_of([&] {
            for (const auto &[k, v] : e)
                set_conf(&list, k.c_str(), v.c_str());
        });
        free_conf(list);
        return s;
    };
}

// One watched file as the peer keeps it: a copy of its path and its status.
struct watched {
    char *path;
    struct stat status;
};

bench::contender stat_and_append_once(long n)
{
    return [n] {
        const std::vector<std::string> &paths = files.get(n);
        std::vector<watched> table;
        const double s = bench::seconds_of([&] {
            for (const std::string &p : paths) {
                watched w{copy_of(p), {}};
                if (stat(p.c_str(), &w.status) != 0)
                    std::abort();
                table.push_back(w);
            }
        });
        for (watched &w : table)
            std::free(w.path);
        return s;
    };
}

bench::contender watching_once(long n)
{
    return [n] {
        const std::vector<std::string> &paths = files.get(n);
        quillet::result<quillet::file_monitor, quillet::item_error> built = quillet::file_monitor();
        const double s = bench::seconds_of([&] { built = quillet::file_monitor::watching(paths); });
        return built && built->size() == static_cast<std::size_t>(n) ? s : -1;
    };
}

bench::contender monitor_file_each_once(long n)
{
    return [n] {
        const std::vector<std::string> &paths = files.get(n);
        monitor *m = init_monitor(0);
        if (!m)
            std::abort();
        bool ok = true;
        const double s = bench::seconds_of([&] {
            for (const std::string &p : paths)
                ok = monitor_file(m, p.c_str()) == 0 && ok;
        });
        destroy_monitor(m);
        return ok ? s : -1;
    };
}

} // namespace

int main(int argc, char **argv)
{
    // Fixed thresholds: glibc moves its mapping threshold up after each
    // large block freed, so that whether a contender's tables came from
    // fresh pages or from the heap would depend on what ran before it, run
    // by run. From the heap for all, each round as warm as the last.
    ::mallopt(M_MMAP_THRESHOLD, 64 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    bench::register_group("conf_from/100000", {.rounds = 15}, conf_from_once(100000),
                          {{first_keys_list_once(100000)}, {doubling_list_once(100000)}});
    bench::register_pair("watching-stat_append/100000", {.rounds = 9}, watching_once(100000),
                         stat_and_append_once(100000));
    // Quadratic: few rounds, and the budget ends them early.
    bench::register_pair("set_conf_each-doubling_array/10000", {.rounds = 3, .budget = 5, .min_rounds = 1},
                         set_conf_each_once(10000), doubling_list_once(10000));
    bench::register_pair("monitor_file_each-stat_append/10000", {.rounds = 3, .budget = 5, .min_rounds = 1},
                         monitor_file_each_once(10000), stat_and_append_once(10000));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
