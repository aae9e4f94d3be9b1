#!/bin/sh
# The ABI guard. Compares the shared object with the committed baseline (an
# abidw dump) and fails on every change that breaks callers: a function
# removed, a parameter or result type changed, a record's layout changed
# (members moved, added or retyped), the SONAME changed. Functions added break
# no caller: they are listed, and the baseline is then regenerated so that
# they are guarded too.
#
# usage: abi_compare.sh LIBRARY BASELINE            compare
#        abi_compare.sh --update LIBRARY BASELINE   write BASELINE from LIBRARY
#
# LIBRARY must carry debug information (CMake's default RelWithDebInfo, or
# Debug): without it abidiff sees the symbol names alone and passes any change
# of types. Exit status: 0 compatible, 1 a change that breaks callers, 2 the
# comparison could not be made, 77 a tool it needs is missing (which CTest
# reports as a skipped test).
set -eu

usage() {
    echo "usage: $0 [--update] LIBRARY BASELINE" >&2
    exit 2
}

update=0
if [ "${1:-}" = --update ]; then
    update=1
    shift
fi
[ $# -eq 2 ] || usage
lib=$1
baseline=$2

for tool in abidw:abigail-tools abidiff:abigail-tools readelf:binutils; do
    command -v "${tool%%:*}" >/dev/null 2>&1 ||
        { echo "skipped: abi_compare.sh: needs ${tool%%:*} (Debian package ${tool#*:})"; exit 77; }
done
[ -f "$lib" ] || { echo "$lib: no such library" >&2; exit 2; }
if ! readelf -S "$lib" | grep -q '\.debug_info'; then
    echo "$lib has no debug information: build it with -g (RelWithDebInfo or Debug)" >&2
    exit 2
fi

# Only what the exported functions reach, without paths or source lines, so
# that the dump changes only when the interface does. No --headers-dir: with
# it, abidiff filters out layout changes of the records in the header.
dump() {
    abidw --exported-interfaces-only --no-corpus-path --no-comp-dir-path \
          --no-show-locs --type-id-style hash --out-file "$2" "$1"
}

if [ $update -eq 1 ]; then
    dump "$lib" "$baseline"
    echo "wrote $baseline from $lib"
    exit 0
fi
[ -f "$baseline" ] || { echo "$baseline: no baseline; write one with --update" >&2; exit 2; }

# abidiff's status is a bit set: 1 error, 2 usage error, 4 an ABI change,
# 8 an incompatible one. Additions alone are ignored here.
status=0
report=$(abidiff --no-added-syms "$baseline" "$lib" 2>&1) || status=$?
if [ $((status & 3)) -ne 0 ]; then
    echo "abidiff could not compare $lib with $baseline:"
    printf '%s\n' "$report"
    exit 2
fi
if [ $status -ne 0 ]; then
    echo "$lib breaks callers built against $baseline:"
    printf '%s\n' "$report"
    echo "If the break is meant, raise the SONAME's number (SOVERSION) and regenerate:"
    echo "  sh $0 --update $lib $baseline"
    exit 1
fi

status=0
report=$(abidiff "$baseline" "$lib" 2>&1) || status=$?
if [ $status -ne 0 ]; then
    echo "$lib adds to the interface of $baseline (no caller breaks):"
    printf '%s\n' "$report"
    echo "Regenerate the baseline to guard the additions:"
    echo "  sh $0 --update $lib $baseline"
fi
echo "ABI of $lib compatible with $baseline"
