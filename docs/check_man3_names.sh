#!/bin/sh
# Fails unless the NAME section of the page (quillet(3), or the one named)
# that the build made from its header lists exactly the exported names: a
# declaration that the header's reader missed would leave its function out
# of the manual.
# usage: check_man3_names.sh PAGE_3_SCD EXPORTS_TXT [PAGE_NAME]
set -u
page=${3:-quillet}
names=$(sed -n '/^# NAME/,/^# SYNOPSIS/p' "$1" | tr -s ' ,\n' '\n' | sed 's/\\//g' |
        sed -n "/^$page\$/,/^-\$/p" | sed '1d;$d' | sort)
exports=$(sort "$2")
if [ "$names" != "$exports" ]; then
    echo "$page(3) names and the exports differ:"
    printf '%s\n' "$names" > "${TMPDIR:-/tmp}/man3-names.$$"
    printf '%s\n' "$exports" | diff "${TMPDIR:-/tmp}/man3-names.$$" - 
    rm -f "${TMPDIR:-/tmp}/man3-names.$$"
    exit 1
fi
echo "$page(3) names all $(printf '%s\n' "$exports" | wc -l) exported functions"
