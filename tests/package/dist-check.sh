#!/usr/bin/env bash
# dist-check.sh WHAT BUILD VERSION
#
# One check of what `make windows` hands out, made by scripts/windows-dist.sh
# from the cross build in BUILD into a folder of this check's own:
#   files   the zip's files, the readme, SHA256SUMS, and the MSI's tables
#   install the MSI under wine, in a prefix of its own: installs silently into
#           the folder given, the installed command line runs and is on the
#           PATH, a rebuild of the same version and a higher version replace
#           it in that folder, a lower one is refused, and removing it
#           leaves nothing behind
#   signed  a build signed with a throwaway code-signing certificate: every
#           program and the MSI carry a signature that verifies
#   timestamped  the same, with SIGN_TIMESTAMP's server: a throwaway RFC 3161
#           server on this machine, whose timestamp every signature carries
#   signing-settings  signing settings that do not make a whole signer are
#           refused before anything is built; a PKCS#11 token's settings
#           reach osslsigncode as its options, for every file signed
# Exits 0 when the check passes, 1 when it fails, 77 when a tool it needs is
# missing.
set -euo pipefail

what=$1 build=$(cd "$2" && pwd) version=$3
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$build/dist-check/$what
zip=$work/dist/brennic-$version-win64.zip
msi=$work/dist/brennic-$version-win64.msi

fail() { echo "FAIL: $*" >&2; exit 1; }
# Whether the text on standard input has a line that grep matches with these
# options. Unlike `... | grep -q`, it reads its input to the end: grep -q
# leaves at the first match, the writer before it dies of SIGPIPE, and
# pipefail turns that into a check that fails for no fault of the build.
holds() { local text; text=$(cat); grep -q "$@" <<<"$text"; }
skip() { echo "SKIPPED: $*"; exit 77; }
need() {
    command -v "$1" >/dev/null || skip "$1 is not installed (scripts/install-deps.sh installs it)"
}
for tool in zip unzip wixl msiinfo msibuild x86_64-w64-mingw32-strip; do need "$tool"; done

rm -rf "$work"
mkdir -p "$work"
# Each check signs as it says and no other way, whatever the caller's
# environment holds.
for setting in PKCS12 PASSWORD_FILE PKCS11_MODULE PKCS11_KEY PKCS11_CERT PKCS11_ENGINE TIMESTAMP; do
    unset "BRENNIC_SIGN_$setting"
done

# A throwaway self-signed code-signing certificate, WORK/cert.pem with its
# key, and as WORK/cert.pfx with the password in WORK/password.txt.
throwaway_signer() {
    need osslsigncode
    need openssl
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Brennic test signer" \
        -addext keyUsage=critical,digitalSignature -addext extendedKeyUsage=codeSigning \
        -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
    echo "throwaway password" >"$work/password.txt"
    openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -out "$work/cert.pfx" \
        -passout file:"$work/password.txt"
}

# Every program, in the zip and in the MSI, and the MSI itself carry a
# signature by the throwaway signer that verifies; verify's words on each
# are left in WORK/verify-NAME.log.
verify_all() {
    mkdir "$work/from-zip" "$work/from-msi"
    unzip -q "$zip" -d "$work/from-zip"
    msiextract -C "$work/from-msi" "$msi" >/dev/null
    in_msi() { find "$work/from-msi" -name "$1" | head -1; }
    local file n=0
    for file in "$work/from-zip/brennic.exe" "$work/from-zip/brennic-cli.exe" "$msi" \
        "$(in_msi brennic.exe)" "$(in_msi brennic-cli.exe)"; do
        [ -f "$file" ] || fail "a program is missing from the MSI"
        n=$((n + 1))
        osslsigncode verify -CAfile "$work/cert.pem" "$@" -in "$file" >"$work/verify-$n.log" 2>&1 ||
            { cat "$work/verify-$n.log" >&2; fail "$(basename "$file") has no signature that verifies"; }
        grep -q 'Brennic test signer' "$work/verify-$n.log" || fail "$(basename "$file") is signed by someone else"
    done
    tr -d '\r' <"$work/from-zip/readme.txt" | holds 'подписаны цифровой подписью:' ||
        fail "a signed build's readme does not say it is signed"
    ! tr -d '\r' <"$work/from-zip/readme.txt" | holds -e SmartScreen -e unsigned -e 'не подписана' ||
        fail "a signed build's readme still says it is unsigned"
}

