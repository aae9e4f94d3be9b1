#!/bin/sh
# The power-cut replay of write_conf: an ext4 file system on a dm-log-writes
# device (every write, flush and mark logged in the order the disk made it
# durable), crash_workload writing generations of a file there by
# replacement or in place, and crash_replay checking the file at every
# point of the log where a power cut could have struck.
# Needs root, the dm-log-writes module, dmsetup, losetup and mkfs.ext4;
# the kernel stage's amd64 guest runs it.
# usage: sh tests/crash/power_cut.sh BUILD_DIR replace|in-place COUNT
set -eu
build=${1:?usage: power_cut.sh BUILD_DIR replace|in-place COUNT}
mode=${2:?usage: power_cut.sh BUILD_DIR replace|in-place COUNT}
count=${3:?usage: power_cut.sh BUILD_DIR replace|in-place COUNT}
# The tools are system administrators' ones.
PATH=/usr/sbin:/sbin:$PATH
# Without udev, libdevmapper makes the /dev/mapper nodes itself.
export PATH DM_DISABLE_UDEV=1

work=$(mktemp -d "${TMPDIR:-/tmp}/quillet-power-cut.XXXXXX")
name=quillet-power-cut-$$
data='' log='' check=''
cleanup() {
    umount "$work/logged" 2>/dev/null || true
    umount "$work/replayed" 2>/dev/null || true
    dmsetup remove "$name" 2>/dev/null || true
    for device in $data $log $check; do losetup -d "$device" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/logged" "$work/replayed"

# The file system is made before logging starts: the replay begins from a
# copy of it.
truncate -s 32M "$work/data.img"
mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 "$work/data.img"
cp "$work/data.img" "$work/base.img"
truncate -s 256M "$work/log.img"
data=$(losetup -f --show "$work/data.img")
log=$(losetup -f --show "$work/log.img")
dmsetup create "$name" --table "0 $(blockdev --getsz "$data") log-writes $data $log"

mount -t ext4 "/dev/mapper/$name" "$work/logged"
"$build/tests/crash/crash_workload" "$mode" "$work/logged/app.conf" "$count" "$name"
umount "$work/logged"
# Removing the target logs its last entries and the final entry count.
dmsetup remove "$name"
losetup -d "$data" "$log"
data='' log=''

check=$(losetup -f --show "$work/base.img")
"$build/tests/crash/crash_replay" "$mode" "$work/log.img" "$work/base.img" "$check" \
    "$work/replayed" app.conf
