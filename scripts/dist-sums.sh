#!/usr/bin/env bash
# Writes DIST/SHA256SUMS for what `make windows` and `make package` hand out
# of VERSION and is there (the zip, the MSI, the Debian packages), in the
# form `sha256sum -c SHA256SUMS` reads:
#
#   scripts/dist-sums.sh DIST VERSION
set -euo pipefail

cd "$1"
shopt -s nullglob
files=()
for file in brennic-"$2"-win64.zip brennic-"$2"-win64.msi brennic-cli_"$2"_*.deb brennic_"$2"_*.deb; do
    [ -f "$file" ] && files+=("$file")
done
rm -f SHA256SUMS
[ ${#files[@]} -eq 0 ] || sha256sum "${files[@]}" >SHA256SUMS