# One table of the MSI, without its three header lines.
table() { msiinfo export "$1" "$2" | tr -d '\r' | tail -n +4; }
property() { table "$1" Property | awk -F'\t' -v p="$2" '$1 == p {print $2}'; }

case $what in
files)
    "$src/scripts/windows-dist.sh" "$build" "$work/dist" "$version" >/dev/null
    (cd "$src" && bash scripts/dist-sums.sh "$work/dist" "$version")

    # The zip: both programs, the readme and the JSON document, nothing else.
    diff <(printf '%s\n' brennic-cli.exe brennic.exe json.md readme.txt) \
        <(unzip -Z1 "$zip" | sort) || fail "the zip's files differ (< expected, > in the zip)"
    mkdir "$work/unzipped"
    unzip -q "$zip" -d "$work/unzipped"
    readme=$work/unzipped/readme.txt
    # For Notepad: the UTF-8 mark, every line ended by CR LF.
    [ "$(head -c3 "$readme" | od -An -tx1 | tr -d ' ')" = efbbbf ] || fail "the readme lacks the UTF-8 mark"
    [ "$(grep -c $'\r$' "$readme")" = "$(wc -l <"$readme")" ] || fail "a readme line does not end in CR LF"
    text=$(tr -d '\r' <"$readme")
    # Russian first, then English.
    ru=$(grep -n 'Резервная копия' <<<"$text" | head -1 | cut -d: -f1 || true)
    en=$(grep -n 'The backup is the reference' <<<"$text" | head -1 | cut -d: -f1 || true)
    [ -n "$ru" ] && [ -n "$en" ] && [ "$ru" -lt "$en" ] || fail "the readme is not Russian first, English second"
    for must in "Brennic $version" '1 703 936' '262 144' '65 536' '1,703,936' '262,144' '65,536' \
        FIRMWARE.backup FIRMWARE.backup1 'brennic-cli check ' 'brennic-cli status ' \
        'brennic-cli restore ' 'brennic-cli batch ' ' 64 ' ' 65 ' ' 70 ' json.md SmartScreen \
        FIRMWARE.replaced FIRMWARE.replaced.2 'Сохранил заменённый образ: FIRMWARE.replaced' \
        'is kept as FIRMWARE.replaced' FIRMWARE.before-rebase-N FIRMWARE.backup.before-rebase-N \
        "msiexec /x brennic-$version-win64.msi" 'Программы и компоненты' 'Programs and Features' \
        SHA256SUMS "certutil -hashfile brennic-$version-win64.msi SHA256" 'chcp 65001' \
        'Get-Content -Encoding UTF8' 'UTF-8 без метки BOM' 'UTF-8 without a byte order mark'; do
        grep -qF -- "$must" <<<"$text" || fail "the readme does not say '$must'"
    done
    # Unsigned: both halves say so and keep the SmartScreen warning; no line
    # marker is left.
    ! grep -q '^\[' <<<"$text" || fail "a line marker is left in the readme"
    for must in 'Эта сборка не подписана' 'This build is unsigned'; do
        grep -qF -- "$must" <<<"$text" || fail "an unsigned build's readme does not say '$must'"
    done
    ! grep -q 'подписаны цифровой подписью:' <<<"$text" || fail "an unsigned build's readme says it is signed"
    cmp <(tr -d '\r' <"$work/unzipped/json.md") "$src/docs/json.md" || fail "json.md differs from docs/json.md"

    # SHA256SUMS: both files, as sha256sum -c reads them.
    diff <(printf '%s\n' "$(basename "$msi")" "$(basename "$zip")") \
        <(awk '{print $2}' "$work/dist/SHA256SUMS" | sort) || fail "SHA256SUMS lists other files"
    (cd "$work/dist" && sha256sum --quiet -c SHA256SUMS) || fail "sha256sum -c rejects SHA256SUMS"

    # The MSI's tables.
    for p in "ProductName Brennic" "Manufacturer Brennic team" "ALLUSERS 1" \
        "UpgradeCode {0D6F5D0B-6C43-4E55-9C2B-2B7C1F0E8A31}" "ARPPRODUCTICON brennic.ico"; do
        [ "$(property "$msi" "${p%% *}")" = "${p#* }" ] || fail "the MSI's ${p%% *} is '$(property "$msi" "${p%% *}")'"
    done
    [[ "$(property "$msi" ProductVersion)" == "$version".* ]] || fail "the MSI's version is not $version"
    msiinfo suminfo "$msi" | holds '^Template: x64;' || fail "the MSI is not a 64-bit package"
    # The old version goes inside the install's transaction: after
    # InstallInitialize, before anything is installed.
    sequence() { table "$msi" InstallExecuteSequence | awk -F'\t' -v a="$1" '$1 == a {print $3}'; }
    removal=$(sequence RemoveExistingProducts) initialize=$(sequence InstallInitialize)
    [ -n "$removal" ] && [ "$removal" -gt "$initialize" ] && [ "$removal" -lt "$(sequence ProcessComponents)" ] ||
        fail "RemoveExistingProducts ($removal) is not right after InstallInitialize ($initialize)"
    # Each program's row has the version its file carries; a versioned file no hash.
    for program in brennic.exe brennic-cli.exe; do
        row=$(table "$msi" File | awk -F'\t' -v f="$program" '$3 == f')
        [ "$(cut -f5 <<<"$row")" = "$version.0.0" ] || [ "$(cut -f5 <<<"$row")" = "$version.0" ] ||
            fail "the File row of $program has version '$(cut -f5 <<<"$row")'"
        ! table "$msi" MsiFileHash | cut -f1 | holds -x "$(cut -f1 <<<"$row")" ||
            fail "$program, a versioned file, has a hash row"
    done
    [ "$(table "$msi" File | cut -f3 | sort | tr '\n' ' ')" = "brennic-cli.exe brennic.exe json.md readme.txt " ] ||
        fail "the MSI installs other files"
    table "$msi" Shortcut | awk -F'\t' '$2 == "ProgramMenuFolder" && $3 == "Brennic" && $4 == "Window"' | holds . ||
        fail "no Start-menu shortcut to the window"
    table "$msi" Directory | awk -F'\t' '$1 == "INSTALLDIR" && $2 == "ProgramFiles64Folder" && $3 == "Brennic"' |
        grep -q . || fail "the MSI does not install into Program Files\\Brennic"
    # What wixl cannot write and windows-dist.sh puts in: the folder at the
    # end of the machine's PATH while the command line is installed, and a
    # rebuild of the same version found as an older one (the upgrade row
    # takes in its highest version, 512), a higher one still refused.
    [ "$(table "$msi" Environment | cut -f2-4)" = $'=-*PATH\t[~];[INSTALLDIR]\tCommandLine' ] ||
        fail "the MSI's Environment table is '$(table "$msi" Environment)'"
    [ -n "$(sequence WriteEnvironmentStrings)" ] && [ -n "$(sequence RemoveEnvironmentStrings)" ] ||
        fail "the MSI does not run the Environment table's actions"
    upgrade=$(table "$msi" Upgrade | awk -F'\t' '$7 == "WIX_UPGRADE_DETECTED" {print $3, int($5 / 512) % 2}')
    [ "$upgrade" = "$(property "$msi" ProductVersion) 1" ] || fail "the upgrade row, version and inclusive: '$upgrade'"
    # Programs and Features' InstallLocation is set before the product is registered.
    [ "$(sequence SetARPINSTALLLOCATION)" -lt "$(sequence RegisterProduct)" ] ||
        fail "ARPINSTALLLOCATION is set after the product is registered"
    ;;

