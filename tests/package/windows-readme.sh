#!/usr/bin/env bash
# windows-readme.sh BRENNIC_CLI README
#
# The Windows readme (cmake/windows-readme.txt) shows every command that the
# built brennic-cli's --help lists, in its Russian half and in its English
# half alike: a command added to the program and forgotten in the readme
# fails here. The commands are read from the program's own usage lines, so
# the list cannot go stale beside the program.
set -euo pipefail

cli=$1 readme=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

help=$("$cli" --help) || fail "$cli --help exited $?"
# The usage block: "usage: brennic-cli COMMAND ..." and the lines under it,
# up to the first that is not a usage line. "[COMMAND] --help" names none.
commands=$(awk '
    /^usage: brennic-cli / || (started && /^ +brennic-cli /) {
        started = 1
        sub(/^(usage:)? *brennic-cli /, "")
        if ($1 ~ /^[a-z][a-z-]*$/) print $1
        next
    }
    started { exit }' <<<"$help" | sort -u)
[ -n "$commands" ] || fail "no command found in the usage lines of $cli --help"

# The English half starts at its own title; everything above it is Russian.
english_at=$(grep -n '^Brennic .* for Windows' "$readme" | head -1 | cut -d: -f1 || true)
[ -n "$english_at" ] || fail "$readme has no English title line (Brennic ... for Windows)"
russian=$(head -n $((english_at - 1)) "$readme")
english=$(tail -n +"$english_at" "$readme")
grep -q '^Brennic .* для Windows' <<<"$russian" || fail "the readme does not open with its Russian title (Brennic ... для Windows)"

missing=()
for command in $commands; do
    for half in russian english; do
        # The command as it is typed: brennic-cli, the command, then a space
        # or the line's end (add-keys is not found inside add-keys-and-settings).
        grep -qE "brennic-cli $command( |\$)" <<<"${!half}" || missing+=("$command ($half)")
    done
done
[ ${#missing[@]} -eq 0 ] || fail "$readme does not show: ${missing[*]}"
echo "$readme shows all of: $(tr '\n' ' ' <<<"$commands")"
