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
#         architectures) for the arm64 stage; qemu-system, busybox-static,
#         cpio and kmod for the kernel stage, whose guests boot Debian 12's
#         kernels (linux-image-6.1, amd64 and arm64) with busybox-static:arm64
#         and setfacl (acl:arm64, with libacl1:arm64) in the arm64 guest:
#         those four are unpacked, not installed, into
#         /var/cache/quillet-kernels (QUILLET_KERNELS_DIR)
# Where another apt-get or dpkg holds apt's locks (an unattended upgrade, a
# second install), it waits for them, up to QUILLET_APT_LOCK_WAIT seconds
# (600), instead of failing at once.
set -eu

# The build itself needs only cmake, a build tool and the compilers; scdoc,
# man-db and abigail-tools serve the tests of the manual pages and the ABI.
packages="cmake make g++ binutils pkg-config libgtest-dev scdoc man-db abigail-tools acl"
case ${1:-} in
"") ;;
--ci) packages="$packages valgrind clang libclang-rt-14-dev libc++-14-dev libc++abi-14-dev libbenchmark-dev libinih-dev python3"
      packages="$packages build-essential debhelper lintian"
      packages="$packages g++-aarch64-linux-gnu qemu-user-static binfmt-support"
      packages="$packages libc6:arm64 libstdc++6:arm64 libgtest-dev:arm64"
      packages="$packages qemu-system-x86 qemu-system-arm busybox-static cpio kmod e2fsprogs libacl1:arm64" ;;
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
# The kernel stage's guests: packages unpacked, each into a directory of
# its file's name. A kernel package would run the host's boot hooks, and
# busybox-static:arm64 and acl:arm64 would replace the host's own.
kernels=${QUILLET_KERNELS_DIR:-/var/cache/quillet-kernels}
unpack=
if [ "${1:-}" = --ci ]; then
    ls -d "$kernels"/linux-image-6.1.*-amd64_*_amd64 >/dev/null 2>&1 || unpack="$unpack linux-image-amd64"
    ls -d "$kernels"/linux-image-6.1.*-arm64_*_arm64 >/dev/null 2>&1 || unpack="$unpack linux-image-arm64:arm64"
    ls -d "$kernels"/busybox-static_*_arm64 >/dev/null 2>&1 || unpack="$unpack busybox-static:arm64"
    ls -d "$kernels"/acl_*_arm64 >/dev/null 2>&1 || unpack="$unpack acl:arm64"
fi
if [ -z "$missing" ] && [ -z "$unpack" ]; then
    echo "install-test-deps: every package is installed"
    exit 0
fi

# sudo where it runs without a password, or can ask for one at a terminal.
if [ "$(id -u)" -eq 0 ]; then
    as_root=
elif command -v sudo >/dev/null 2>&1 && { sudo -n true 2>/dev/null || [ -t 0 ]; }; then
    as_root=sudo
else
    echo "install-test-deps: missing packages:$missing$unpack" >&2
    echo "Install them as root, then run this again:" >&2
    echo "  apt-get install$missing" >&2
    [ -z "$unpack" ] || echo "  and, as root: sh tools/install-test-deps.sh --ci" >&2
    exit 1
fi

# apt_get ARG...: apt-get as root, waiting for a lock that another apt-get
# or dpkg holds. apt-get waits for dpkg's lock itself (DPkg::Lock::Timeout),
# but not for the package lists' lock that update takes, nor the archives'
# lock, so a run that could not get a lock is tried again until the wait is
# over.
lock_wait=${QUILLET_APT_LOCK_WAIT:-600}
apt_errors=$(mktemp)
trap 'rm -f "$apt_errors"' EXIT
apt_get() {
    waited=0
    while :; do
        if $as_root env DEBIAN_FRONTEND=noninteractive \
            apt-get -o DPkg::Lock::Timeout="$lock_wait" "$@" 2>"$apt_errors"; then
            cat "$apt_errors" >&2
            return 0
        fi
        if ! grep -q 'Could not get lock' "$apt_errors" || [ "$waited" -ge "$lock_wait" ]; then
            cat "$apt_errors" >&2
            return 1
        fi
        [ "$waited" -gt 0 ] || echo "install-test-deps: another apt-get or dpkg holds apt's lock; waiting up to $lock_wait s" >&2
        sleep 5
        waited=$((waited + 5))
    done
}

case $missing$unpack in
*:arm64*) $as_root dpkg --add-architecture arm64 ;;
esac
# The package lists of a fresh machine may be empty or stale.
apt_get update -qq
if [ -n "$missing" ]; then
    echo "install-test-deps: installing$missing"
    # shellcheck disable=SC2086 # the names are words
    apt_get install -y -qq --no-install-recommends $missing >/dev/null
fi

# A metapackage (linux-image-amd64) stands for the kernel it depends on.
for p in $unpack; do
    case $p in
    linux-image-*) p=$(apt-cache depends "$p" | sed -n 's/^ *Depends: \(linux-image-6\.1[^ ]*\)$/\1/p' | head -n 1) ;;
    esac
    [ -n "$p" ] || { echo "install-test-deps: no linux-image-6.1 package found" >&2; exit 1; }
    echo "install-test-deps: unpacking $p into $kernels"
    download=$(mktemp -d)
    (cd "$download" && apt_get download -qq -o APT::Sandbox::User=root "$p")
    $as_root mkdir -p "$kernels"
    for deb in "$download"/*.deb; do
        name=$(basename "$deb" .deb)
        $as_root rm -rf "$kernels/$name.part"
        $as_root dpkg-deb -x "$deb" "$kernels/$name.part"
        # What modprobe needs to tell which modules a module needs.
        for modules in "$kernels/$name.part"/lib/modules/*; do
            [ -d "$modules" ] && $as_root depmod -b "$kernels/$name.part" "$(basename "$modules")"
        done
        $as_root mv "$kernels/$name.part" "$kernels/$name"
    done
    $as_root rm -rf "$download"
done
