#!/usr/bin/env bash
# Writes DIST/SHA256SUMS for what `make windows` and `make package` hand out
# of VERSION and is there (the zip, the MSI, the Debian packages), in the
# form `sha256sum -c SHA256SUMS` reads:
#
#   scripts/dist-sums.sh DIST VERSION DEBVERSION
#
# DEBVERSION is the Debian packages' version (VERSION-REVISION); without it
# no package is listed.
set -euo pipefail

cd "$1"
shopt -s nullglob
files=()
debs=()
[ -z "${3:-}" ] || debs=(brennic-cli_"$3"_*.deb brennic_"$3"_*.deb)
for file in brennic-"$2"-win64.zip brennic-"$2"-win64.msi "${debs[@]}"; do
    [ -f "$file" ] && files+=("$file")
done
rm -f SHA256SUMS
[ ${#files[@]} -eq 0 ] || sha256sum "${files[@]}" >SHA256SUMS
