#!/usr/bin/env bash
# Checks that a program's --help and its manual page say the same things: every long option one names, the other
# names too, and every command --help lists has an entry in the page.
#   check-manual.sh PROGRAM PAGE
set -euo pipefail
program=$1
page=$2

help=$("$program" --help)
# The page as text: roff's escaped hyphens made plain.
manual=$(sed 's/\\-/-/g' "$page")

long_options() { grep -oE -- '--[a-z][a-z0-9-]*[a-z0-9]' | sort -u; }
failed=0
for option in $(long_options <<<"$help"); do
    grep -qE -- "^\.[A-Z]+ .*${option}([^a-z0-9-]|$)" <<<"$manual" \
        || { echo "$page: $option from --help has no entry"; failed=1; }
done
for option in $(grep -E '^\.(TP|B|BI|BR|IR|RB)' <<<"$manual" | long_options); do
    grep -qE -- "${option}([^a-z0-9-]|$)" <<<"$help" || { echo "$program --help: $option from $page is missing"; failed=1; }
done
# Commands: the lines under "Commands:" up to the next blank line, first word of each.
for command in $(sed -n '/^Commands:/,/^$/{/^  [a-z]/s/^  \([a-z-]*\).*/\1/p}' <<<"$help"); do
    grep -qxE "\.B $command" <<<"$manual" || { echo "$page: command $command from --help has no entry"; failed=1; }
done
exit $failed
