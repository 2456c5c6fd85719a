#!/usr/bin/env bash
# Shows the window on a virtual display with a window manager that has a
# taskbar (IceWM), saves a picture of the whole screen, and prints what the
# window tells the window manager (caption, taskbar text, class).
#
#   scripts/screenshot.sh [PROGRAM] [PICTURE]
#
# PROGRAM defaults to build/ui/brennic, PICTURE to screenshot.png. A Windows
# PROGRAM (.exe) runs under wine, in the prefix $WINEPREFIX (by default
# build-win/wineprefix-window), made ready by tests/win32/run-under-wine.sh. Nothing is left running.
set -euo pipefail

program=${1:-build/ui/brennic}
picture=${2:-screenshot.png}
display=:$((90 + RANDOM % 100))

pids=()
windows=false
case $program in
    *.exe)
        windows=true
        export WINEPREFIX=${WINEPREFIX:-$PWD/build-win/wineprefix-window}
        ;;
esac
cleanup()
{
    if $windows; then wineserver -k 2>/dev/null || true; fi
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
sleep 1
DISPLAY=$display icewm >/dev/null 2>&1 &
pids+=($!)
sleep 2
if $windows; then
    BRENNIC_USE_DISPLAY=1 DISPLAY=$display "$(dirname "$0")/../tests/win32/run-under-wine.sh" \
        "$WINEPREFIX" "$program" &
    pids+=($!)
    sleep 15
else
    DISPLAY=$display "$program" &
    pids+=($!)
    sleep 3
fi

DISPLAY=$display import -window root "$picture"
window=$(DISPLAY=$display xdotool search --class brennic | tail -1 || true)
if $windows; then
    window=$(DISPLAY=$display xdotool search --name 'Brennic team' | tail -1 || true)
fi
if [ -n "$window" ]; then
    DISPLAY=$display xprop -id "$window" WM_NAME _NET_WM_ICON_NAME WM_CLASS
fi
echo "Saved $picture"