install)
    need wine
    export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    # The prefix's own server, stopped however the check ends: one left
    # running would hold the test runner's output open.
    trap 'wineserver -k 2>/dev/null || true' EXIT
    "$src/scripts/windows-dist.sh" "$build" "$work/dist" "$version" >/dev/null
    # A higher version, told apart by its readme.
    "$src/scripts/windows-dist.sh" "$build" "$work/dist" "$version.1" >/dev/null
    newer=$work/dist/brennic-$version.1-win64.msi
    # The same version built once more: another product code, as each build has.
    "$src/scripts/windows-dist.sh" "$build" "$work/rebuilt" "$version" >/dev/null
    rebuilt=$work/rebuilt/brennic-$version-win64.msi
    code=$(property "$msi" ProductCode) rebuilt_code=$(property "$rebuilt" ProductCode)
    [ "$code" != "$rebuilt_code" ] || fail "two builds share the product code $code"
    wineboot -i >/dev/null 2>&1

    c=$WINEPREFIX/drive_c
    # Not the default: an administrator's folder is where every later
    # install of the product goes.
    chosen='C:\Brennic tools\'
    folder="$c/Brennic tools"
    # Wine puts a per-machine shortcut in the user's Start menu rather than
    # the common one; either is where the user finds it.
    shortcuts() {
        find "$c/ProgramData/Microsoft/Windows/Start Menu/Programs" \
            "$c/users/$(id -un)/AppData/Roaming/Microsoft/Windows/Start Menu/Programs" \
            -maxdepth 1 -name Brennic.lnk 2>/dev/null
    }
    # The Programs and Features entries named Brennic, one "key version" a line.
    entries() {
        wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null | tr -d '\r' |
            awk '/^HKEY/ {key = $0} $1 == "DisplayName" && $3 == "Brennic" {named[key] = 1}
                 $1 == "DisplayVersion" {ver[key] = $3}
                 END {for (k in named) print k, ver[k]}'
    }
    msiexec() { wine msiexec "$@" </dev/null >/dev/null 2>&1; }
    # A value of the registry, as reg prints it after its name and type.
    value() {
        wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' |
            awk -v n="$2" 'tolower($1) == tolower(n) {sub(/^ *[^ ]+ +REG_[A-Z_]+ */, ""); print}'
    }
    machine_path() { value 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' Path; }
    # How many times the install folder is on the machine's PATH.
    on_path() { machine_path | tr ';' '\n' | grep -cxF "$chosen" || true; }
    # The installed product: one entry, of this version and product code, in
    # the chosen folder, which Programs and Features and the PATH know.
    installed() {
        local want_version=$1 want_code=$2 key
        [ "$(entries | wc -l)" = 1 ] && [[ "$(entries)" == *" $want_version" ]] ||
            fail "Programs and Features shows: $(entries)"
        key=$(entries | cut -d' ' -f1)
        [ "${key##*\\}" = "$want_code" ] || fail "the entry is ${key##*\\}, not $want_code"
        [ "$(value "$key" InstallLocation)" = "$chosen" ] ||
            fail "the entry's InstallLocation is '$(value "$key" InstallLocation)'"
        [ "$(value 'HKLM\Software\Brennic' InstallDir)" = "$chosen" ] ||
            fail "the remembered folder is '$(value 'HKLM\Software\Brennic' InstallDir)'"
        [ "$(on_path)" = 1 ] || fail "the folder is $(on_path) times on the PATH: $(machine_path)"
        [ -f "$folder/brennic-cli.exe" ] && [ -f "$folder/brennic.exe" ] || fail "a program is missing"
    }
    path_before=$(machine_path)

    msiexec /i "$(winepath -w "$msi")" /qn INSTALLDIR="$chosen" || fail "msiexec /i exited $?"
    for file in brennic.exe brennic-cli.exe readme.txt json.md; do
        [ -f "$folder/$file" ] || fail "$file is not installed"
    done
    [ ! -e "$c/Program Files/Brennic" ] || fail "the install went to Program Files, not to $chosen"
    shown=$(wine "${chosen}brennic-cli.exe" --version </dev/null 2>/dev/null | tr -d '\r')
    [[ "$shown" == "Brennic v. $version (revision "?*")" ]] || fail "the installed brennic-cli --version says '$shown'"
    [ -n "$(shortcuts)" ] || fail "no Start-menu shortcut after installing"
    [ "$(entries | wc -l)" = 1 ] && [[ "$(entries)" == *" $version.0" ]] ||
        fail "Programs and Features shows: $(entries)"
    key=$(entries | cut -d' ' -f1 | sed 's/.*\\//')
    wine reg query "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$key" /v Publisher \
        2>/dev/null | holds 'Brennic team' || fail "the entry names no publisher"
    [ -f "$c/windows/Installer/$key/brennic.ico" ] || fail "the entry's icon is not published"
    installed "$version.0" "$code"

    # A rebuild of the version installed takes its place: one entry, the
    # rebuild's, in the folder remembered.
    msiexec /i "$(winepath -w "$rebuilt")" /qn || fail "msiexec /i of the rebuild exited $?"
    installed "$version.0" "$rebuilt_code"
    [ "$(shortcuts | wc -l)" = 1 ] || fail "the rebuild left $(shortcuts | wc -l) shortcuts"

    msiexec /i "$(winepath -w "$newer")" /qn || fail "msiexec /i of the higher version exited $?"
    [ "$(entries | wc -l)" = 1 ] && [[ "$(entries)" == *" $version.1" ]] ||
        fail "after the upgrade Programs and Features shows: $(entries)"
    head -1 "$folder/readme.txt" | holds "Brennic $version.1 " || fail "the upgrade left the old readme"
    [ -f "$folder/brennic-cli.exe" ] && [ -f "$folder/brennic.exe" ] || fail "the upgrade lost a program"
    [ "$(shortcuts | wc -l)" = 1 ] || fail "the upgrade left $(shortcuts | wc -l) shortcuts"
    installed "$version.1" "$(property "$newer" ProductCode)"

    # A lower version is refused and changes nothing.
    if msiexec /i "$(winepath -w "$msi")" /qn; then fail "the lower version was installed over the higher"; fi
    installed "$version.1" "$(property "$newer" ProductCode)"
    head -1 "$folder/readme.txt" | holds "Brennic $version.1 " || fail "the refused downgrade changed the readme"

    msiexec /x "$(winepath -w "$newer")" /qn || fail "msiexec /x exited $?"
    left=$(find "$folder" -type f 2>/dev/null || true)
    [ -z "$left" ] || fail "removing left files: $left"
    [ -z "$(shortcuts)" ] || fail "removing left the shortcut"
    [ -z "$(entries)" ] || fail "removing left the entry: $(entries)"
    # The PATH's folders are those before the install. Wine leaves the
    # separator of each value it took off (";;"): an empty entry, no folder.
    folders() { tr ';' '\n' | grep . || true; }
    [ "$(machine_path | folders)" = "$(folders <<<"$path_before")" ] ||
        fail "removing left the PATH as $(machine_path)"
    [ -z "$(value 'HKLM\Software\Brennic' InstallDir)" ] || fail "removing left the remembered folder"
    # Passed: the prefix (some hundreds of megabytes) goes; a failed check's
    # stays to be looked at.
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    rm -rf "$WINEPREFIX"
    ;;

signed)
    throwaway_signer
    BRENNIC_SIGN_PKCS12=$work/cert.pfx BRENNIC_SIGN_PASSWORD_FILE=$work/password.txt \
        "$src/scripts/windows-dist.sh" "$build" "$work/dist" "$version" >/dev/null
    verify_all
    # No server given, no timestamp asked for.
    for log in "$work"/verify-*.log; do
        grep -q 'Timestamp is not available' "$log" || fail "a signature is timestamped with no server given"
    done
    ;;

