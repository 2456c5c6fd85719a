#!/usr/bin/env bash
# Runs one cross-built test program under wine for ctest:
#
#   tests/win32/wine-run.sh PROGRAM.exe [ARGS...]
#
# Rarely, under load, wine exits at once without having started the program:
# a failure with not one byte written. A test program always writes before it
# can fail (GoogleTest's first line), so only such an exit is retried, twice
# at most, and each retry is noted in $BRENNIC_WINE_LOG for the run to report.
# What the program writes is passed on, failures included: standard output
# as it comes, standard error when the program ends.
set -uo pipefail

out=$(mktemp) err=$(mktemp)
trap 'cat "$err" >&2; rm -f "$out" "$err"' EXIT
trap 'exit 143' TERM INT

for attempt in 1 2 3; do
    : >"$err"
    wine "$@" 2>"$err" | tee "$out"
    status=${PIPESTATUS[0]}
    if [ "$status" -eq 0 ] || [ -s "$out" ] || [ -s "$err" ] || [ "$attempt" -eq 3 ]; then
        break
    fi
    echo "$(date -u +%FT%TZ) exit $status with no output, attempt $attempt: $*" \
        >>"${BRENNIC_WINE_LOG:-/dev/null}"
    sleep 1
done
exit "$status"
