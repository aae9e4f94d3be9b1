#!/bin/busybox sh
# PID 1 of the kernel stage's virtual machines (.ci/kernels.sh puts it in
# the initramfs as /init, beside busybox, the kernel's modules and
# /stage.conf). It loads the modules, mounts the host's tree read-only over
# 9p, runs the tests that /stage.conf names, prints what they print on the
# console, and powers the machine off. The host reads the console: each run
# starts with a "== run:" line and ends with a "== run ... status N" line,
# and the last line the guest prints is "== guest done".
#
# On amd64 the tests run in a chroot into the host's tree, with an overlay
# on a tmpfs above it, so the host's ctest and tools work and ctest can write
# its logs. Nothing is mounted over /tmp, where the repository may be.
# On arm64 the initramfs stays the root: its busybox is /bin, and the
# host's arm64 loader and libraries (/usr/lib/aarch64-linux-gnu, which the
# cross stage installs) and the repository are bind-mounted in from the 9p
# tree.
export PATH=/usr/bin:/bin:/usr/sbin:/sbin
/bin/busybox mkdir -p /proc /sys /dev /sbin /usr/bin /usr/sbin /tmp /host
/bin/busybox --install -s
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
# What udev would add: scripts name descriptors as /dev/fd/N.
ln -s /proc/self/fd /dev/fd
ln -s /proc/self/fd/0 /dev/stdin
ln -s /proc/self/fd/1 /dev/stdout
ln -s /proc/self/fd/2 /dev/stderr
mkdir -p /dev/shm /dev/pts
mount -t tmpfs -o mode=1777 shm /dev/shm
mount -t devpts devpts /dev/pts
. /stage.conf

# A failure here leaves the machine up with nothing to run: the host then
# reports the missing "== guest done".
fail() {
    echo "== guest failed: $*"
    poweroff -f
}

# A module the processor cannot run (crc32c-intel without SSE4.2) is left
# out: its generic twin is in the list too.
for module in $(cat /modules.order); do
    insmod "/modules/$module" 2>/dev/null
done
# The tree does not change while the machine runs, so 9p may cache it.
mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose,msize=512000 host /host ||
    fail "cannot mount the host's tree over 9p"

# Scratch file systems, each of them a TMPDIR for a run: a tmpfs; an
# overlay whose layers are on a tmpfs; the ext4 disk the host made.
mkdir -p /scratch
mount -t tmpfs -o mode=0755 scratch /scratch
mkdir -p /scratch/tmpfs /scratch/layers/lower /scratch/layers/upper /scratch/layers/work /scratch/overlay /scratch/ext4
chmod 1777 /scratch/tmpfs
mount -t overlay -o lowerdir=/scratch/layers/lower,upperdir=/scratch/layers/upper,workdir=/scratch/layers/work overlay /scratch/overlay ||
    fail "cannot mount an overlay"
chmod 1777 /scratch/overlay
mount -t ext4 /dev/vda /scratch/ext4 || fail "cannot mount the ext4 disk /dev/vda"
chmod 1777 /scratch/ext4

case $arch in
amd64)
    # The root: the host's tree with a tmpfs overlay above it, the scratch
    # file systems at /scratch.
    mkdir -p /root-layers
    mount -t tmpfs root-layers /root-layers
    mkdir -p /root-layers/upper /root-layers/work /newroot
    mount -t overlay -o lowerdir=/host,upperdir=/root-layers/upper,workdir=/root-layers/work overlay /newroot ||
        fail "cannot mount an overlay over the host's tree"
    for m in proc sys dev; do mount --rbind /$m /newroot/$m; done
    mkdir -p /newroot/scratch
    mount --rbind /scratch /newroot/scratch
    # ctest of an unprivileged run writes its logs in the build directory.
    chown -R 65534:65534 "/newroot$build/Testing" 2>/dev/null
    # by_user USER COMMAND...: COMMAND in the root as USER (root or
    # nobody). Paths in full: busybox would take a name it has an applet
    # of for itself.
    by_user() {
        local user=$1
        shift
        # TERM=dumb: no colours from ctest on the console.
        if [ "$user" = nobody ]; then
            chroot /newroot /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups \
                /usr/bin/env PATH=/usr/local/bin:/usr/bin:/bin TMPDIR="$tmpdir" HOME=/ TERM=dumb "$@"
        else
            chroot /newroot /usr/bin/env PATH=/usr/local/bin:/usr/bin:/bin TMPDIR="$tmpdir" HOME=/ TERM=dumb "$@"
        fi
    }
    ;;
arm64)
    mkdir -p /usr/lib /etc "$repo"
    mount --bind /host/usr/lib /usr/lib || fail "cannot bind the host's /usr/lib"
    ln -s usr/lib /lib
    mount --bind "/host$repo" "$repo" || fail "cannot bind $repo"
    # GoogleTest keeps what it captures in /tmp, whoever runs it.
    chmod 1777 /tmp
    echo 'root:x:0:0:root:/:/bin/sh' >/etc/passwd
    echo 'nobody:x:65534:65534:nobody:/:/bin/sh' >>/etc/passwd
    echo 'root:x:0:' >/etc/group
    echo 'nogroup:x:65534:' >>/etc/group
    by_user() {
        local user=$1
        shift
        if [ "$user" = nobody ]; then
            TMPDIR=$tmpdir HOME=/ TERM=dumb su -p -s /bin/sh nobody -c "$*"
        else
            env TMPDIR="$tmpdir" HOME=/ TERM=dumb "$@"
        fi
    }
    ;;
esac

echo "== guest kernel: $(uname -r) $(uname -m), $(nproc) processors"

# run_one NAME TMPDIR USER COMMAND: the run with its header and status.
run_one() {
    echo "== run: $1"
    # The command is split into its words on purpose.
    # shellcheck disable=SC2086
    by_user "$3" $4
    status=$?
    # ctest shows no output of a skipped test: its log has the reasons.
    case $4 in
    ctest*) grep -h '^skipped: ' "/newroot$build/Testing/Temporary/LastTest.log" ;;
    esac
    echo "== run $1 status $status"
}

# The runs, one a line of /runs: NAME|TMPDIR|USER|COMMAND. The commands
# hold regular expressions: no file names are made of them. On amd64 they
# run one after the other (ctest spreads each over the processors and
# keeps its logs in the build directory); on arm64 the runs of the list
# are dealt to one lane a processor, each lane's output kept apart and
# printed in the list's order.
set -f
runs=$(wc -l </runs)
if [ "$arch" = amd64 ]; then
    while IFS='|' read -r name tmpdir user command; do
        run_one "$name" "$tmpdir" "$user" "$command"
    done </runs
else
    lanes=$(nproc)
    mkdir -p /scratch/runs
    lane=0
    while [ "$lane" -lt "$lanes" ]; do
        (
            i=0
            while IFS='|' read -r name tmpdir user command; do
                [ $((i % lanes)) -eq "$lane" ] &&
                    run_one "$name" "$tmpdir" "$user" "$command" >"/scratch/runs/$i" 2>&1
                i=$((i + 1))
            done </runs
        ) &
        lane=$((lane + 1))
    done
    wait
    i=0
    while [ "$i" -lt "$runs" ]; do
        cat "/scratch/runs/$i"
        i=$((i + 1))
    done
fi
echo "== guest done"
poweroff -f
