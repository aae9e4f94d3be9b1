// A ratio that bench/run holds to a limit is timed as a pair of contenders
// in interleaved rounds: ours, the peer, ours, the peer, ... Each round
// times a batch of calls of each, back to back, and gives one ratio; the
// pair's result is the median of those ratios. A neighbour that loads the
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

// Times ours against peer as plan says, as one iteration of state (which
// must be registered with Iterations(1) and UseManualTime()). Counters:
// ratio, the median of the rounds' ratios of ours to peer; ours_ms and
// peer_ms, the median times of one call; rounds.
inline void time_pairs(benchmark::State &state, const pair_plan &plan, const contender &ours,
                       const contender &peer)
{
    std::vector<double> ratios, ours_calls, peer_calls;
    double total = 0;
    bool failed = false;
    // Sums batch calls of one contender; false when one failed.
    const auto batch_of = [&](const contender &c, double &sum) {
        sum = 0;
        for (int i = 0; i < plan.batch; ++i) {
            const double s = c();
            if (s < 0)
                return false;
            sum += s;
        }
        return true;
    };
    for (auto _ : state) {
        const clock::time_point start = clock::now();
        for (int round = plan.warm_up ? -1 : 0; round < plan.rounds; ++round) {
            double a = 0, b = 0;
            if (!batch_of(ours, a) || !batch_of(peer, b)) {
                failed = true;
                break;
            }
            if (round < 0)
                continue;
            ratios.push_back(a / b);
            ours_calls.push_back(a / plan.batch);
            peer_calls.push_back(b / plan.batch);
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
    state.counters["ratio"] = median(ratios);
    state.counters["ours_ms"] = median(ours_calls) * 1e3;
    state.counters["peer_ms"] = median(peer_calls) * 1e3;
    state.counters["rounds"] = static_cast<double>(ratios.size());
}

// Registers a pair under "pair/NAME", the name report.py looks for.
inline void register_pair(const std::string &name, pair_plan plan, contender ours, contender peer)
{
    benchmark::RegisterBenchmark(("pair/" + name).c_str(),
                                 [plan, ours, peer](benchmark::State &state) {
                                     time_pairs(state, plan, ours, peer);
                                 })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

} // namespace bench

#endif
