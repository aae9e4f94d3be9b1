#!/usr/bin/env bash
# CI's kernel stage: the tests on Debian 12's own kernel (6.1), the one most
# users run, in virtual machines under qemu's software emulation (TCG).
# There an unprivileged linkat(AT_EMPTY_PATH) fails, so write_conf names its
# file through /proc; overlayfs takes no O_TMPFILE, so it writes a named
# temporary file; tmpfs takes no user.* attributes; and on arm64 clone()
# with CLONE_VM | CLONE_VFORK runs as itself, where qemu-user makes a fork
# of it.
#
# amd64: the host's own build (BUILD_DIR) runs in the guest through ctest,
# as root with TMPDIR on a tmpfs; the tests of files run again with TMPDIR
# on an overlayfs, on ext4 and, as the user nobody, on a tmpfs. Then the
# power-cut replay (tests/crash/power_cut.sh) of write_conf's replacement
# and of its in-place rewrite, on ext4 over dm-log-writes, with the host's
# dmsetup.
# arm64: the cross stage's build (ARM64_BUILD_DIR) runs its test programs
# of processes, pipes, the monitor and files in the guest, the tests of
# files again on each file system as above, one lane of runs a processor.
#
# The guests' kernels, modules, the arm64 busybox and setfacl are Debian
# packages that tools/install-test-deps.sh --ci unpacked into $kernels; the
# host's tree is mounted in the guests over 9p, read-only. Nothing is
# downloaded.
# Tests left out are listed with the reason; a failed test, a fault that
# the power-cut replay finds, a guest that did not finish or a missing
# kernel fails the stage.
# usage: bash .ci/kernels.sh BUILD_DIR ARM64_BUILD_DIR
#   QUILLET_KERNEL_GUESTS="amd64 arm64" (the default) names the guests to run;
#   QUILLET_KERNEL_RUNS=REGEX keeps only the runs whose names match it.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
build=$(realpath "${1:?usage: bash .ci/kernels.sh BUILD_DIR ARM64_BUILD_DIR}")
arm64_build=$(realpath "${2:?usage: bash .ci/kernels.sh BUILD_DIR ARM64_BUILD_DIR}")
kernels=${QUILLET_KERNELS_DIR:-/var/cache/quillet-kernels}
# Each guest gets this many processors; the two guests run at once.
guest_cpus=3
# The longest a guest may take, boot to power-off.
guest_seconds=900

# NAMES|REASON: CTest tests that the amd64 guest leaves out, their names
# (regular expressions) separated by blanks.
left_out_amd64=(
    "cpp_misuse_.* cpp_below_cxx20.* cpp_header_alone_.* cpp_as_subproject install_consumer|they compile: the compiler's work, the same on any kernel"
    "abi_.* readme_cpp_example man3_names_every_export man3_extra_names_every_export hpp3_synopsis_names_every_entry manpages_render|they compare the built object, the README or the pages with what they must hold"
    "text_tests text_alloc_tests text_view_tests core_piece_tests core_portable_scan_piece_tests conf_scalar_tests|the text functions and the reader's scans in memory (conf_tests reads the files)"
)
# The generations that the power-cut replay writes in each of its two ways.
power_cut_generations=30
# The tests of files, run again on each file system and as nobody.
file_tests_amd64="^(conf_tests|conf_alloc_tests|cpp_conf_tests|cpp_conf_update_tests|command_conf_test|key_edit_tests|monitor_tests|waiter_tests|cpp_monitor_tests)\$"

