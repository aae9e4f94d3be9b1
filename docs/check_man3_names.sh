#!/bin/sh
# Fails unless the NAME section of the quillet(3) that the build made from
# the header lists exactly the exported names: a declaration that the
# header's reader missed would leave its function out of the manual.
# usage: check_man3_names.sh QUILLET_3_SCD EXPORTS_TXT
set -u
names=$(sed -n '/^# NAME/,/^# SYNOPSIS/p' "$1" | tr -s ' ,\n' '\n' |
        sed -n '/^quillet$/,/^-$/p' | sed '1d;$d' | sed 's/\\//g' | sort)
exports=$(sort "$2")
if [ "$names" != "$exports" ]; then
    echo "quillet(3) names and the exports differ:"
    printf '%s\n' "$names" > "${TMPDIR:-/tmp}/man3-names.$$"
    printf '%s\n' "$exports" | diff "${TMPDIR:-/tmp}/man3-names.$$" - 
    rm -f "${TMPDIR:-/tmp}/man3-names.$$"
    exit 1
fi
echo "quillet(3) names all $(printf '%s\n' "$exports" | wc -l) exported functions"
