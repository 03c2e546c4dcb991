#!/usr/bin/env bash
# Every option that a program's --help names is the subject of an entry on its man page (a bold
# macro line that names it), so the page cannot fall behind the program.
#
# Usage: man-options-check.sh PROGRAM PAGE
set -euo pipefail

program=$1
page=$2

options=$("$program" --help | grep -o -- '--[a-z][a-z-]*' | sort -u)
if [ -z "$options" ]; then
    echo "$program --help names no options"
    exit 1
fi
# The page's macro lines in bold, with roff's \- read as a plain hyphen.
entries=$(grep -E '^\.B[IR]? ' "$page" | sed 's/\\-/-/g')
missing=0
for option in $options; do
    if ! grep -qE -- "(^|[ \"])${option}([^a-z-]|$)" <<< "$entries"; then
        echo "$option is in $program --help but has no entry in $page"
        missing=1
    fi
done
exit "$missing"
