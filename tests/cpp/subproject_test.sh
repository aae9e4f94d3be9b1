#!/bin/sh
# Builds tests/cpp/subproject, which takes Quillet in as a subproject,
# runs its program, installs it into a temporary prefix and checks that the
# libraries and their headers (with their package files) are all that was
# built and installed: no command, example or manual page.
# usage: sh subproject_test.sh CMAKE SOURCE_DIR SUBPROJECT_DIR CC CXX
set -u
cmake=$1 source=$2 subproject=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/quillet-subproject.XXXXXX") || exit 1
fail() {
    echo "FAIL: $*"
    [ -s "$work/log" ] && cat "$work/log"
    rm -rf "$work"
    exit 1
}
"$cmake" -S "$subproject" -B "$work/build" -DQUILLET_SOURCE_DIR="$source" \
    -DCMAKE_C_COMPILER="$4" -DCMAKE_CXX_COMPILER="$5" >"$work/log" 2>&1 ||
    fail "the subproject does not configure"
"$cmake" --build "$work/build" -j 6 >"$work/log" 2>&1 || fail "the subproject does not build"
"$work/build/user" || fail "its program fails"
for target in quillet greet show_conf; do
    [ -z "$(find "$work/build" -name "$target" -type f)" ] || fail "$target was built"
done
"$cmake" --install "$work/build" --prefix "$work/prefix" >"$work/log" 2>&1 || fail "the install failed"
unexpected=$(cd "$work/prefix" && find . -type f -o -type l | grep -v \
    -e '/libQuillet\.so' -e '/libQuilletExtra\.so' -e '/quillet\.hpp$' -e '/quillet\.h$' \
    -e '/quillet_extra\.h$' -e '/include/quillet/[a-z]*\.hpp$' -e '/cmake/Quillet/' -e '/pkgconfig/quillet\.pc$' -e '/pkgconfig/quillet-extra\.pc$')
[ -z "$unexpected" ] || fail "installed besides the libraries and their headers: $unexpected"
for library in libQuillet.so.0 libQuilletExtra.so.0; do
    [ -e "$(find "$work/prefix" -name "$library" | head -n 1)" ] || fail "$library was not installed"
done
rm -rf "$work"
echo "ok: the libraries and their headers alone"
