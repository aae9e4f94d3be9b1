#!/bin/sh
# tools/install-test-deps.sh against an apt-get whose lock another holds: it
# waits and tries again while the lock is held, up to its wait, and fails at
# once on any other error. apt-get, dpkg, dpkg-query, id and sleep are
# stand-ins on PATH: nothing is installed.
# usage: install_deps_lock_test.sh TOP_OF_THE_TREE
set -u
top=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cat >"$work/bin/apt-get" <<'FAKE'
#!/bin/sh
echo "$*" >>"$FAKE_LOG"
case " $* " in
*" update "*) ;;
*) exit 0 ;;
esac
n=$(($(cat "$FAKE_COUNT" 2>/dev/null || echo 0) + 1))
echo "$n" >"$FAKE_COUNT"
if [ "$FAKE_MODE" = other ]; then
    echo "E: The repository is not signed." >&2
    exit 100
fi
if [ "$FAKE_MODE" = held ] || [ "$n" -le "$FAKE_HELD_FOR" ]; then
    echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 1 (apt-get)" >&2
    exit 100
fi
FAKE
printf '#!/bin/sh\nexit 1\n' >"$work/bin/dpkg-query"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/dpkg"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/sleep"
printf '#!/bin/sh\necho 0\n' >"$work/bin/id"
chmod +x "$work/bin/"*

failures=0
# case MODE HELD_FOR WAIT EXPECTED_STATUS EXPECTED_UPDATES
case_of() {
    rm -f "$work/log" "$work/count"
    FAKE_LOG=$work/log FAKE_COUNT=$work/count FAKE_MODE=$1 FAKE_HELD_FOR=$2 \
        QUILLET_APT_LOCK_WAIT=$3 PATH="$work/bin:$PATH" \
        sh "$top/tools/install-test-deps.sh" >"$work/out" 2>&1
    status=$?
    updates=$(cat "$work/count" 2>/dev/null || echo 0)
    if { [ "$4" = 0 ] && [ "$status" -ne 0 ]; } || { [ "$4" != 0 ] && [ "$status" -eq 0 ]; } ||
        [ "$updates" -ne "$5" ]; then
        echo "FAIL: $1, held for $2 tries, wait $3 s: status $status, $updates updates (expected status $4, $5 updates)"
        cat "$work/out"
        failures=$((failures + 1))
    fi
}
case_of free 0 600 0 1
# The install waits for dpkg's lock through apt-get's own timeout.
grep -q -- "-o DPkg::Lock::Timeout=600 install" "$work/log" ||
    { echo "FAIL: apt-get install was not given its lock timeout:"; cat "$work/log"; failures=$((failures + 1)); }
case_of free 2 600 0 3   # held twice, then free: the third update runs
case_of held 0 10 1 3    # held for good: tried at 0, 5 and 10 s, then given up
case_of other 0 600 1 1  # not a lock: no retry

[ "$failures" -eq 0 ] || exit 1
echo "install-test-deps waits for apt's locks: 4 cases"
