#!/bin/sh
# A short tour of the quillet command on the sample configuration.
# usage: sh examples/tour.sh [BUILD_DIR]   (run from anywhere; default build)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
q="$build/tools/quillet/quillet"
cd "$root"

show() {
    printf '\n$ %s\n' "$*"
    "$@" 2>&1
}

show "$q" list examples/sample.conf
show "$q" get examples/sample.conf title
show "$q" get --fallback examples/sample.conf missing.conf name
show "$q" path --conf examples/sample.conf hello
show "$q" run --conf examples/sample.conf hello world

tour_conf="$build/tour.conf"
cp examples/sample.conf "$tour_conf"
# The sample has comments, quotes and a line that ends the reading, all of
# which a rewrite would drop: set refuses and says so.
show "$q" set "$tour_conf" name tour || echo "(refused, exit $?; the file is unchanged)"
show "$q" set --force "$tour_conf" name tour
show "$q" list "$tour_conf"