timestamped)
    throwaway_signer
    need python3
    # The server's own certificate, for timestamping alone, and its reply
    # made by openssl ts from each query posted to it.
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Brennic test timestamps" \
        -addext keyUsage=critical,digitalSignature -addext extendedKeyUsage=critical,timeStamping \
        -keyout "$work/tsa-key.pem" -out "$work/tsa.pem" 2>/dev/null
    cat >"$work/tsa.cnf" <<TSA
[tsa]
default_tsa = here
[here]
serial = $work/tsa-serial
signer_cert = $work/tsa.pem
signer_key = $work/tsa-key.pem
signer_digest = sha256
default_policy = 1.3.6.1.4.1.99999.1
digests = sha1, sha256, sha384, sha512
ess_cert_id_alg = sha256
TSA
    echo 01 >"$work/tsa-serial"
    cat >"$work/tsa.py" <<'SERVER'
import http.server, subprocess, sys
config = sys.argv[1]
class Reply(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers["Content-Length"]))
        made = subprocess.run(["openssl", "ts", "-reply", "-config", config, "-queryfile", "/dev/stdin",
                               "-out", "/dev/stdout"], input=query, capture_output=True)
        self.send_response(200 if made.returncode == 0 else 500)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(made.stdout)))
        self.end_headers()
        self.wfile.write(made.stdout)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Reply)
