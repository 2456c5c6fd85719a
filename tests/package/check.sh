#!/usr/bin/env bash
# check.sh WHAT BUILD VERSION WINDOW DEBVERSION
#
# One check of what the build installs and packages; WHAT is install,
# desktop, man, completion, libraries, deb or lintian. BUILD is the build folder,
# VERSION the project's version, WINDOW 1 when the window is built,
# DEBVERSION the packages' version (VERSION-REVISION).
# Exits 0 when the check passes, 1 when it fails, 77 when a tool it needs is
# missing.
set -euo pipefail
# A command that fails where no check expects it still says where.
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND (exit $?)" >&2' ERR

what=$1 build=$2 version=$3 window=$4 debversion=$5
work=$build/package-test/$what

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

# The files a package holds, below /usr: brennic-cli's, or brennic's (the
# window's); all of them, those that `cmake --install` puts in place.
expected_files() {
    {
        if [ "$1" != brennic ]; then
            echo bin/brennic-cli
            echo share/bash-completion/completions/brennic-cli
            echo share/doc/brennic-cli/changelog.Debian.gz
            echo share/doc/brennic-cli/copyright
            echo share/doc/brennic-cli/json.md
            echo share/man/man1/brennic-cli.1.gz
        fi
        if [ "$1" != brennic-cli ] && [ "$window" = 1 ]; then
            echo bin/brennic
            echo share/applications/brennic-brennic.desktop
            echo share/doc/brennic/changelog.Debian.gz
            echo share/doc/brennic/copyright
            for size in 32 48 64 128 256; do
                echo "share/icons/hicolor/${size}x${size}/apps/brennic.png"
            done
            echo share/man/man1/brennic.1.gz
        fi
    } | sort
}

# The package that holds a library, whichever of its names (/lib or /usr/lib)
# dpkg knows it by.
owner_of() {
    dpkg-query -S "$1" 2>/dev/null | cut -d: -f1 | grep . ||
        dpkg-query -S "$(readlink -f "$1")" | cut -d: -f1
}

# Installs the build into a fresh folder of this check's own; prints the
# folder that stands for /usr.
stage() {
    rm -rf "$work"
    mkdir -p "$work"
    cmake --install "$build" --prefix "$work/usr" >/dev/null
    echo "$work/usr"
}

# The commands and the exit codes that `brennic-cli --help` names: the
# manual page and the completion must know each of them.
cli_commands() { "$1" --help | sed -n 's/^.*brennic-cli \([a-z][a-z-]*\) .*$/\1/p' | sort -u; }
cli_exit_codes() { "$1" --help | grep -i 'exit status' | grep -oE '\b[0-9]+\b' | sort -un; }

case $what in
install)
    usr=$(stage)
    diff <(expected_files all) <(cd "$usr" && find . -type f | sed 's|^\./||' | sort) ||
        fail "installed files differ from the list (< expected, > installed)"
    for program in brennic-cli brennic; do
        [ "$program" = brennic ] && [ "$window" != 1 ] && continue
        [ -x "$usr/bin/$program" ] || fail "$program is not executable"
    done
    shown=$("$usr/bin/brennic-cli" --version)
    [[ "$shown" == "Brennic v. $version (revision "?*")" ]] || fail "brennic-cli --version says '$shown'"
    for page in "$usr"/share/man/man1/*.1.gz; do
        zcat "$page" | holds "^\.TH .* \"Brennic $version\"" || fail "$page is not of version $version"
    done
    for changelog in "$usr"/share/doc/*/changelog.Debian.gz; do
        zcat "$changelog" | sed -n 1p | holds -F "brennic ($debversion)" ||
            fail "the first entry of $changelog is not version $debversion"
    done
    # --help and the manual page send the reader to the JSON document where
    # it is installed.
    doc=$("$usr/bin/brennic-cli" --help | grep -oE '/usr/share/doc/brennic[a-z-]*/[a-z.]*' || true)
    [ -n "$doc" ] && [ -f "$usr/${doc#/usr/}" ] || fail "--help names '$doc', which is not installed"
    zcat "$usr/share/man/man1/brennic-cli.1.gz" | holds -F "$doc" || fail "the manual page does not name $doc"
    ;;

