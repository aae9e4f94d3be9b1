#!/bin/sh
# Compiles a snippet of misuse of quillet.hpp: as it is, which must pass the
# compiler, and once per case, with -DMISUSE=N, which must fail with a
# diagnostic that matches the case's pattern, so that it fails for the
# guard's reason and for no other. A snippet names its cases in lines
#   // case N: PATTERN         (a grep -E pattern)
#   // clang case N: PATTERN   (only where the compiler is clang)
# usage: sh compile_fails.sh SNIPPET INCLUDE_DIR COMPILER [FLAG...]
set -u
snippet=$1 include=$2
shift 2
out=$(mktemp "${TMPDIR:-/tmp}/quillet-misuse.XXXXXX") || exit 1
compile() {
    "$@" -std=c++20 -fsyntax-only -Wall -Wextra -Werror -I"$include" "$snippet" >"$out" 2>&1
}
failed=0

if ! compile "$@"; then
    echo "FAIL: $snippet does not compile without a misuse:"
    cat "$out"
    rm -f "$out"
    exit 1
fi
is_clang=0
"$1" --version 2>/dev/null | grep -q clang && is_clang=1

sed -n -e 's|^// case \([0-9]*\): \(.*\)$|\1 any \2|p' \
       -e 's|^// clang case \([0-9]*\): \(.*\)$|\1 clang \2|p' "$snippet" >"$out.cases"
if [ ! -s "$out.cases" ]; then
    echo "FAIL: $snippet names no case"
    failed=1
fi
while read -r n compilers pattern; do
    [ "$compilers" = clang ] && [ "$is_clang" = 0 ] && continue
    if compile "$@" -DMISUSE="$n"; then
        echo "FAIL: case $n of $snippet compiles"
        failed=1
    elif ! grep -Eq "$pattern" "$out"; then
        echo "FAIL: case $n of $snippet fails, but not with /$pattern/:"
        cat "$out"
        failed=1
    else
        echo "ok: case $n refused: $(grep -Em1 "$pattern" "$out")"
    fi
done <"$out.cases"
rm -f "$out" "$out.cases"
exit $failed
