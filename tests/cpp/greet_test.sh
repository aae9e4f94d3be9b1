#!/bin/bash
# Runs examples/greet from the top of the tree with descriptors 3 to 12 open,
# as a program that holds a few files does: the pipe to its motto script
# then has a number above 9, which sh's >&N refuses ("Bad fd number").
# usage: bash greet_test.sh GREET
set -u
greet=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/quillet-greet.XXXXXX") || exit 1
for fd in 3 4 5 6 7 8 9 10 11 12; do
    eval "exec $fd</dev/null"
done
"$greet" "$work/my.conf" examples/sample.conf Ada >"$work/out" 2>"$work/err"
status=$?
for fd in 3 4 5 6 7 8 9 10 11 12; do
    eval "exec $fd<&-"
done
want="title: My tools
hello from ./examples/scripts/hello: Ada
Ada is welcome here"
fail=0
[ "$status" = 0 ] || { echo "FAIL: greet exited with $status"; fail=1; }
[ "$(cat "$work/out")" = "$want" ] || { echo "FAIL: greet printed:"; cat "$work/out"; fail=1; }
if grep -q "fd number" "$work/err"; then
    echo "FAIL: the script refused the descriptor:"
    cat "$work/err"
    fail=1
fi
grep -qx "greeted = Ada" "$work/my.conf" || { echo "FAIL: my.conf holds no greeted = Ada"; fail=1; }
rm -rf "$work"
[ "$fail" = 0 ] && echo "greet passed with descriptors 3 to 12 open"
exit $fail
