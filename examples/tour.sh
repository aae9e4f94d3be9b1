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

# check lists each line that the reader does not take as its author would
# expect, and where and why the reading ends; it exits 1 when it lists one,
# and with -q tells by its status alone.
show "$q" check examples/sample.conf || echo "(exit $?)"
show "$q" check -q examples/sample.conf || echo "(exit $?)"

tour_conf="$build/tour.conf"
cp examples/sample.conf "$tour_conf"
# set changes the value of name; the quotes of title stay around its new
# value, and the comments, the spacing and the lines after the end stay as
# they were. A new key would go where the reader still reaches it, but the
# reading of this file ends before its end, as in a file of another format:
# set refuses to add port (exit 1, the file as it was) unless --add-anyway
# says to. unset removes every line of note.
show "$q" set "$tour_conf" name tour
show "$q" set "$tour_conf" title "Tour tools"
show "$q" set "$tour_conf" port 8080 || echo "(exit $?)"
show "$q" set --add-anyway "$tour_conf" port 8080
show "$q" unset "$tour_conf" note
show cat "$tour_conf"
show "$q" get "$tour_conf" title
# --rewrite writes the entries anew, as write_conf() does, dropping the rest.
show "$q" set --rewrite "$tour_conf" name tour
show cat "$tour_conf"
