#!/usr/bin/env bash
# Runs a Windows program with a window under wine, on a virtual display of its
# own, in the wine prefix PREFIX (made on first use):
#
#   tests/win32/run-under-wine.sh PREFIX PROGRAM.exe [ARGS...]
#
# The prefix gets the fonts a Windows system has and the window needs
# (Tahoma, and Marlett for the caption buttons), from wine's own. Wine draws
# the windows' captions itself, as Windows does, rather than leaving them to
# the window manager. Every wine process runs on the one display: a wine
# desktop started without it would have no windows to give. With
# BRENNIC_USE_DISPLAY=1 the display is $DISPLAY instead (scripts/screenshot.sh).
set -uo pipefail

if [ -z "${BRENNIC_ON_XVFB:-}" ] && [ -z "${BRENNIC_USE_DISPLAY:-}" ]; then
    exec env BRENNIC_ON_XVFB=1 xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$0" "$@"
fi

export WINEPREFIX=$1
shift
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# A server of this prefix left from elsewhere would keep its own display.
wineserver -k 2>/dev/null
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1
fi
fonts="$WINEPREFIX/drive_c/windows/Fonts"
mkdir -p "$fonts"
for font in tahoma tahomabd marlett; do
    if [ ! -f "$fonts/$font.ttf" ] && [ -f "/usr/share/wine/fonts/$font.ttf" ]; then
        cp "/usr/share/wine/fonts/$font.ttf" "$fonts/"
    fi
done
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 2>&1

# Through the wrapper that retries wine failing to start the program at all.
"$(dirname "$0")/wine-run.sh" "$@"
status=$?
# A wineserver left running would hold the test runner's output open.
wineserver -k 2>/dev/null
exit $status