print(server.server_port, flush=True)
server.serve_forever()
SERVER
    python3 "$work/tsa.py" "$work/tsa.cnf" >"$work/tsa.port" 2>"$work/tsa.log" &
    server=$!
    trap 'kill $server 2>/dev/null || true' EXIT
    # The server says its port once it listens.
    while [ ! -s "$work/tsa.port" ]; do
        kill -0 $server 2>/dev/null || { cat "$work/tsa.log" >&2; fail "the timestamp server did not start"; }
        sleep 0.1
    done
    BRENNIC_SIGN_PKCS12=$work/cert.pfx BRENNIC_SIGN_PASSWORD_FILE=$work/password.txt \
        BRENNIC_SIGN_TIMESTAMP=http://127.0.0.1:$(cat "$work/tsa.port")/ \
        "$src/scripts/windows-dist.sh" "$build" "$work/dist" "$version" >/dev/null
    verify_all -TSA-CAfile "$work/tsa.pem"
    for log in "$work"/verify-*.log; do
        grep -q 'Brennic test timestamps' "$log" || { cat "$log" >&2; fail "a signature carries no timestamp"; }
    done
    # A server that does not answer fails the build rather than leave the
    # signatures without the timestamp asked for.
    kill $server
    wait $server 2>/dev/null || true
    if BRENNIC_SIGN_PKCS12=$work/cert.pfx BRENNIC_SIGN_PASSWORD_FILE=$work/password.txt \
        BRENNIC_SIGN_TIMESTAMP=http://127.0.0.1:$(cat "$work/tsa.port")/ \
        "$src/scripts/windows-dist.sh" "$build" "$work/unreached" "$version" >/dev/null 2>"$work/unreached.log"; then
        fail "signing with a timestamp server that does not answer succeeded"
    fi
    [ ! -e "$work/unreached/brennic-$version-win64.zip" ] || fail "a build whose timestamp failed left a zip"
    ;;

