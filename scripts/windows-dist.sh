#!/usr/bin/env bash
# What the Windows build hands out, made from a cross build's programs:
#
#   scripts/windows-dist.sh BUILD DIST VERSION [PKCS12 PASSWORD_FILE]
#
# writes DIST/brennic-VERSION-win64.zip (both programs, stripped, the readme
# and json.md) and DIST/brennic-VERSION-win64.msi (the same, installed into
# Program Files\Brennic). With a PKCS#12 certificate and a file holding its
# password, both programs are signed before they are packed, then the MSI;
# BRENNIC_SIGN_TIMESTAMP=URL also has the signatures timestamped there.
# Needs x86_64-w64-mingw32-strip, zip, wixl and msibuild (msitools), and
# osslsigncode to sign.
set -euo pipefail

build=$1 dist=$2 version=$3 pkcs12=${4:-} password_file=${5:-}
src=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$dist"
dist=$(cd "$dist" && pwd)
zip=$dist/brennic-$version-win64.zip
msi=$dist/brennic-$version-win64.msi

stage=$(mktemp -d "$build/dist-stage.XXXXXX")
trap 'rm -rf "$stage"' EXIT

sign() {
    local file=$1 description=$2
    local timestamp=()
    [ -n "${BRENNIC_SIGN_TIMESTAMP:-}" ] && timestamp=(-ts "$BRENNIC_SIGN_TIMESTAMP")
    osslsigncode sign -pkcs12 "$pkcs12" -readpass "$password_file" -h sha256 \
        -n "$description" "${timestamp[@]}" -in "$file" -out "$file.signed" >/dev/null
    mv "$file.signed" "$file"
}

# The four-part file version of a program, from the fixed block of its
# version information: after the signature 0xFEEF04BD and the block's own
# version, two 32-bit words (major.minor, then build.revision), each read
# here as two little-endian 16-bit halves, low half first.
file_version() {
    local at
    # sed reads every match to the end (head would leave early, and grep's
    # SIGPIPE fail the pipeline); no match at all is told below.
    at=$(LC_ALL=C grep -obUaP '\xbd\x04\xef\xfe' "$1" | LC_ALL=C sed -n '1s/:.*//p' || true)
    [ -n "$at" ] || { echo "no version information in $1" >&2; exit 1; }
    od -An -tu2 -j $((at + 8)) -N8 "$1" | awk '{print $2 "." $1 "." $4 "." $3}'
}

for program in ui/brennic.exe brennic-cli.exe; do
    x86_64-w64-mingw32-strip -o "$stage/$(basename "$program")" "$build/$program"
done
signed=unsigned
if [ -n "$pkcs12" ]; then
    sign "$stage/brennic.exe" "Brennic"
    sign "$stage/brennic-cli.exe" "Brennic command line"
    signed=signed
fi

# Notepad on Windows 7 reads UTF-8 only with its mark, and lines only with CR LF.
{
    printf '\xef\xbb\xbf'
    sed -e "s/@VERSION@/$version/g" -e "/^\[$signed\]/s/^\[$signed\]//" -e '/^\[[a-z]*\]/d' \
        "$src/cmake/windows-readme.txt" | sed 's/$/\r/'
} >"$stage/readme.txt"
sed 's/$/\r/' "$src/docs/json.md" >"$stage/json.md"

rm -f "$zip"
(cd "$stage" && zip -q -X -9 "$zip" brennic.exe brennic-cli.exe readme.txt json.md)

# The MSI. wixl wants names relative to the source it reads.
cp "$src/cmake/windows/brennic.wxs" "$src/widgets/win32/brennic.ico" "$stage/"
msi_version=$version
while [ "$(tr -cd . <<<"$msi_version" | wc -c)" -lt 2 ]; do msi_version+=.0; done
(cd "$stage" && wixl -a x64 -D Version="$msi_version" -o brennic.msi brennic.wxs 2>wixl.log) || {
    cat "$stage/wixl.log" >&2
    exit 1
}
# What wixl leaves wrong, put right table by table:
# - it removes the old version before InstallInitialize, outside the
#   install's transaction, so an upgrade that failed would leave nothing
#   installed; right after it, the removal is rolled back with the rest;
# - the programs' File rows lack the version that decides, on a repair or an
#   upgrade, whether an installed file is older; a versioned file has no hash;
# - its MajorUpgrade knows no AllowSameVersionUpgrades: without it a rebuild
#   of the version installed is installed beside it, two entries in Programs
#   and Features. The upgrade row takes in its highest version; a higher
#   version installed is still refused;
# - it has no Environment element: brennic-cli's folder is put at the end of
#   the machine's PATH with the command line's component, and taken off it
#   when that goes (=-*: set on install, removed on uninstall, the system's);
# - a property has no Secure: an administrator's INSTALLDIR must reach the
#   installer's service.
(
    cd "$stage"
    msiinfo export brennic.msi InstallExecuteSequence | tr -d '\r' >InstallExecuteSequence.idt
    initialize=$(awk -F'\t' 'NR > 3 && $1 == "InstallInitialize" {print $3}' InstallExecuteSequence.idt)
    awk -v at=$((initialize + 1)) 'BEGIN {FS = OFS = "\t"}
        NR > 3 && $1 == "RemoveExistingProducts" {$3 = at} {print}
        END {print "RemoveEnvironmentStrings", "", 3300; print "WriteEnvironmentStrings", "", 5200}' \
        InstallExecuteSequence.idt >seq.tmp && mv seq.tmp InstallExecuteSequence.idt
    window_version=$(file_version brennic.exe) cli_version=$(file_version brennic-cli.exe)
    msiinfo export brennic.msi File | tr -d '\r' |
        awk -v w="$window_version" -v c="$cli_version" 'BEGIN {FS = OFS = "\t"}
            NR > 3 && $3 == "brennic.exe" {$5 = w; $6 = "1033"}
            NR > 3 && $3 == "brennic-cli.exe" {$5 = c; $6 = "1033"} {print}' >File.idt
    msiinfo export brennic.msi MsiFileHash | tr -d '\r' |
        awk -F'\t' 'NR <= 3 || ($1 != "brennic.exe" && $1 != "brennic_cli.exe")' >MsiFileHash.idt
    msiinfo export brennic.msi Upgrade | tr -d '\r' |
        awk 'BEGIN {FS = OFS = "\t"}
            NR > 3 && $7 == "WIX_UPGRADE_DETECTED" && int($5 / 512) % 2 == 0 {$5 += 512} {print}' >Upgrade.idt
    msiinfo export brennic.msi Property | tr -d '\r' |
        awk 'BEGIN {FS = OFS = "\t"} NR > 3 && $1 == "SecureCustomProperties" {$2 = $2 ";INSTALLDIR"} {print}' \
        >Property.idt
    printf '%s\n' $'Environment\tName\tValue\tComponent_' $'s72\tl255\tL255\ts72' $'Environment\tEnvironment' \
        $'PATH\t=-*PATH\t[~];[INSTALLDIR]\tCommandLine' >Environment.idt
    msibuild brennic.msi -i InstallExecuteSequence.idt -i File.idt -i MsiFileHash.idt -i Upgrade.idt \
        -i Property.idt -i Environment.idt
)
[ "$signed" = signed ] && sign "$stage/brennic.msi" "Brennic $version"
mv "$stage/brennic.msi" "$msi"
echo "$zip"
echo "$msi"
