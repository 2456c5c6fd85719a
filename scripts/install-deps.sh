#!/usr/bin/env bash
# Installs the Debian packages the project builds, tests and runs with, when
# any of them is missing. Safe to run again: it does nothing when all are in.
set -euo pipefail

packages=(
  g++ cmake make
  libgtest-dev libbenchmark-dev
  libssl-dev nlohmann-json3-dev
  # the key registry: SQLite and PostgreSQL's client on Linux (the Windows
  # build compiles in the SQLite of third_party/sqlite), and PostgreSQL's
  # server for the tests
  libsqlite3-dev libpq-dev postgresql
  qt6-base-dev qt6-translations-l10n fonts-wine
  # the package, and the tests that check it
  dpkg-dev lintian desktop-file-utils man-db bash-completion
  # the Windows build and its tests under wine (nlohmann-json3-dev serves it too)
  g++-mingw-w64-x86-64-posix wine wine64 zip
  # what `make windows` hands out: the MSI (wixl, msitools), signatures, and
  # their checks
  wixl msitools osslsigncode openssl unzip
  # `make fuzz`: clang, and its libFuzzer runtime, which Debian 12 ships apart
  clang libclang-rt-14-dev
  # scripts/screenshot.sh: the window on a virtual display with a window manager
  xvfb icewm imagemagick x11-utils xdotool
)

missing=()
# The status is matched whole, not piped into grep -q: grep leaving at its
# match would end dpkg-query by SIGPIPE, which pipefail counts as missing.
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  if [[ $status != *'install ok installed'* ]]; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "Run as root, or install: ${missing[*]}" >&2; exit 1; }
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
