#!/bin/sh
# Installs the Debian or Ubuntu packages that the tests need and the machine
# lacks: with apt-get as root, or through sudo where it works. Otherwise it
# prints the one apt-get line to run as root and exits 1.
# usage: sh tools/install-test-deps.sh [--ci]
#   --ci  also what CI's further stages use: valgrind for memcheck, clang and
#         its sanitizer runtimes for the fuzz targets, libc++ for a C++
#         consumer built with it, Google Benchmark and inih for the
#         benchmarks, python3 for bench/run; debhelper and lintian for the
#         Debian packages; the aarch64 cross compiler, qemu-user-static with
#         binfmt-support and the arm64 libraries (which add arm64 to dpkg's
#         architectures) for the arm64 stage
set -eu

# The build itself needs only cmake, a build tool and the compilers; scdoc,
# man-db and abigail-tools serve the tests of the manual pages and the ABI.
packages="cmake make g++ binutils pkg-config libgtest-dev scdoc man-db abigail-tools acl"
case ${1:-} in
"") ;;
--ci) packages="$packages valgrind clang libclang-rt-14-dev libc++-14-dev libc++abi-14-dev libbenchmark-dev libinih-dev python3"
      packages="$packages build-essential debhelper lintian"
      packages="$packages g++-aarch64-linux-gnu qemu-user-static binfmt-support"
      packages="$packages libc6:arm64 libstdc++6:arm64 libgtest-dev:arm64" ;;
*) echo "usage: sh tools/install-test-deps.sh [--ci]" >&2; exit 2 ;;
esac

if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
    echo "install-test-deps: no dpkg or apt-get here; install these or your" >&2
    echo "system's equivalents by hand: $packages" >&2
    exit 1
fi

missing=
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
        missing="$missing $p"
done
if [ -z "$missing" ]; then
    echo "install-test-deps: every package is installed"
    exit 0
fi

# sudo where it runs without a password, or can ask for one at a terminal.
if [ "$(id -u)" -eq 0 ]; then
    as_root=
elif command -v sudo >/dev/null 2>&1 && { sudo -n true 2>/dev/null || [ -t 0 ]; }; then
    as_root=sudo
else
    echo "install-test-deps: missing packages:$missing" >&2
    echo "Install them as root, then run this again:" >&2
    echo "  apt-get install$missing" >&2
    exit 1
fi

echo "install-test-deps: installing$missing"
case $missing in
*:arm64*) $as_root dpkg --add-architecture arm64 ;;
esac
# The package lists of a fresh machine may be empty or stale.
$as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
# shellcheck disable=SC2086 # the names are words
$as_root env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends $missing >/dev/null
