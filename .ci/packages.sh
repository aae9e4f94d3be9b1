#!/usr/bin/env bash
# CI's package stage: builds the Debian packages from a copy of the tree
# with `dpkg-buildpackage -us -uc -b` (which runs the tests), holds them to
# lintian with no error and no warning, has piuparts install and purge them
# in a clean Debian 12 chroot, installs them with dpkg -i, and
# builds and runs the C and C++ consumers of tests/install/consumer against
# /usr, through CMake's find_package and through pkg-config. The packages
# are removed again at the end, so that later stages see the machine as it
# was.
# usage: bash .ci/packages.sh
set -euo pipefail
cd "$(dirname "$0")/.."
consumer=$PWD/tests/install/consumer

# dpkg-buildpackage writes its packages beside the source tree: a copy of
# the tree's files in a directory of its own keeps them out of the work tree.
work=$(mktemp -d "${TMPDIR:-/tmp}/quillet-packages.XXXXXX")
installed=
cleanup() {
    # shellcheck disable=SC2086 # the names are words
    [[ -n $installed ]] && dpkg -r $installed >/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/src"
git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$work/src"

echo "-- dpkg-buildpackage -us -uc -b"
(cd "$work/src" && DEB_BUILD_OPTIONS="parallel=$(nproc)" dpkg-buildpackage -us -uc -b) \
    >"$work/build.log" 2>&1 || { tail -n 100 "$work/build.log"; echo "the package build failed"; exit 1; }
grep -E '^[0-9]+% tests passed' "$work/build.log" | sed 's/^/   tests while building: /'

echo "-- lintian: no error, no warning"
lintian --fail-on error,warning --info "$work"/quillet_*.changes 2>&1 | grep -v '^running with root' || true
lintian --fail-on error,warning "$work"/quillet_*.changes >/dev/null 2>&1 ||
    { echo "lintian reports an error or a warning"; exit 1; }

echo "-- piuparts: installed and purged in a clean bookworm chroot"
# The chroot comes from the mirror that apt already uses for bookworm here,
# whichever file of sources names it.
# shellcheck disable=SC2016 # apt's own $(FIELD) placeholders
mirror=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Created-By: Packages' |
    awk '$2 == "bookworm" { print $1; exit }')
[[ -n $mirror ]] || { echo "piuparts: apt names no mirror for bookworm here"; exit 1; }
# No upgrade test: no earlier version is in the archive.
piuparts --distribution=bookworm --mirror="$mirror main" --no-upgrade-test \
    --tmpdir="$work" "$work"/libquillet0_*.deb "$work"/libquilletextra0_*.deb \
    "$work"/libquillet-dev_*.deb "$work"/quillet_*.deb \
    >"$work/piuparts.log" 2>&1 ||
    { tail -n 60 "$work/piuparts.log"; echo "piuparts failed"; exit 1; }
sed -n 's/^\([0-9hms.]*\) INFO: \(PASS: .*\)$/   \2 (in \1)/p' "$work/piuparts.log"

echo "-- dpkg -i"
debs=$(ls "$work"/libquillet0_*.deb "$work"/libquilletextra0_*.deb "$work"/libquillet-dev_*.deb \
          "$work"/quillet_*.deb)
# shellcheck disable=SC2086
dpkg -i $debs >/dev/null
installed="quillet libquillet-dev libquilletextra0 libquillet0"
dpkg -L libquillet0 | grep -q '/libQuillet.so.0$' || { echo "libquillet0 ships no libQuillet.so.0"; exit 1; }
dpkg -L libquilletextra0 | grep -q '/libQuilletExtra.so.0$' ||
    { echo "libquilletextra0 ships no libQuilletExtra.so.0"; exit 1; }
[[ $(command -v quillet) == /usr/bin/quillet ]] || { echo "quillet is not /usr/bin/quillet"; exit 1; }
quillet --version
MANPAGER=cat man -w 3 read_conf >/dev/null && MANPAGER=cat man -w 1 quillet >/dev/null
MANPAGER=cat man -w 3 quillet_waiter_wait >/dev/null

run_consumers() {
    local program
    for program in "$@"; do
        "$program" "$work" || { echo "$program failed"; exit 1; }
    done
}

echo "-- find_package(Quillet) from /usr"
cmake -S "$consumer" -B "$work/by-cmake" >/dev/null
cmake --build "$work/by-cmake" >/dev/null
run_consumers "$work/by-cmake/consumer" "$work/by-cmake/extra_consumer" "$work/by-cmake/consumer_cpp"

echo "-- pkg-config --cflags --libs quillet from /usr"
flags=$(pkg-config --cflags --libs quillet)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
[[ $(pkg-config --variable=libdir quillet) == "/usr/lib/$multiarch" ]] ||
    { echo "quillet.pc names another libdir"; exit 1; }
extra_flags=$(pkg-config --cflags --libs quillet-extra)
# shellcheck disable=SC2086 # the flags are words
cc -std=c99 -pedantic -Wall -Wextra -Werror "$consumer/consumer.c" $flags -o "$work/consumer-pc"
# shellcheck disable=SC2086
cc -std=c99 -pedantic -Wall -Wextra -Werror "$consumer/extra_consumer.c" $extra_flags \
    -o "$work/extra-consumer-pc"
# shellcheck disable=SC2086
c++ -std=c++20 -fno-exceptions -fno-rtti -Wall -Wextra -Wpedantic -Werror "$consumer/consumer.cpp" \
    $flags $extra_flags -o "$work/consumer-pc-cpp"
run_consumers "$work/consumer-pc" "$work/extra-consumer-pc" "$work/consumer-pc-cpp"
# /lib is /usr/lib on a merged /usr, and the loader's cache may say either.
for program in "$work/consumer-pc" "$work/by-cmake/consumer"; do
    ldd "$program" | grep -Eq "libQuillet.so.0 => (/usr)?/lib/$multiarch/libQuillet.so.0 " ||
        { echo "$program does not load /usr's libQuillet.so.0"; exit 1; }
done
for program in "$work/extra-consumer-pc" "$work/by-cmake/extra_consumer"; do
    ldd "$program" | grep -Eq "libQuilletExtra.so.0 => (/usr)?/lib/$multiarch/libQuilletExtra.so.0 " ||
        { echo "$program does not load /usr's libQuilletExtra.so.0"; exit 1; }
done
echo "packages built, installed and used from /usr"