# Test programs of the arm64 build that its guest runs, by their names in
# the build directory; those of files again on each file system.
programs_arm64=(
    tests/script/script_tests tests/script/stderr_race_tests tests/script/launch_core_tests
    tests/script/script_stress_tests tests/cpp/cpp_launch_tests
    tests/monitor/monitor_tests tests/monitor/waiter_tests tests/cpp/cpp_monitor_tests
    tests/conf/conf_tests tests/conf/key_edit_tests tests/cpp/cpp_conf_tests tests/cpp/cpp_conf_update_tests
    tests/tools/command_script_test tests/tools/command_conf_test tests/tools/command_watch_test
)
file_programs_arm64=(tests/conf/conf_tests tests/conf/key_edit_tests tests/cpp/cpp_conf_tests tests/cpp/cpp_conf_update_tests tests/monitor/monitor_tests
                     tests/monitor/waiter_tests)
left_out_arm64=(
    "the text, scan, allocator, ABI and compiler tests|they need nothing of the kernel, and the qemu-user stage runs them"
)

# kernel_tree ARCH: the unpacked linux-image-6.1 package for ARCH.
kernel_tree() {
    local tree
    tree=$(find "$kernels" -maxdepth 1 -type d -name "linux-image-6.1.*-$1_*_$1" | sort -V | tail -n 1)
    if [[ -z $tree || ! -d $tree/lib/modules ]]; then
        echo "kernel stage failed: no linux-image-6.1 package for $1 in $kernels;" >&2
        echo "run sh tools/install-test-deps.sh --ci" >&2
        exit 1
    fi
    echo "$tree"
}

work=$(mktemp -d "${TMPDIR:-/tmp}/quillet-kernels.XXXXXX")
# A guest still running when the stage ends is stopped: timeout passes the
# signal on to qemu.
trap 'kill $(cat "$work"/*.pid 2>/dev/null) 2>/dev/null || true; rm -rf "$work"' EXIT

# make_initramfs ARCH TREE BUSYBOX RUNS_FILE CONF_TEXT [FILE=PATH]...:
# $work/ARCH.cpio, a root with busybox, the init, the modules the guest
# needs in the order they load, /stage.conf, /runs, and each FILE at PATH.
make_initramfs() {
    local arch=$1 tree=$2 busybox=$3 runs=$4 conf=$5 file
    shift 5
    local root=$work/$arch-root version
    version=$(basename "$(find "$tree/lib/modules" -mindepth 1 -maxdepth 1 -type d)")
    mkdir -p "$root/bin" "$root/dev" "$root/modules"
    cp "$busybox" "$root/bin/busybox"
    cp .ci/kernels-guest.sh "$root/init"
    chmod 755 "$root/init"
    cp "$runs" "$root/runs"
    printf '%s\n' "$conf" >"$root/stage.conf"
    mknod "$root/dev/console" c 5 1
    for file in "$@"; do
        mkdir -p "$(dirname "$root/${file#*=}")"
        cp "${file%%=*}" "$root/${file#*=}"
    done
    # modprobe resolves what each module needs; every module once, in
    # the order given.
    [[ -e $tree/lib/modules/$version/modules.dep ]] || depmod -b "$tree" "$version"
    modprobe -d "$tree" -S "$version" --show-depends -a \
        virtio_pci virtio_blk 9pnet_virtio 9p overlay loop crc32c_generic ext4 dm_log_writes |
        awk '$1 == "insmod" && !seen[$2]++ { print $2 }' |
        while read -r module; do
            cp "$module" "$root/modules/"
            basename "$module" >>"$root/modules.order"
        done
    (cd "$root" && find . | cpio -o -H newc --quiet) >"$work/$arch.cpio"
}

# make_disk ARCH: $work/ARCH.ext4, an empty ext4 file system for the guest's
# /dev/vda.
make_disk() {
    truncate -s 256M "$work/$1.ext4"
    mkfs.ext4 -q -F -E root_owner=0:0 "$work/$1.ext4"
}

# boot ARCH: runs the guest to its end, its console in $work/ARCH.log.
boot() {
    local arch=$1 tree=$2 qemu console
    local -a machine
    # max: the largest register state qemu emulates (AVX-512 included), where
    # a promise about the stack is hardest to keep.
    case $arch in
    amd64) qemu=qemu-system-x86_64; console=ttyS0; machine=(-cpu max) ;;
    arm64) qemu=qemu-system-aarch64; console=ttyAMA0; machine=(-M virt -cpu cortex-a57) ;;
    esac
    timeout "$guest_seconds" "$qemu" "${machine[@]}" -accel tcg,thread=multi \
        -smp "$guest_cpus" -m 2048 -display none -serial stdio -monitor none -no-reboot \
        -kernel "$(ls "$tree"/boot/vmlinuz-*)" -initrd "$work/$arch.cpio" \
        -append "console=$console panic=-1 quiet" \
        -fsdev local,id=host,path=/,security_model=none,readonly=on,multidevs=remap \
        -device virtio-9p-pci,fsdev=host,mount_tag=host \
        -drive "file=$work/$arch.ext4,if=virtio,format=raw" \
        </dev/null >"$work/$arch.log" 2>&1 &
    echo $! >"$work/$arch.pid"
    wait $! || true
    rm -f "$work/$arch.pid"
    echo $((SECONDS - start)) >"$work/$arch.seconds"
}