signing-settings)
    throwaway_signer
    touch "$work/module.so" "$work/engine.so"
    dist_with() { env "$@" "$src/scripts/windows-dist.sh" "$build" "$work/refused" "$version"; }
    # Each refused before anything is built: exit 2, its reason, no folder made.
    while IFS='|' read -r settings reason; do
        # shellcheck disable=SC2086
        if dist_with ${settings//WORK/$work} >/dev/null 2>"$work/refused.log"; then
            fail "signing with '$settings' was not refused"
        fi
        grep -qF -- "$reason" "$work/refused.log" || fail "'$settings' was refused with: $(cat "$work/refused.log")"
        [ ! -e "$work/refused" ] || fail "'$settings' was refused after the build began"
        # make windows asks the same first, before it builds.
        # shellcheck disable=SC2086
        ! env ${settings//WORK/$work} "$src/scripts/windows-dist.sh" --check-signing 2>/dev/null ||
            fail "--check-signing passes '$settings'"
    done <<'CASES'
BRENNIC_SIGN_PKCS12=WORK/cert.pfx|SIGN_PKCS12 needs SIGN_PASSWORD_FILE too
BRENNIC_SIGN_PKCS12=WORK/missing.pfx BRENNIC_SIGN_PASSWORD_FILE=WORK/password.txt|missing.pfx is not a file
BRENNIC_SIGN_PKCS12=WORK/cert.pfx BRENNIC_SIGN_PASSWORD_FILE=WORK/missing.txt|missing.txt is not a file
BRENNIC_SIGN_PKCS12=WORK/cert.pfx BRENNIC_SIGN_PASSWORD_FILE=WORK/password.txt BRENNIC_SIGN_PKCS11_MODULE=WORK/module.so|not both
BRENNIC_SIGN_PKCS11_MODULE=WORK/module.so BRENNIC_SIGN_PKCS11_KEY=pkcs11:object=sign|needs SIGN_PKCS11_MODULE, SIGN_PKCS11_KEY and SIGN_PKCS11_CERT
BRENNIC_SIGN_PKCS11_KEY=pkcs11:object=sign BRENNIC_SIGN_PKCS11_CERT=WORK/cert.pem|needs SIGN_PKCS11_MODULE
BRENNIC_SIGN_PKCS11_MODULE=WORK/missing.so BRENNIC_SIGN_PKCS11_KEY=pkcs11:object=sign BRENNIC_SIGN_PKCS11_CERT=WORK/cert.pem|missing.so is not a file
BRENNIC_SIGN_PKCS11_MODULE=WORK/module.so BRENNIC_SIGN_PKCS11_KEY=WORK/key.pem BRENNIC_SIGN_PKCS11_CERT=WORK/cert.pem|is not a pkcs11: URI
BRENNIC_SIGN_PKCS11_MODULE=WORK/module.so BRENNIC_SIGN_PKCS11_KEY=pkcs11:object=sign BRENNIC_SIGN_PKCS11_CERT=WORK/missing.pem|neither a file nor a pkcs11: URI
BRENNIC_SIGN_PKCS11_MODULE=WORK/module.so BRENNIC_SIGN_PKCS11_KEY=pkcs11:object=sign BRENNIC_SIGN_PKCS11_CERT=WORK/cert.pem BRENNIC_SIGN_PKCS11_ENGINE=WORK/missing-engine.so|missing-engine.so is not a file
BRENNIC_SIGN_PASSWORD_FILE=WORK/password.txt|nothing to sign with
BRENNIC_SIGN_TIMESTAMP=http://127.0.0.1:9/|nothing is signed to timestamp
CASES
    BRENNIC_SIGN_PKCS12=$work/cert.pfx BRENNIC_SIGN_PASSWORD_FILE=$work/password.txt \
        "$src/scripts/windows-dist.sh" --check-signing || fail "--check-signing refuses a whole PKCS#12 signer"

    # A token's settings, as osslsigncode is given them: no token is at
    # hand here, so an osslsigncode of the check's own stands in, writes
    # down its arguments and signs with the throwaway certificate's key,
    # as the token's key would. What a real token does with them is not
    # checked here.
    mkdir "$work/bin"
    cat >"$work/bin/osslsigncode" <<STAND_IN
#!/usr/bin/env bash
printf '%s\n' "\$*" >>"$work/osslsigncode.args"
args=(); skip=0
for a in "\$@"; do
    if [ \$skip = 1 ]; then skip=0; continue; fi
    case \$a in
    -pkcs11engine|-pkcs11module|-pkcs11cert|-certs|-key|-readpass|-ts) skip=1 ;;
    *) args+=("\$a") ;;
    esac
