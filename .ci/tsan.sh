#!/usr/bin/env bash
# CI's ThreadSanitizer stage: builds the library and the threaded tests with
# g++ and -fsanitize=thread (QUILLET_SANITIZE_THREAD) and runs the launch,
# pipe, conf, monitor and waiter tests, the launch stress test at a small scale
# among them, with zero reports allowed.
#
# g++, not clang++: clang 14's ThreadSanitizer aborts on the first launch,
# whose child is made by clone() with CLONE_VM | CLONE_VFORK ("CHECK failed:
# tsan_rtl.cpp"); g++ 12's runs it. Reports go to files (log_path), since
# some tests run the library in a child that has closed its standard error,
# where a report would be lost and the test would only see exit status 66;
# any file there fails the stage. die_after_fork=0: those children start
# threads, which ThreadSanitizer refuses by default after a fork in a
# process that it counts as having threads.
# usage: bash .ci/tsan.sh [BUILD_DIR]   (default build-tsan)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-tsan}
jobs=$(nproc)

programs=(script_tests stderr_race_tests script_stress_tests conf_tests monitor_tests waiter_tests
          cpp_conf_update_tests cpp_launch_tests cpp_conf_tests cpp_monitor_tests)
# SUITE.CASE|REASON: a GoogleTest case left out.
left_out_cases=(
    "LaunchWait.IsRetriedAfterASignal|the child's reset of the caught signals goes through ThreadSanitizer's sigaction() on the caller's memory (CLONE_VM) and clears the caller's handler in the runtime's own table, so the test's SIGUSR1 handler never runs after the first launch"
)

cmake -S . -B "$build" -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLET_TESTS=ON -DQUILLET_WERROR=ON \
      -DQUILLET_SANITIZE_THREAD=ON -DQUILLET_MANPAGES=OFF -DQUILLET_EXAMPLES=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target "${programs[@]}"

reports=$(mktemp -d "${TMPDIR:-/tmp}/quillet-tsan.XXXXXX")
trap 'rm -rf "$reports"' EXIT
filter=-
for entry in "${left_out_cases[@]}"; do
    filter="$filter${entry%%|*}:"
done
regex="^($(IFS='|'; echo "${programs[*]}"))\$"

status=0
TSAN_OPTIONS="die_after_fork=0 log_path=$reports/report" GTEST_FILTER="${filter%:}" \
QUILLET_STRESS_LAUNCHES=2000 QUILLET_STRESS_THREADS=4 \
    ctest --test-dir "$build" -R "$regex" -j "$jobs" --output-on-failure || status=1
if compgen -G "$reports/report*" >/dev/null; then
    echo "ThreadSanitizer reported:"
    cat "$reports"/report*
    status=1
fi
echo "Left out under ThreadSanitizer:"
for entry in "${left_out_cases[@]}"; do
    echo "  ${entry%%|*}: ${entry#*|}"
done
exit $status
