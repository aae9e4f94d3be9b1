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

# check lists each line the reader does not take as written, and where and
# why the reading ends; it exits 1 when it lists one.
show "$q" check examples/sample.conf || echo "(exit $?)"

tour_conf="$build/tour.conf"
cp examples/sample.conf "$tour_conf"
# set changes the value of name and adds port where the reader still reaches
# it: the comments, the spacing and the lines after the end stay as they were.
show "$q" set "$tour_conf" name tour
show "$q" set "$tour_conf" port 8080
show cat "$tour_conf"
# --rewrite writes the entries anew, as write_conf() does, dropping the rest.
show "$q" set --rewrite "$tour_conf" name tour
show cat "$tour_conf"