done
exec $(command -v osslsigncode) "\${args[@]}" -certs "$work/cert.pem" -key "$work/key.pem"
STAND_IN
    chmod +x "$work/bin/osslsigncode"
    echo 123456 >"$work/pin.txt"
    PATH=$work/bin:$PATH BRENNIC_SIGN_PKCS11_MODULE=$work/module.so BRENNIC_SIGN_PKCS11_ENGINE=$work/engine.so \
        BRENNIC_SIGN_PKCS11_KEY='pkcs11:token=Brennic;object=sign' BRENNIC_SIGN_PKCS11_CERT=$work/cert.pem \
        BRENNIC_SIGN_PASSWORD_FILE=$work/pin.txt BRENNIC_SIGN_TIMESTAMP=http://tsa.invalid/ \
        "$src/scripts/windows-dist.sh" "$build" "$work/dist" "$version" >/dev/null
    [ "$(wc -l <"$work/osslsigncode.args")" = 3 ] || fail "osslsigncode ran $(wc -l <"$work/osslsigncode.args") times, not 3"
    want="sign -pkcs11engine $work/engine.so -pkcs11module $work/module.so -certs $work/cert.pem"
    want+=" -key pkcs11:token=Brennic;object=sign -readpass $work/pin.txt -ts http://tsa.invalid/ -h sha256"
    while read -r args; do
        [[ $args == "$want -n "* ]] || fail "osslsigncode was given: $args"
    done <"$work/osslsigncode.args"
    verify_all
    # The certificate named by its URI in the token.
    rm -rf "$work/dist" "$work/from-zip" "$work/from-msi" "$work/osslsigncode.args"
    PATH=$work/bin:$PATH BRENNIC_SIGN_PKCS11_MODULE=$work/module.so \
        BRENNIC_SIGN_PKCS11_KEY='pkcs11:object=sign' BRENNIC_SIGN_PKCS11_CERT='pkcs11:object=sign;type=cert' \
        "$src/scripts/windows-dist.sh" "$build" "$work/dist" "$version" >/dev/null
    while read -r args; do
        [[ $args == "sign -pkcs11module $work/module.so -pkcs11cert pkcs11:object=sign;type=cert -key pkcs11:object=sign -h sha256 -n "* ]] ||
            fail "osslsigncode was given: $args"
    done <"$work/osslsigncode.args"
    ;;

*)
    echo "dist-check.sh: unknown check $what" >&2
    exit 2
    ;;
esac
