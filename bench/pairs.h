// A ratio that bench/run holds to a limit is timed as a pair of contenders
// in interleaved rounds: ours, the peer, ours, the peer, ... Each round
// times a batch of calls of each, back to back, and gives one ratio; the
// pair's result is the median of those ratios. A group times ours against
// several peers in the same rounds, so that ours has one median beside all
// of them: the pictures take their points from groups. A neighbour that loads the
// machine for a while slows both halves of the rounds it falls in alike,
// and the median drops the rounds it split.
#ifndef QUILLET_BENCH_PAIRS_H
#define QUILLET_BENCH_PAIRS_H

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace bench {

// A new directory for a benchmark's files, below TMPDIR or /tmp.
inline std::string scratch_dir()
{
    const char *base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/quillet-bench-XXXXXX";
    if (!mkdtemp(templ.data()))
        std::abort();
    return templ;
}

using clock = std::chrono::steady_clock;

inline double seconds_since(clock::time_point start)
{
    return std::chrono::duration<double>(clock::now() - start).count();
}

// The seconds that one call of f took.
template <class F>
double seconds_of(F &&f)
{
    const clock::time_point start = clock::now();
    f();
    return seconds_since(start);
}

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    if (values.size() % 2 != 0)
        return *middle;
    return (*middle + *std::max_element(values.begin(), middle)) / 2;
}

// How a pair is timed: rounds of batch calls of each contender, after one
// round that is not counted (it faults in what both touch) unless warm_up
// is false. A pair whose rounds pass budget seconds stops there, after at
// least min_rounds: a contender that is far slower than its limit allows is
// measured, not waited for.
struct pair_plan {
    int rounds = 20;
    int batch = 1;
    double budget = 10;
    int min_rounds = 3;
    bool warm_up = true;
};

// A contender: does one call and gives the seconds that count, or a
// negative value when the call failed. Most time the whole call with
// seconds_of(); one that must prepare each call untimed times only its
// part.
using contender = std::function<double()>;

// A peer of a group: its contender, its own batch where the plan's would
// take too long (0: the plan's), and, for one far slower than ours, the
// number of counted rounds it takes part in, the first ones, with no
// warm-up (0: every round).
struct peer {
    contender run;
    int batch = 0;
    int rounds = 0;
};

// Times ours against each peer as plan says, as one iteration of state
// (which must be registered with Iterations(1) and UseManualTime()): each
// round times a batch of ours, then one of each peer in turn, so that one
// median of ours serves every ratio of the group. Counters: ours_ms, the
// median time of one call of ours; for the first peer ratio, the median of
// the rounds' ratios of ours to it, and peer_ms, its median time of one
// call; ratio_2 and peer_ms_2 for the second, and so on; rounds.
inline void time_group(benchmark::State &state, const pair_plan &plan, const contender &ours,
                       const std::vector<peer> &peers)
{
    std::vector<double> ours_calls;
    std::vector<std::vector<double>> ratios(peers.size()), peer_calls(peers.size());
    double total = 0;
    bool failed = false;
    // The mean seconds of batch calls of one contender, or a negative value
    // when one failed.
    const auto batch_of = [](const contender &c, int batch) {
        double sum = 0;
        for (int i = 0; i < batch; ++i) {
            const double s = c();
            if (s < 0)
                return -1.0;
            sum += s;
        }
        return sum / batch;
    };
    for (auto _ : state) {
        const clock::time_point start = clock::now();
        for (int round = plan.warm_up ? -1 : 0; round < plan.rounds && !failed; ++round) {
            const double a = batch_of(ours, plan.batch);
            failed = a < 0;
            std::vector<double> b(peers.size(), 0);
            for (std::size_t i = 0; i < peers.size() && !failed; ++i) {
                const peer &p = peers[i];
                if (p.rounds > 0 && (round < 0 || round >= p.rounds))
                    continue;
                b[i] = batch_of(p.run, p.batch > 0 ? p.batch : plan.batch);
                failed = b[i] < 0;
            }
            if (failed || round < 0)
                continue;
            ours_calls.push_back(a);
            for (std::size_t i = 0; i < peers.size(); ++i) {
                if (b[i] == 0)
                    continue;
                ratios[i].push_back(a / b[i]);
                peer_calls[i].push_back(b[i]);
            }
            if (round + 1 >= plan.min_rounds && seconds_since(start) > plan.budget)
                break;
        }
        total = seconds_since(start);
        state.SetIterationTime(total);
    }
    if (failed) {
        state.SkipWithError("a call of a contender failed");
        return;
    }
    state.counters["ours_ms"] = median(ours_calls) * 1e3;
    for (std::size_t i = 0; i < peers.size(); ++i) {
        // Appended, not joined with +: GCC 12 warns wrongly (-Wrestrict) on that.
        std::string suffix;
        if (i > 0) {
            suffix = "_";
            suffix += std::to_string(i + 1);
        }
        state.counters["ratio" + suffix] = median(ratios[i]);
        state.counters["peer_ms" + suffix] = median(peer_calls[i]) * 1e3;
    }
    state.counters["rounds"] = static_cast<double>(ours_calls.size());
}

// Registers a group under "pair/NAME", the name report.py looks for.
inline void register_group(const std::string &name, pair_plan plan, contender ours,
                           std::vector<peer> peers)
{
    benchmark::RegisterBenchmark(("pair/" + name).c_str(),
                                 [plan, ours, peers](benchmark::State &state) {
                                     time_group(state, plan, ours, peers);
                                 })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

// A group of one peer: ours against peer.
inline void register_pair(const std::string &name, pair_plan plan, contender ours, contender peer)
{
    register_group(name, plan, std::move(ours), {{std::move(peer)}});
}

} // namespace bench

#endif
