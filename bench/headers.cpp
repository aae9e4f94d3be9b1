// What quillet/conf.hpp costs the units that include it: one that includes
// it alone compiled (at -O0, C++20, by the compiler of this build) against
// one that includes <string>, <vector> and <system_error>, what a unit that
// takes texts, lists and errors includes anyway. The pair is timed in
// interleaved rounds (bench/pairs.h), each compile a process started and
// waited for.
#include "pairs.h"
#include "process.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

// A source file of text in dir, removed at exit with what its compile made.
class unit {
public:
    unit(const std::string &dir, const std::string &name, const std::string &text)
        : source_(dir + "/" + name + ".cpp"), object_(dir + "/" + name + ".o")
    {
        std::FILE *f = std::fopen(source_.c_str(), "w");
        if (!f || std::fputs(text.c_str(), f) < 0 || std::fclose(f) != 0)
            std::abort();
    }
    unit(const unit &) = delete;
    unit &operator=(const unit &) = delete;
    ~unit()
    {
        ::unlink(source_.c_str());
        ::unlink(object_.c_str());
    }

    // Compiles the unit as a program of this build would: the seconds it
    // took, or -1 when it failed.
    bench::contender compile() const
    {
        return [this] {
            int status = -1;
            const double s = bench::seconds_of([&] {
                bench::process cxx({QUILLET_BENCH_CXX, "-std=c++20", "-O0", "-I", QUILLET_BENCH_INCLUDE, "-c",
                                    source_, "-o", object_},
                                   false);
                status = cxx.wait();
            });
            return status == 0 ? s : -1;
        };
    }

private:
    std::string source_, object_;
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const std::string dir = bench::scratch_dir();
    {
        const unit conf(dir, "conf", "#include <quillet/conf.hpp>\n");
        const unit baseline(dir, "baseline", "#include <string>\n#include <vector>\n#include <system_error>\n");
        bench::register_pair("compile_conf_hpp-string_vector_system_error", {.rounds = 15, .budget = 40},
                             conf.compile(), baseline.compile());
        benchmark::RunSpecifiedBenchmarks();
    }
    ::rmdir(dir.c_str());
    benchmark::Shutdown();
    return 0;
}