# The runs, NAME|TMPDIR|USER|COMMAND.
exclude=
for t in "${left_out_amd64[@]}"; do
    names=${t%|*}
    exclude+="${exclude:+|}^(${names// /|})\$"
done
ctest_in_guest="ctest --test-dir $build --output-on-failure -j $guest_cpus"
{
    echo "every test, as root, TMPDIR on a tmpfs|/scratch/tmpfs|root|$ctest_in_guest -E $exclude"
    echo "files, as root, TMPDIR on an overlayfs|/scratch/overlay|root|$ctest_in_guest -R $file_tests_amd64"
    echo "files, as root, TMPDIR on ext4|/scratch/ext4|root|$ctest_in_guest -R $file_tests_amd64"
    echo "files, as nobody, TMPDIR on a tmpfs|/scratch/tmpfs|nobody|$ctest_in_guest -R $file_tests_amd64"
    for mode in replace in-place; do
        echo "power-cut replay of write_conf, $mode|/scratch/tmpfs|root|sh $repo/tests/crash/power_cut.sh $build $mode $power_cut_generations"
    done
} >"$work/amd64.runs"
{
    for p in "${programs_arm64[@]}"; do
        echo "$(basename "$p"), as root, TMPDIR on a tmpfs|/scratch/tmpfs|root|$arm64_build/$p --gtest_brief=1"
    done
    for p in "${file_programs_arm64[@]}"; do
        echo "$(basename "$p"), as root, TMPDIR on an overlayfs|/scratch/overlay|root|$arm64_build/$p --gtest_brief=1"
        echo "$(basename "$p"), as root, TMPDIR on ext4|/scratch/ext4|root|$arm64_build/$p --gtest_brief=1"
        echo "$(basename "$p"), as nobody, TMPDIR on a tmpfs|/scratch/tmpfs|nobody|$arm64_build/$p --gtest_brief=1"
    done
} >"$work/arm64.runs"

