#!/bin/sh
# Installs the build tree into a temporary prefix, checks what lands there,
# and builds and runs a C and a C++ program outside the tree against it:
# once through find_package(Quillet), once through pkg-config. Its settings
# come from the environment (see CMakeLists.txt beside it). Exit 77
# (skipped): the install cannot be moved, or pkg-config or man is missing,
# whose checks are then left out while the rest still runs.
# No `set -e` and no trap: every step says how it failed, and the test runs
# under valgrind in CI, where dash's trap leaks.
set -u

for dir in "$LIBDIR" "$INCLUDEDIR" "$BINDIR" "$MANDIR"; do
    case $dir in
    /*) echo "skipped: install_test.sh: needs relative install directories: $dir is absolute, so an install cannot be moved to a temporary prefix"
        exit 77 ;;
    esac
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quillet-install.XXXXXX") || exit 1
prefix=$work/prefix
log=$work/log

step() { echo "-- $*"; }
missing=
# lacks TOOL PACKAGE: whether TOOL is missing, noted for the skip at the end.
lacks() {
    command -v "$1" >/dev/null 2>&1 && return 1
    echo "skipped: install_test.sh: needs $1 (Debian package $2) for its checks of $1"
    missing="$missing $1"
}
fail() {
    echo "FAIL: $*"
    [ -s "$log" ] && cat "$log"
    rm -rf "$work"
    exit 1
}

step "cmake --install into a temporary prefix"
"$CMAKE" --install "$BUILD_DIR" --prefix "$prefix" >"$log" 2>&1 || fail "the install failed"
for f in "$LIBDIR/libQuillet.so.0.0.0" "$LIBDIR/libQuilletExtra.so.0.0.0" \
         "$INCLUDEDIR/quillet.h" "$INCLUDEDIR/quillet_extra.h" "$INCLUDEDIR/quillet.hpp" \
         "$INCLUDEDIR/quillet/result.hpp" "$INCLUDEDIR/quillet/conf.hpp" \
         "$LIBDIR/pkgconfig/quillet.pc" "$LIBDIR/pkgconfig/quillet-extra.pc" \
         "$LIBDIR/cmake/Quillet/QuilletConfig.cmake" \
         "$LIBDIR/cmake/Quillet/QuilletConfigVersion.cmake" \
         "$LIBDIR/cmake/Quillet/QuilletTargets.cmake"; do
    [ -f "$prefix/$f" ] || fail "$f is not installed"
done
[ "$(readlink "$prefix/$LIBDIR/libQuillet.so.0")" = libQuillet.so.0.0.0 ] ||
    fail "libQuillet.so.0 is no link to libQuillet.so.0.0.0"
[ "$(readlink "$prefix/$LIBDIR/libQuillet.so")" = libQuillet.so.0 ] ||
    fail "libQuillet.so is no link to libQuillet.so.0"
[ "$(readlink "$prefix/$LIBDIR/libQuilletExtra.so.0")" = libQuilletExtra.so.0.0.0 ] ||
    fail "libQuilletExtra.so.0 is no link to libQuilletExtra.so.0.0.0"
[ "$(readlink "$prefix/$LIBDIR/libQuilletExtra.so")" = libQuilletExtra.so.0 ] ||
    fail "libQuilletExtra.so is no link to libQuilletExtra.so.0"

step "find_package(Quillet) $VERSION"
"$CMAKE" -S "$CONSUMER_DIR" -B "$work/by-cmake" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_COMPILER="$CC" -DCMAKE_C_FLAGS="$SANITIZE_FLAGS" \
    -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_CXX_FLAGS="$SANITIZE_FLAGS" \
    -DCMAKE_EXE_LINKER_FLAGS="$SANITIZE_FLAGS" >"$log" 2>&1 ||
    fail "the consumer does not configure"
"$CMAKE" --build "$work/by-cmake" >"$log" 2>&1 || fail "the consumer does not build"
"$work/by-cmake/consumer" "$work" || fail "the consumer built by CMake failed"
"$work/by-cmake/extra_consumer" "$work" || fail "the extra consumer built by CMake failed"
"$work/by-cmake/consumer_cpp" "$work" || fail "the C++ consumer built by CMake failed"
major=${VERSION%%.*}
if "$CMAKE" -S "$CONSUMER_DIR" -B "$work/by-cmake-next" -DCMAKE_PREFIX_PATH="$prefix" \
    -DQUILLET_WANTED=$((major + 1)).0 >"$log" 2>&1; then
    fail "find_package(Quillet $((major + 1)).0) accepts $VERSION"
fi
: >"$log"

step "pkg-config --cflags --libs quillet, with an rpath to its libdir"
if ! lacks pkg-config pkg-config; then
    PKG_CONFIG_PATH=$prefix/$LIBDIR/pkgconfig
    export PKG_CONFIG_PATH
    modversion=$(pkg-config --modversion quillet) || fail "pkg-config finds no quillet"
    [ "$modversion" = "$VERSION" ] || fail "pkg-config gives version $modversion, not $VERSION"
    flags=$(pkg-config --cflags --libs quillet) || fail "pkg-config --cflags --libs quillet"
    libdir=$(pkg-config --variable=libdir quillet)
    # shellcheck disable=SC2086 # the flags are words
    "$CC" -std=c99 -pedantic -Wall -Wextra -Werror $SANITIZE_FLAGS \
        "$CONSUMER_DIR/consumer.c" $flags -Wl,-rpath,"$libdir" -o "$work/by-pkg-config" >"$log" 2>&1 ||
        fail "the consumer does not build with: $flags -Wl,-rpath,$libdir"
    "$work/by-pkg-config" "$work" || fail "the consumer built with pkg-config failed"
    extra_flags=$(pkg-config --cflags --libs quillet-extra) || fail "pkg-config --cflags --libs quillet-extra"
    # shellcheck disable=SC2086
    "$CC" -std=c99 -pedantic -Wall -Wextra -Werror $SANITIZE_FLAGS \
        "$CONSUMER_DIR/extra_consumer.c" $extra_flags -Wl,-rpath,"$libdir" -o "$work/by-pkg-config-extra" >"$log" 2>&1 ||
        fail "the extra consumer does not build with: $extra_flags -Wl,-rpath,$libdir"
    "$work/by-pkg-config-extra" "$work" || fail "the extra consumer built with pkg-config failed"
    # quillet.hpp is a face over both libraries.
    cxx_flags=$(pkg-config --cflags --libs quillet quillet-extra) || fail "pkg-config --cflags --libs quillet quillet-extra"
    # shellcheck disable=SC2086
    "$CXX" -std=c++20 -fno-exceptions -fno-rtti -Wall -Wextra -Wpedantic -Werror $SANITIZE_FLAGS \
        "$CONSUMER_DIR/consumer.cpp" $cxx_flags -Wl,-rpath,"$libdir" -o "$work/by-pkg-config-cpp" >"$log" 2>&1 ||
        fail "the C++ consumer does not build with: $cxx_flags -Wl,-rpath,$libdir"
    "$work/by-pkg-config-cpp" "$work" || fail "the C++ consumer built with pkg-config failed"
fi

if [ "$WITH_COMMAND" = 1 ]; then
    step "the installed command finds its library"
    out=$("$prefix/$BINDIR/quillet" --version 2>&1) || fail "quillet --version: $out"
    [ "$out" = "quillet $VERSION" ] || fail "quillet --version says '$out'"
fi

if [ "$WITH_MANPAGES" = 1 ] && ! lacks man man-db; then
    step "man finds every page"
    MANPATH=$prefix/$MANDIR MANPAGER=cat PAGER=cat MANWIDTH=80
    export MANPATH MANPAGER PAGER MANWIDTH
    for page in "1 quillet" "5 quillet.conf" "3 quillet" "3 quillet_extra" "3 quillet.hpp"; do
        # shellcheck disable=SC2086
        man $page >"$log" 2>&1 || fail "man $page"
    done
    for list in "$EXPORTS:quillet" "$EXTRA_EXPORTS:quillet_extra"; do
        library=${list##*:}
        while read -r name; do
            [ -n "$name" ] || continue
            [ -f "$prefix/$MANDIR/man3/$name.3" ] || fail "man3/$name.3 is not installed"
            # man follows the page's link to the library page.
            where=$(man -w 3 "$name" 2>&1) || fail "man -w 3 $name: $where"
            [ "$where" = "$prefix/$MANDIR/man3/$library.3" ] || fail "man -w 3 $name gives $where"
            man 3 "$name" >"$log" 2>&1 || fail "man 3 $name"
            grep -q "^$library(3)" "$log" || fail "man $name does not show $library(3)"
        done <"${list%:*}"
    done
fi
rm -rf "$work"
if [ -n "$missing" ]; then
    echo "install test passed, less the checks that need:$missing"
    exit 77
fi
echo "install test passed"