desktop)
    [ "$window" = 1 ] || skip "the window is not built"
    need desktop-file-validate
    usr=$(stage)
    entry=$usr/share/applications/brennic-brennic.desktop
    desktop-file-validate "$entry" || fail "desktop-file-validate rejects $entry"
    for line in 'Type=Application' 'Exec=brennic' 'Icon=brennic' 'Categories=Utility;' \
        'Name=Brennic' 'Terminal=false'; do
        grep -qx "$line" "$entry" || fail "$entry lacks '$line'"
    done
    for key in Name Comment; do
        grep -q "^$key\[ru\]=." "$entry" || fail "$entry has no Russian $key"
        grep -q "^$key=." "$entry" || fail "$entry has no English $key"
    done
    [ -f "$usr/share/icons/hicolor/32x32/apps/brennic.png" ] || fail "the entry's icon is not installed"
    ;;

man)
    need man
    usr=$(stage)
    for page in "$usr"/share/man/man1/*.1.gz; do
        # In a UTF-8 locale and in the plain C one, where Cyrillic is spelled
        # in Latin letters.
        for locale in C.UTF-8 C; do
            errors=$(LC_ALL=$locale MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
            [ -z "$errors" ] || fail "$(basename "$page") in $locale: $errors"
        done
        text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null)
        for section in NAME SYNOPSIS DESCRIPTION OPTIONS 'EXIT STATUS' FILES EXAMPLES 'SEE ALSO'; do
            grep -qx "$section" <<<"$text" || fail "$(basename "$page") has no $section section"
        done
    done
    # Every command, option and exit code of the tool is in its page.
    text=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$usr/share/man/man1/brennic-cli.1.gz" 2>/dev/null)
    commands=$(sed -n '/^COMMANDS$/,/^[A-Z]/p' <<<"$text")
    for command in $(cli_commands "$usr/bin/brennic-cli"); do
        grep -qE "^ +$command( |$)" <<<"$commands" || fail "brennic-cli(1) does not describe $command"
    done
    options=$(sed -n '/^OPTIONS$/,/^[A-Z]/p' <<<"$text")
    for option in --help --version --; do
        grep -qE "^ +(-h, )?$option( |$)" <<<"$options" || fail "brennic-cli(1) does not describe $option"
    done
    codes=$(sed -n '/^EXIT STATUS$/,/^[A-Z]/p' <<<"$text")
    for code in $(cli_exit_codes "$usr/bin/brennic-cli"); do
        grep -qE "^ +$code( |$)" <<<"$codes" || fail "brennic-cli(1) does not describe exit status $code"
    done
    ;;

completion)
    framework=/usr/share/bash-completion/bash_completion
    [ -f "$framework" ] || skip "bash-completion is not installed (scripts/install-deps.sh installs it)"
    usr=$(stage)
    mkdir -p "$work/files/sub"
    touch "$work/files/fw.bin" "$work/files/data.bin" "$work/files/notes.txt"
    commands=$(cli_commands "$usr/bin/brennic-cli" | tr '\n' ' ')
    # Each case: the words typed so far, the last one being completed, then
    # what must be offered, in sorted order.
    cd "$work/files"
    bash --norc --noprofile -s "$framework" "$usr/share/bash-completion/completions/brennic-cli" \
        "$commands" <<'SCRIPT' || exit 1
source "$1"
source "$2"
commands=$3
offered() {
    COMP_WORDS=(brennic-cli "$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _brennic_cli brennic-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
    printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | tr '\n' ' ' | sed 's/ $//'
}
failed=0
expect() {
    local want=$1
    shift
    local got
    got=$(offered "$@")
    if [ "$got" != "$want" ]; then
        echo "FAIL: brennic-cli $* <Tab> offers '$got', not '$want'" >&2
        failed=1
    fi
}
expect "$(printf '%s\n' $commands | sort | tr '\n' ' ' | sed 's/ $//')" ''
expect '-- --check --csv --data --dry-run --firmware --force --from --help --include-newest --jobs --json --keep --key --keys --log --older-than --regions --registry --since --strict --unique-keys --unit --version -j' -
expect 'add-keys add-keys-and-settings add-settings' add-
expect '--help' --h
expect 'data.bin fw.bin sub' add-settings ''
expect 'data.bin fw.bin sub' add-keys fw.bin ''
expect '' add-keys fw.bin keys.bin ''
expect 'data.bin fw.bin sub' add-keys-and-settings fw.bin data.bin ''
expect '' add-keys-and-settings fw.bin data.bin keys.bin ''
expect 'fw.bin' add-keys f
expect '-- --help --json --log --registry --strict --unique-keys --version' add-keys -
expect '-- --dry-run --help --include-newest --json --keep --log --older-than --version' prune -
expect '-- --csv --firmware --help --json --key --log --since --unit --version' registry -
expect 'export find import init' registry ''
expect 'data.bin fw.bin notes.txt sub' registry import ''
expect 'data.bin fw.bin sub' registry find reg.db --firmware ''
expect '' registry find reg.db --unit ''
expect '' registry export reg.db ''
expect 'data.bin fw.bin sub' add-keys -- ''
expect '' add-keys -- fw.bin keys.bin ''
expect "$(printf '%s\n' $commands | sort | tr '\n' ' ' | sed 's/ $//')" --version ''
expect '' no-such-command ''
exit $failed
SCRIPT
    ;;

deb)
    for tool in cpack dpkg-deb dpkg-shlibdeps; do need "$tool"; done
    rm -rf "$work"
    (cd "$build" && cpack -G DEB -B "$work" >/dev/null)
    arch=$(dpkg --print-architecture)
    packages=(brennic-cli)
    [ "$window" = 1 ] && packages+=(brennic)
    # Names of packages of a display or a graphical toolkit.
    graphical='^(lib)?(qt|gl|egl|opengl|x11|xcb|xkb|wayland|drm|gbm|vulkan|fontconfig|freetype|icu|dbus|glib|gtk)|^fonts-'
    diff <(printf '%s\n' "${packages[@]/%/_${debversion}_$arch.deb}" | sort) \
        <(cd "$work" && ls -- *.deb | sort) || fail "cpack wrote other packages (< expected, > written)"
    for package in "${packages[@]}"; do
        deb=$work/${package}_${debversion}_$arch.deb
        listing=$(dpkg-deb -c "$deb")
        diff <(expected_files "$package") <(grep '^-' <<<"$listing" | awk '{print $6}' | sed 's|^\./usr/||' | sort) ||
            fail "files packaged in $package differ from the list (< expected, > packaged)"
        ! grep -v ' root/root ' <<<"$listing" || fail "$package: files not owned by root"
        ! grep '^d' <<<"$listing" | grep -v '^drwxr-xr-x' || fail "$package: folders not 0755"
        ! grep '^-' <<<"$listing" | grep '/bin/' | grep -v '^-rwxr-xr-x' || fail "$package: programs not 0755"
        ! grep '^-' <<<"$listing" | grep -v '/bin/' | grep -v '^-rw-r--r--' || fail "$package: data files not 0644"
        field() { dpkg-deb -f "$deb" "$1"; }
        [ "$(field Package)" = "$package" ] || fail "Package: $(field Package)"
        [ "$(field Version)" = "$debversion" ] || fail "$package Version: $(field Version)"
        [ "$(field Section)" = utils ] || fail "$package Section: $(field Section)"
        [ "$(field Priority)" = optional ] || fail "$package Priority: $(field Priority)"
        grep -qE '^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$' <<<"$(field Maintainer)" || fail "$package Maintainer: $(field Maintainer)"
        [ "$(field Description | wc -l)" -gt 3 ] || fail "$package has no long description"
        # What CPack writes where a field is left unset.
        if dpkg-deb -f "$deb" | grep -nE 'TODO|FIXME|CPACK_|@[A-Z_]+@|built using CMake|[Uu]nknown'; then
            fail "a field of $package still holds a placeholder"
        fi
        depends=$(field Depends)
        names=$(sed 's/ *([^)]*)//g; s/, */\n/g; s/ *| */\n/g' <<<"$depends")
        if [ "$package" = brennic-cli ]; then
            # libcrypto is opened only when a command hashes, so its package
            # is named by hand; a station without a screen pulls in nothing
            # of a display or a toolkit.
            wanted=(libc6 libsqlite3-0 libpq5)
            # awk reads to the end: leaving early would end ldconfig by
            # SIGPIPE, which pipefail turns into a silent failure here.
            crypto=$(ldconfig -p | awk '!found && $1 == "libcrypto.so.3" && /x86-64|'"$arch"'/ {print $NF; found = 1}')
            if [ -n "$crypto" ]; then
                wanted+=("$(owner_of "$crypto")")
            fi
            if grep -iE "$graphical" <<<"$names"; then
                fail "brennic-cli depends on a graphical package: $depends"
            fi
        else
            wanted=(libc6 libstdc++6 libqt6widgets6 libqt6gui6 libqt6core6 qt6-translations-l10n qt6-qpa-plugins)
        fi
        for name in "${wanted[@]}"; do
            grep -qxF "$name" <<<"$names" || fail "$package: Depends lacks $name: $depends"
        done
        # Every library the programs name is of a package this one depends
        # on (dpkg-shlibdeps saw them all).
        rm -rf "$work/$package" && dpkg-deb -x "$deb" "$work/$package"
        for program in "$work/$package"/usr/bin/*; do
            for soname in $(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
                library=$(ldd "$program" | awk -v so="$soname" '$1 == so && $3 ~ /^\// {print $3}')
                [ -n "$library" ] || continue # the dynamic loader itself
                owner=$(owner_of "$library")
                grep -qxF "$owner" <<<"$names" ||
                    fail "$(basename "$program") needs $soname of $owner, which $package does not depend on: $depends"
            done
        done
    done
    "$work/brennic-cli/usr/bin/brennic-cli" --version | holds -x "Brennic v\. $version (revision .*)" ||
        fail "the packaged brennic-cli does not run"

    # What apt would install for brennic-cli on a system with nothing on it
    # yet: no toolkit, nothing of a display. Needs the package lists.
    if apt-cache show libc6 >/dev/null 2>&1; then
        : >"$work/nothing-installed"
        pulled=$(apt-get -s -o Dir::State::status="$work/nothing-installed" \
            install "$work/brennic-cli_${debversion}_$arch.deb" 2>&1 | awk '$1 == "Inst" {print $2}') ||
            fail "apt cannot install brennic-cli on an empty system"
        grep -qx brennic-cli <<<"$pulled" || fail "apt would not install brennic-cli: $pulled"
        if grep -E "$graphical" <<<"$pulled"; then
            fail "installing brennic-cli pulls in the packages above"
        fi
    else
        echo "NOTE: no apt package lists; what brennic-cli pulls in was not simulated"
    fi

    # Both install into an empty root of their own and leave nothing there
    # once removed.
    if [ "$(id -u)" = 0 ]; then
        root=$work/root
        mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
        : >"$root/var/lib/dpkg/status"
        debs=()
        for package in "${packages[@]}"; do debs+=("$work/${package}_${debversion}_$arch.deb"); done
        dpkg --root="$root" --log=/dev/null --force-depends -i "${debs[@]}" >"$work/dpkg.log" 2>&1 ||
            fail "dpkg cannot install the packages: $(cat "$work/dpkg.log")"
        diff <(expected_files all) <(cd "$root/usr" && find . -type f | sed 's|^\./||' | sort) ||
            fail "installed files differ from the list (< expected, > installed)"
        dpkg --root="$root" --log=/dev/null -r "${packages[@]}" >"$work/dpkg.log" 2>&1 ||
            fail "dpkg cannot remove the packages: $(cat "$work/dpkg.log")"
        [ ! -e "$root/usr" ] || fail "removing the packages left $(cd "$root" && find usr | head -5)"

        # An upgrade from the first brennic 0.2, which held /usr/bin/brennic-cli
        # itself: brennic-cli takes the file over instead of dpkg refusing to
        # overwrite it.
        old=$work/old-brennic
        mkdir -p "$old/DEBIAN" "$old/usr/bin"
        printf '#!/bin/sh\necho old\n' >"$old/usr/bin/brennic-cli"
        cp "$old/usr/bin/brennic-cli" "$old/usr/bin/brennic"
        chmod 0755 "$old/usr/bin/brennic-cli" "$old/usr/bin/brennic"
        printf '%s\n' "Package: brennic" "Version: $version" "Architecture: $arch" \
            "Maintainer: Test <test@example.org>" "Description: the first package of $version" \
            >"$old/DEBIAN/control"
        dpkg-deb --root-owner-group --build "$old" "$work/old-brennic.deb" >/dev/null
        dpkg --root="$root" --log=/dev/null --force-depends -i "$work/old-brennic.deb" >"$work/dpkg.log" 2>&1 ||
            fail "dpkg cannot install the old package: $(cat "$work/dpkg.log")"
        # As apt upgrades: the new packages together, deconfiguring what they
        # break (the old brennic, where the window is not built here).
        dpkg --root="$root" --log=/dev/null --force-depends --auto-deconfigure -i "${debs[@]}" \
            >"$work/dpkg.log" 2>&1 ||
            fail "brennic-cli does not install over the first brennic $version: $(cat "$work/dpkg.log")"
        cmp -s "$root/usr/bin/brennic-cli" "$work/brennic-cli/usr/bin/brennic-cli" ||
            fail "after the upgrade /usr/bin/brennic-cli is not brennic-cli's"
        dpkg --root="$root" --log=/dev/null -P brennic-cli brennic >"$work/dpkg.log" 2>&1 ||
            fail "dpkg cannot remove the packages after the upgrade: $(cat "$work/dpkg.log")"
    else
        echo "NOTE: not root; the packages were not installed into a scratch root"
    fi
    ;;

libraries)
    # A plain run loads the C library and SQLite's alone: libcrypto only
    # when a command hashes, libpq only for a PostgreSQL registry, libstdc++
    # linked in. A libcrypto that cannot be loaded must
    # not stop an operation, and a command that hashes says what is missing.
    cli=$build/brennic-cli
    needed=$(readelf -d "$cli" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
    [ "$needed" = "ld-linux-x86-64.so.2 libc.so.6 libsqlite3.so.0 " ] ||
        [ "$needed" = "libc.so.6 libsqlite3.so.0 " ] ||
        fail "brennic-cli needs more than the C and SQLite libraries at start: $needed"
    rm -rf "$work" && mkdir -p "$work/broken"
    : >"$work/broken/libcrypto.so.3"
    head -c 1703936 /dev/urandom >"$work/fw.bin"
    head -c 65536 /dev/urandom >"$work/keys.bin"
    LD_LIBRARY_PATH=$work/broken "$cli" add-keys "$work/fw.bin" "$work/keys.bin" >/dev/null ||
        fail "add-keys fails when libcrypto cannot be loaded"
    cmp -s "$work/fw.bin" "$work/fw.bin.backup1" && fail "add-keys did not write the keys"
    status=0
    out=$(LD_LIBRARY_PATH=$work/broken "$cli" status --json "$work/fw.bin" 2>/dev/null) || status=$?
    [ "$status" = 70 ] || fail "status --json without libcrypto exits $status, not 70"
    grep -q '"error":"SHA-256 needs OpenSSL.s libcrypto.so.3' <<<"$out" ||
        fail "status --json without libcrypto does not say so: $out"
    sum=$(sha256sum "$work/fw.bin" | cut -c1-64)
    "$cli" status --json "$work/fw.bin" | holds "\"sha256\":\"$sum\"" ||
        fail "status --json does not give the firmware's SHA-256 $sum"
    ;;

lintian)
    need lintian
    arch=$(dpkg --print-architecture)
    debs=("$build/package-test/deb/brennic-cli_${debversion}_$arch.deb")
    [ "$window" = 1 ] && debs+=("$build/package-test/deb/brennic_${debversion}_$arch.deb")
    for deb in "${debs[@]}"; do
        [ -f "$deb" ] || fail "no package to check: $deb"
        lintian --fail-on error --display-level '>=warning' "$deb" 2>&1 | grep -v 'root privileges' || true
        lintian --fail-on error "$deb" >/dev/null 2>&1 || fail "lintian reports errors in $(basename "$deb")"
    done
    ;;

*)
    fail "unknown check $what"
    ;;
esac
echo "PASS: $what"