if [[ -n ${QUILLET_KERNEL_RUNS:-} ]]; then
    for runs in "$work"/*.runs; do
        grep -E "^[^|]*(${QUILLET_KERNEL_RUNS})[^|]*\|" "$runs" >"$runs.kept" || true
        mv "$runs.kept" "$runs"
    done
fi

guests=${QUILLET_KERNEL_GUESTS:-amd64 arm64}
for arch in $guests; do
    tree=$(kernel_tree "$arch")
    case $arch in
    amd64)
        extra=()
        busybox=$(command -v busybox)
        conf="arch=amd64 repo=$repo build=$build"
        # ctest of the unprivileged run writes its logs here.
        mkdir -p "$build/Testing"
        ;;
    arm64)
        busybox=$(find "$kernels" -path '*busybox-static_*_arm64/bin/busybox' | sort -V | tail -n 1)
        [[ -n $busybox ]] ||
            { echo "kernel stage failed: no busybox-static:arm64 in $kernels; run sh tools/install-test-deps.sh --ci" >&2; exit 1; }
        for p in "${programs_arm64[@]}"; do
            [[ -x $arm64_build/$p ]] ||
                { echo "kernel stage failed: $arm64_build/$p is missing (run .ci/arm64.sh first)" >&2; exit 1; }
        done
        conf="arch=arm64 repo=$repo build=$arm64_build"
        # The ACL test's setfacl: the host's is an x86-64 program.
        setfacl=$(find "$kernels" -path '*acl_*_arm64/bin/setfacl' | sort -V | tail -n 1)
        [[ -n $setfacl ]] ||
            { echo "kernel stage failed: no acl:arm64 in $kernels; run sh tools/install-test-deps.sh --ci" >&2; exit 1; }
        extra=("$setfacl=usr/bin/setfacl")
        ;;
    *) echo "kernel stage: no guest $arch" >&2; exit 2 ;;
    esac
    make_initramfs "$arch" "$tree" "$busybox" "$work/$arch.runs" "$conf" "${extra[@]}"
    make_disk "$arch"
    echo "$tree" >"$work/$arch.tree"
done

start=$SECONDS
for arch in $guests; do
    boot "$arch" "$(cat "$work/$arch.tree")" &
done
wait
took=$((SECONDS - start))

# report ARCH: the guest's console without the kernel's lines, then its
# runs' results; returns 1 when a run failed or the guest did not finish.
report() {
    local arch=$1 log=$work/$1.log status=0
    echo
    echo "---- $arch guest's console"
    grep -v '^\[ *[0-9]*\.[0-9]*\]' "$log" || true
    grep -qx '== guest done' <(tr -d '\r' <"$log") ||
        { echo "kernel stage failed: the $arch guest did not finish (see its console above)"; status=1; }
    # 77 is a run whose cases skipped where the guest lacks what they need,
    # and none failed.
    local failed
    failed=$(tr -d '\r' <"$log" | grep -E '^== run .* status [0-9]+$' | grep -Ev ' status (0|77)$' || true)
    if [[ -n $failed ]]; then
        sed 's/^== run /kernel stage failed: /' <<<"$failed"
        status=1
    fi
    return "$status"
}

status=0
for arch in $guests; do
    report "$arch" || status=1
done

echo
echo "kernel stage summary (qemu's software emulation; the guests ran at once, $guest_cpus processors each, in $took s):"
for arch in $guests; do
    tr -d '\r' <"$work/$arch.log" | awk -v arch="$arch" -v seconds="$(cat "$work/$arch.seconds")" '
        /^== guest kernel: / { print "  " arch " guest, " seconds " s: Linux " substr($0, 18) }
        /^== run: / { name = substr($0, 9); summary = ""; notes = "" }
        /^[0-9]+% tests passed/ { summary = $0 }
        /^\[  PASSED  \] / { if (summary == "") summary = "gtest: " $4 " passed" }
        /^crash replay, / { summary = substr($0, index($0, ": ") + 2) }
        /^  (FAULT: |\.\.\. and )/ { notes = notes "\n      " substr($0, 3) }
        /^\[  FAILED  \] [^ ]+ \([0-9]+ ms\)$/ { notes = notes "\n      FAILED: " $4 }
        /^skipped: / { sub(/^skipped: /, ""); notes = notes "\n      skipped: " $0 }
        /^== run .* status [0-9]+$/ {
            st = $NF
            if (st != 0 && st != 77 && summary !~ /tests failed/)
                summary = summary ", failed (status " st ")"
            print "    " name ": " summary notes
        }'
done
for arch in $guests; do
    echo "  left out in the $arch guest, with the reason:"
    declare -n left_out=left_out_$arch
    for t in "${left_out[@]}"; do echo "    ${t%|*}: ${t##*|}"; done
done
exit "$status"
