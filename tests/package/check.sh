#!/usr/bin/env bash
# check.sh WHAT BUILD VERSION WINDOW
#
# One check of what the build installs and packages; WHAT is install,
# desktop, man, completion, deb or lintian. BUILD is the build folder,
# VERSION the project's version, WINDOW 1 when the window is built.
# Exits 0 when the check passes, 1 when it fails, 77 when a tool it needs is
# missing.
set -euo pipefail

what=$1 build=$2 version=$3 window=$4
work=$build/package-test/$what

fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIPPED: $*"; exit 77; }
need() {
    command -v "$1" >/dev/null || skip "$1 is not installed (scripts/install-deps.sh installs it)"
}

# The files the package holds, below /usr.
expected_files() {
    {
        echo bin/brennic-cli
        echo share/bash-completion/completions/brennic-cli
        echo share/doc/brennic/changelog.gz
        echo share/doc/brennic/copyright
        echo share/doc/brennic/json.md
        echo share/man/man1/brennic-cli.1.gz
        if [ "$window" = 1 ]; then
            echo bin/brennic
            echo share/applications/brennic-brennic.desktop
            for size in 32 48 64 128 256; do
                echo "share/icons/hicolor/${size}x${size}/apps/brennic.png"
            done
            echo share/man/man1/brennic.1.gz
        fi
    } | sort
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
    diff <(expected_files) <(cd "$usr" && find . -type f | sed 's|^\./||' | sort) ||
        fail "installed files differ from the list (< expected, > installed)"
    for program in brennic-cli brennic; do
        [ "$program" = brennic ] && [ "$window" != 1 ] && continue
        [ -x "$usr/bin/$program" ] || fail "$program is not executable"
    done
    shown=$("$usr/bin/brennic-cli" --version)
    [ "$shown" = "Brennic v. $version" ] || fail "brennic-cli --version says '$shown'"
    for page in "$usr"/share/man/man1/*.1.gz; do
        zcat "$page" | grep -q "^\.TH .* \"Brennic $version\"" || fail "$page is not of version $version"
    done
    zcat "$usr/share/doc/brennic/changelog.gz" | head -1 | grep -q "^brennic ($version)" ||
        fail "the changelog's first entry is not version $version"
    # --help and the manual page send the reader to the JSON document where
    # it is installed.
    doc=$("$usr/bin/brennic-cli" --help | grep -o '/usr/share/doc/brennic/[a-z.]*' || true)
    [ -n "$doc" ] && [ -f "$usr/${doc#/usr/}" ] || fail "--help names '$doc', which is not installed"
    zcat "$usr/share/man/man1/brennic-cli.1.gz" | grep -qF "$doc" || fail "the manual page does not name $doc"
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
expect "$(printf '%s\n' $commands --help --version | sort | tr '\n' ' ' | sed 's/ $//')" ''
expect 'add-keys add-keys-and-settings add-settings' add-
expect '--help' --h
expect 'data.bin fw.bin sub' add-settings ''
expect 'data.bin fw.bin sub' add-keys fw.bin ''
expect '' add-keys fw.bin keys.bin ''
expect 'data.bin fw.bin sub' add-keys-and-settings fw.bin data.bin ''
expect '' add-keys-and-settings fw.bin data.bin keys.bin ''
expect 'fw.bin' add-keys f
expect '--' add-keys -
expect 'data.bin fw.bin sub' add-keys -- ''
expect '' add-keys -- fw.bin keys.bin ''
expect '' --version ''
expect '' no-such-command ''
exit $failed
SCRIPT
    ;;

deb)
    for tool in cpack dpkg-deb dpkg-shlibdeps; do need "$tool"; done
    rm -rf "$work"
    (cd "$build" && cpack -G DEB -B "$work" >/dev/null)
    deb=$work/brennic_${version}_$(dpkg --print-architecture).deb
    [ -f "$deb" ] || fail "cpack wrote no $(basename "$deb")"
    listing=$(dpkg-deb -c "$deb")
    diff <(expected_files) <(grep '^-' <<<"$listing" | awk '{print $6}' | sed 's|^\./usr/||' | sort) ||
        fail "packaged files differ from the list (< expected, > packaged)"
    ! grep -v ' root/root ' <<<"$listing" || fail "files not owned by root"
    ! grep '^d' <<<"$listing" | grep -v '^drwxr-xr-x' || fail "folders not 0755"
    ! grep '^-' <<<"$listing" | grep '/bin/' | grep -v '^-rwxr-xr-x' || fail "programs not 0755"
    ! grep '^-' <<<"$listing" | grep -v '/bin/' | grep -v '^-rw-r--r--' || fail "data files not 0644"
    field() { dpkg-deb -f "$deb" "$1"; }
    [ "$(field Package)" = brennic ] || fail "Package: $(field Package)"
    [ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
    [ "$(field Section)" = utils ] || fail "Section: $(field Section)"
    [ "$(field Priority)" = optional ] || fail "Priority: $(field Priority)"
    grep -qE '^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$' <<<"$(field Maintainer)" || fail "Maintainer: $(field Maintainer)"
    [ "$(dpkg-deb -f "$deb" Description | wc -l)" -gt 3 ] || fail "no long description"
    depends=$(field Depends)
    wanted=(libc6 libstdc++6)
    [ "$window" = 1 ] && wanted+=(libqt6widgets6 libqt6gui6 libqt6core6 qt6-translations-l10n qt6-qpa-plugins)
    names=$(sed 's/ *([^)]*)//g; s/, */\n/g' <<<"$depends")
    for package in "${wanted[@]}"; do
        grep -qxF "$package" <<<"$names" || fail "Depends lacks $package: $depends"
    done
    # What CPack writes where a field is left unset.
    if dpkg-deb -f "$deb" | grep -nE 'TODO|FIXME|CPACK_|@[A-Z_]+@|built using CMake|[Uu]nknown'; then
        fail "a field still holds a placeholder"
    fi
    ;;

lintian)
    need lintian
    deb=$build/package-test/deb/brennic_${version}_$(dpkg --print-architecture).deb
    [ -f "$deb" ] || fail "no package to check: $deb"
    lintian --fail-on error --display-level '>=warning' "$deb" 2>&1 | grep -v 'root privileges' || true
    lintian --fail-on error "$deb" >/dev/null 2>&1 || fail "lintian reports errors"
    ;;

*)
    fail "unknown check $what"
    ;;
esac
echo "PASS: $what"
