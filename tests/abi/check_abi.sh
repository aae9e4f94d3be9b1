#!/bin/sh
# Checks the shared object's ABI facts: its SONAME, a NEEDED list of libc.so.6
# alone, glibc 2.33 as the newest symbol version it needs (the README's
# "Runs on" names it), binding at load time with full RELRO, and exactly the
# names of the export list as defined dynamic symbols, each of the version
# node (QUILLET_0 for libQuillet.so.0).
# usage: check_abi.sh LIBRARY EXPORT_LIST [SONAME NODE]
set -eu
lib=$1
list=$2
want_soname=${3:-libQuillet.so.0}
node=${4:-QUILLET_0}
fail=0

soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
if [ "$soname" != "$want_soname" ]; then
    echo "SONAME is '$soname', expected $want_soname"
    fail=1
fi

needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
if [ "$needed" != "libc.so.6 " ]; then
    echo "NEEDED is '$needed', expected libc.so.6 alone"
    fail=1
fi

glibc=$(readelf -V "$lib" | sed -n 's/.*Name: GLIBC_\([0-9.]*\).*/\1/p' | sort -V | tail -n 1)
if [ "$glibc" != 2.33 ]; then
    echo "the newest glibc symbol version needed is '$glibc', expected 2.33 (README: Runs on)"
    fail=1
fi

# Bound at load time with full RELRO: no lazy binder runs on a caller's stack.
if ! readelf -d "$lib" | grep -q '(FLAGS).*BIND_NOW'; then
    echo "not linked with -z now (no BIND_NOW flag)"
    fail=1
fi
if ! readelf -lW "$lib" | grep -q GNU_RELRO; then
    echo "not linked with RELRO (no GNU_RELRO segment)"
    fail=1
fi

# Every export carries the version node, and nothing else does.
unversioned=$(nm -D --defined-only "$lib" | awk -v node="$node" '$2 ~ /^[TWDBRV]$/ && $3 !~ ("@@" node "$") { print $3 }')
if [ -n "$unversioned" ]; then
    echo "exports without the version node $node: $unversioned"
    fail=1
fi

actual=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TWDBRV]$/ { sub(/@.*/, "", $3); print $3 }' | sort)
expected=$(sort "$list")
if [ "$actual" != "$expected" ]; then
    echo "exported names differ from $list (< expected, > actual):"
    printf '%s\n' "$expected" > "${TMPDIR:-/tmp}/quillet-abi-expected.$$"
    printf '%s\n' "$actual" | diff "${TMPDIR:-/tmp}/quillet-abi-expected.$$" - || true
    rm -f "${TMPDIR:-/tmp}/quillet-abi-expected.$$"
    fail=1
fi

[ $fail -eq 0 ] && echo "ABI facts as expected: $soname, NEEDED $needed, glibc $glibc, $(printf '%s\n' "$actual" | wc -l) names"
exit $fail
