#!/bin/sh
# Checks that the quillet command carries the library's core itself: its
# NEEDED list names no libQuillet, so it runs where the library is not
# installed, and a library-only upgrade cannot give it two versions of the
# format.
# usage: needs_no_library.sh QUILLET_BINARY
set -eu
needed=$(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
case "$needed" in
*libQuillet*)
    echo "the command needs the library: NEEDED is $needed"
    exit 1 ;;
esac
echo "NEEDED is $needed"
