#!/bin/sh
# Checks that abi_compare.sh catches what breaks callers, on small libraries
# built here from one C file in several versions: a function removed, a
# parameter retyped, record members reordered or added, the SONAME changed
# must fail; a function added and an unchanged rebuild must pass; a library
# without debug information must be refused. Exit 77 (skipped) when
# abi_compare.sh lacks a tool.
# usage: abi_compare_test.sh [CC]
set -u
cc=${1:-cc}
here=$(dirname "$0")
# No trap: under valgrind, dash's trap leaks.
work=$(mktemp -d "${TMPDIR:-/tmp}/quillet-abi-test.XXXXXX") || exit 2
fail=0

# build NAME SONAME CFLAGS [DEFINE...]: libNAME.so from the one source.
build() {
    name=$1 soname=$2 flags=$3
    shift 3
    defines=
    for d in "$@"; do defines="$defines -D$d"; done
    # shellcheck disable=SC2086
    "$cc" $flags -fPIC -shared -Wl,-soname,"$soname" $defines \
        -o "$work/lib$name.so" "$work/v.c" || { echo "cannot build $name"; rm -rf "$work"; exit 2; }
}

cat >"$work/v.c" <<'C'
typedef struct rec {
#ifdef REORDER
    int count;
    char *name;
#else
    char *name;
    int count;
#endif
#ifdef GROW
    int extra;
#endif
} rec;
int take(rec *r) { return r->count; }
#ifdef RETYPE
int first(const long *s) { return (int)s[0]; }
#else
int first(const char *s) { return s[0]; }
#endif
#ifndef REMOVE
int second(void) { return 2; }
#endif
#ifdef ADD
int third(void) { return 3; }
#endif
C

build base libv.so.0 "-g -O2"
sh "$here/abi_compare.sh" --update "$work/libbase.so" "$work/base.abi" >"$work/out" 2>&1
status=$?
if [ $status -ne 0 ]; then
    cat "$work/out"
    rm -rf "$work"
    [ $status -eq 77 ] && exit 77
    echo "cannot write the baseline"
    exit 2
fi

# expect STATUS NAME: abi_compare.sh on libNAME.so must exit with STATUS.
expect() {
    sh "$here/abi_compare.sh" "$work/lib$2.so" "$work/base.abi" >"$work/out" 2>&1
    got=$?
    if [ $got -ne "$1" ]; then
        echo "$2: exit status $got, expected $1:"
        cat "$work/out"
        fail=1
    else
        echo "$2: $got as expected"
    fi
}

build same libv.so.0 "-g -O0"
build added libv.so.0 "-g -O2" ADD
build removed libv.so.0 "-g -O2" REMOVE
build retyped libv.so.0 "-g -O2" RETYPE
build reordered libv.so.0 "-g -O2" REORDER
build grown libv.so.0 "-g -O2" GROW
build renamed libv.so.1 "-g -O2"
build stripped libv.so.0 "-O2"
expect 0 same
expect 0 added
expect 1 removed
expect 1 retyped
expect 1 reordered
expect 1 grown
expect 1 renamed
expect 2 stripped
rm -rf "$work"
exit $fail
