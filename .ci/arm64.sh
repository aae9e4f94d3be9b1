#!/usr/bin/env bash
# CI's arm64 stage: cross-builds the library, the command and the tests with
# Debian's aarch64 cross compiler (.ci/aarch64-linux-gnu.cmake) and runs the
# tests under qemu-user. CTest starts each test program through qemu; the
# programs that the tests launch in turn (helpers, the command, consumers)
# are arm64 binaries too, which the kernel hands to qemu through binfmt_misc.
# The tests that cannot run under the emulator are listed below with their
# reason, left out, and named in the summary, as is each test that CTest
# reports skipped; a failure fails the stage.
# usage: bash .ci/arm64.sh [BUILD_DIR]   (default build-arm64)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-arm64}
jobs=$(nproc)

# NAME|REASON: a CTest test left out.
command_start="the test starts the command with fexecve() of a close-on-exec descriptor, which binfmt_misc refuses (ENOENT) for a binary that needs an interpreter such as qemu"
left_out_tests=(
    "abi_baseline|the committed ABI baseline is the x86-64 build's; type sizes differ on arm64"
    "abi_baseline_extra|the committed ABI baseline of libQuilletExtra.so.0 is the x86-64 build's; type sizes differ on arm64"
    "launch_core_tests|qemu-user runs clone() with CLONE_VM | CLONE_VFORK as a fork, so the child's report of a failed start never reaches the caller's memory (the kernel stage's arm64 guest runs it)"
    "command_usage_test|$command_start"
    "command_conf_test|$command_start"
    "command_script_test|$command_start"
    "command_watch_test|$command_start"
)
# SUITE.CASE|REASON: a GoogleTest case left out.
left_out_cases=(
    "LaunchWait.IsRetriedAfterASignal|under qemu-user /proc/PID/task/TID/syscall shows the host's system call, so the test cannot see its thread waiting in wait4"
    "Fallbacks.UnnamedFileIsLinkedThroughProcWhereItsDescriptorCannotBe|qemu-user refuses a seccomp filter (PR_SET_SECCOMP), through which the test makes the kernel answer as an older one (the kernel stage's arm64 guest runs these cases)"
    "Fallbacks.NamedFileWhereTheFileSystemHasNoUnnamedOnes|qemu-user refuses a seccomp filter (PR_SET_SECCOMP)"
    "Fallbacks.PartsLeftByKilledWritersGoWithTheNextWrite|qemu-user refuses a seccomp filter (PR_SET_SECCOMP)"
    "CppMonitor.WaitWakesOnAnInotifyEventOfTheChange|under qemu-user /proc/PID/task/TID/syscall shows the host's system call, so the test cannot see its thread waiting in ppoll"
    "CppMonitor.WaitReturnsAtTheLimitWithNothingChanged|under qemu-user /proc/PID/task/TID/syscall shows the host's system call"
    "CppMonitor.WaitPollsWhereInotifyCannotBeHad|qemu-user refuses a seccomp filter (PR_SET_SECCOMP)"
    "CppMonitor.StopEndsTheWait|under qemu-user /proc/PID/task/TID/syscall shows the host's system call, so the test cannot see its thread waiting before it stops the wait"
    "WriteConf/Faults.*|qemu-user refuses a seccomp filter (PR_SET_SECCOMP), through which the test makes the kernel fail a call (the kernel stage's arm64 guest runs these cases)"
    "Faults.InPlaceWithoutReservationLeavesTheOldTextWhereTheGrowthDoesNotFit|qemu-user refuses a seccomp filter (PR_SET_SECCOMP)"
    "Hangs.ALockOnTheNewFileHoldsNoWrite|qemu-user refuses a seccomp filter (PR_SET_SECCOMP)"
)

# binfmt_misc: mounted where the machine lets us, and qemu's aarch64 entry
# (from qemu-user-static, registered by binfmt-support) enabled.
binfmt=/proc/sys/fs/binfmt_misc
if [[ ! -e $binfmt/register ]]; then
    mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null || true
fi
if [[ -e $binfmt/register && ! -e $binfmt/qemu-aarch64 ]]; then
    update-binfmts --import qemu-aarch64 >/dev/null 2>&1 || true
fi
if ! grep -qx enabled "$binfmt/qemu-aarch64" 2>/dev/null; then
    update-binfmts --enable qemu-aarch64 >/dev/null 2>&1 || true
fi
if ! grep -qx enabled "$binfmt/qemu-aarch64" 2>/dev/null; then
    echo "arm64 stage failed: the kernel cannot hand arm64 programs to qemu (binfmt_misc" >&2
    echo "is not mounted or has no qemu-aarch64 entry), and the launch tests start them" >&2
    exit 1
fi

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=.ci/aarch64-linux-gnu.cmake \
      -DQUILLET_TESTS=ON -DQUILLET_WERROR=ON -DQUILLET_MANPAGES=OFF >/dev/null
cmake --build "$build" -j "$jobs"
readelf -h "$build/libQuillet.so.0.0.0" | grep -q 'Machine:.*AArch64' ||
    { echo "arm64 stage failed: $build/libQuillet.so.0.0.0 is no arm64 object" >&2; exit 1; }

exclude=
for t in "${left_out_tests[@]}"; do exclude+="${exclude:+|}^${t%%|*}\$"; done
filter=
for c in "${left_out_cases[@]}"; do filter+="${filter:+:}${c%%|*}"; done

log=$(mktemp "${TMPDIR:-/tmp}/quillet-arm64.XXXXXX")
trap 'rm -f "$log"' EXIT
status=0
GTEST_FILTER="-$filter" ctest --test-dir "$build" --output-on-failure -j "$jobs" \
    -E "$exclude" 2>&1 | tee "$log" || status=$?

# The command's own tests cannot start it here (see above): the tour runs
# it by its path instead, every subcommand on the sample configuration.
tour=passed
sh examples/tour.sh "$build" >"$log.tour" 2>&1 || { cat "$log.tour"; tour=FAILED; status=1; }
rm -f "$log.tour"

echo
echo "arm64 summary (qemu-user, $(qemu-aarch64-static --version | head -n 1)):"
grep -E '^[0-9]+% tests passed' "$log" | sed 's/^/  /'
echo "  the tour of the command (examples/tour.sh): $tour"
echo "  left out here, with the reason:"
for t in "${left_out_tests[@]}" "${left_out_cases[@]}"; do
    echo "    ${t%%|*}: ${t#*|}"
done
skipped=$(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$log")
if [[ -n $skipped ]]; then
    echo "  skipped by ctest, with the reason:"
    for name in $skipped; do
        echo "    $name"
        ctest --test-dir "$build" -R "^$name\$" -V 2>&1 | sed -n 's/^[0-9]*: \(skipped: \)/      \1/p' || true
    done
fi
exit "$status"
