#!/usr/bin/env bash
# What the Windows build hands out, made from a cross build's programs:
#
#   scripts/windows-dist.sh BUILD DIST VERSION
#   scripts/windows-dist.sh --check-signing
#
# writes DIST/brennic-VERSION-win64.zip (both programs, stripped, the readme
# and json.md) and DIST/brennic-VERSION-win64.msi (the same, installed into
# Program Files\Brennic). Signed, both programs are signed before they are
# packed, then the MSI, by one of:
#   BRENNIC_SIGN_PKCS12=FILE.pfx  BRENNIC_SIGN_PASSWORD_FILE=FILE (its password)
#   BRENNIC_SIGN_PKCS11_MODULE=the token's PKCS#11 module (.so)
#   BRENNIC_SIGN_PKCS11_KEY=pkcs11:... (the key's URI in the token)
#   BRENNIC_SIGN_PKCS11_CERT=FILE (the certificate, PEM or DER) or pkcs11:...
#   [BRENNIC_SIGN_PKCS11_ENGINE=OpenSSL's pkcs11 engine, where it is not found
#    by that name] [BRENNIC_SIGN_PASSWORD_FILE=FILE holding the token's PIN]
# BRENNIC_SIGN_TIMESTAMP=URL has every signature timestamped by that RFC 3161
# server. --check-signing only checks these settings, as the first thing
# `make windows` does. Needs x86_64-w64-mingw32-strip, zip, wixl and
# msibuild (msitools), and osslsigncode to sign.
set -euo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
pkcs12=${BRENNIC_SIGN_PKCS12:-} password_file=${BRENNIC_SIGN_PASSWORD_FILE:-}
module=${BRENNIC_SIGN_PKCS11_MODULE:-} key=${BRENNIC_SIGN_PKCS11_KEY:-}
cert=${BRENNIC_SIGN_PKCS11_CERT:-} engine=${BRENNIC_SIGN_PKCS11_ENGINE:-}
timestamp=${BRENNIC_SIGN_TIMESTAMP:-}

# The signing settings are checked before anything is built: a release must
# not come out unsigned, or signed otherwise than asked, for a name mistyped.
refuse() { echo "windows-dist.sh: $*" >&2; exit 2; }
signer=()
if [ -n "$pkcs12" ]; then
    [ -z "$module$key$cert$engine" ] || refuse "sign with SIGN_PKCS12 or with SIGN_PKCS11_*, not both"
    [ -n "$password_file" ] || refuse "SIGN_PKCS12 needs SIGN_PASSWORD_FILE too"
    [ -f "$pkcs12" ] || refuse "SIGN_PKCS12: $pkcs12 is not a file"
    [ -f "$password_file" ] || refuse "SIGN_PASSWORD_FILE: $password_file is not a file"
    signer=(-pkcs12 "$pkcs12" -readpass "$password_file")
elif [ -n "$module$key$cert$engine" ]; then
    [ -n "$module" ] && [ -n "$key" ] && [ -n "$cert" ] ||
        refuse "a token needs SIGN_PKCS11_MODULE, SIGN_PKCS11_KEY and SIGN_PKCS11_CERT"
    [ -f "$module" ] || refuse "SIGN_PKCS11_MODULE: $module is not a file"
    [[ $key == pkcs11:* ]] || refuse "SIGN_PKCS11_KEY: '$key' is not a pkcs11: URI"
    [ -z "$engine" ] || [ -f "$engine" ] || refuse "SIGN_PKCS11_ENGINE: $engine is not a file"
    [ -z "$engine" ] || signer+=(-pkcs11engine "$engine")
    signer+=(-pkcs11module "$module")
    # The certificate in the token itself, or a file beside it.
    if [[ $cert == pkcs11:* ]]; then
        signer+=(-pkcs11cert "$cert")
    else
        [ -f "$cert" ] || refuse "SIGN_PKCS11_CERT: $cert is neither a file nor a pkcs11: URI"
        signer+=(-certs "$cert")
    fi
    signer+=(-key "$key")
    if [ -n "$password_file" ]; then
        [ -f "$password_file" ] || refuse "SIGN_PASSWORD_FILE: $password_file is not a file"
        signer+=(-readpass "$password_file")
    fi
elif [ -n "$password_file" ]; then
    refuse "SIGN_PASSWORD_FILE without SIGN_PKCS12 or SIGN_PKCS11_*: nothing to sign with"
fi
if [ -n "$timestamp" ]; then
    [ ${#signer[@]} -gt 0 ] || refuse "SIGN_TIMESTAMP without a certificate: nothing is signed to timestamp"
    signer+=(-ts "$timestamp")
fi
if [ ${#signer[@]} -gt 0 ]; then
    command -v osslsigncode >/dev/null || refuse "signing needs osslsigncode (scripts/install-deps.sh installs it)"
fi
[ "${1:-}" = --check-signing ] && exit 0

build=$1 dist=$2 version=$3
mkdir -p "$dist"
dist=$(cd "$dist" && pwd)
zip=$dist/brennic-$version-win64.zip
msi=$dist/brennic-$version-win64.msi

stage=$(mktemp -d "$build/dist-stage.XXXXXX")
trap 'rm -rf "$stage"' EXIT

sign() {
    local file=$1 description=$2
    osslsigncode sign "${signer[@]}" -h sha256 -n "$description" -in "$file" -out "$file.signed" \
        >"$stage/sign.log" 2>&1 || {
        cat "$stage/sign.log" >&2
        echo "windows-dist.sh: signing $(basename "$file") failed" >&2
        exit 1
    }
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
if [ ${#signer[@]} -gt 0 ]; then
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
