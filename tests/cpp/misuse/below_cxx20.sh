#!/bin/sh
# Includes quillet.hpp as C++17 would: the compiler must give the header's
# #error and no other error after it.
# usage: sh below_cxx20.sh INCLUDE_DIR COMPILER [FLAG...]
set -u
include=$1
shift
out=$(echo '#include <quillet.hpp>' | "$@" -std=c++17 -fsyntax-only -x c++ -I"$include" - 2>&1)
errors=$(printf '%s\n' "$out" | grep -c 'error:')
if [ "$errors" != 1 ] || ! printf '%s\n' "$out" | grep -q 'error:.*quillet.hpp needs C++20'; then
    echo "FAIL: below C++20, $errors errors instead of the one #error:"
    printf '%s\n' "$out"
    exit 1
fi
echo "ok: the one #error"
