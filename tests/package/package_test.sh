#!/usr/bin/env bash
# The install tree and the Debian package, checked with the tools a distribution uses.
#   package_test.sh BUILD_DIR VERSION INSTALL_PREFIX
# Needs a finished build (the programs, the icons, the compressed man pages).
set -euo pipefail

build=$1
version=$2
prefix=$3

# The unit's ExecStart is fixed when the tree is configured; the package installs under /usr.
if [ "$prefix" != /usr ]; then
    echo "FAIL: $build is configured for the prefix $prefix; the package needs" \
        "cmake -S . -B $build -DCMAKE_INSTALL_PREFIX=/usr" >&2
    exit 1
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/varnelo-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Output of a check that must stay silent; a tool that only hints is not a failure.
expect_quiet() {
    local what=$1 output=$2
    [ -z "$output" ] || fail "$what:"$'\n'"$output"
}

# Every file the package owns, and nothing else.
expected_files() {
    cat <<'EOF'
usr/bin/varnelo
usr/bin/varneloctl
usr/libexec/varnelo/varnelo-report
usr/lib/systemd/user/varnelo-run-due.service
usr/lib/systemd/user/varnelo-run-due.timer
usr/share/applications/varnelo.desktop
usr/share/bash-completion/completions/varneloctl
usr/share/doc/varnelo/changelog.gz
usr/share/doc/varnelo/copyright
usr/share/icons/hicolor/scalable/apps/varnelo.svg
usr/share/man/man1/varnelo.1.gz
usr/share/man/man1/varneloctl.1.gz
usr/share/metainfo/io.github.varnelo.Varnelo.metainfo.xml
EOF
    local size
    for size in 16 22 24 32 48 64 128 256; do
        echo "usr/share/icons/hicolor/${size}x${size}/apps/varnelo.png"
    done
}

compare_file_list() {
    local what=$1 actual=$2 differences
    differences=$(diff <(expected_files | sort) <(sort <<<"$actual")) ||
        fail "$what does not hold the expected files (< missing, > unexpected):"$'\n'"$differences"
}

echo "== cmake --install into a scratch DESTDIR"
destdir=$scratch/destdir
DESTDIR=$destdir cmake --install "$build" --prefix /usr >/dev/null
compare_file_list "the install tree" "$(cd "$destdir" && find . \( -type f -o -type l \) -printf '%P\n')"

echo "== the PNG icons have the size their folder names"
/usr/bin/python3 - "$destdir/usr/share/icons/hicolor" <<'EOF' || fail "icon sizes"
import pathlib, struct, sys, zlib
bad = []
for png in sorted(pathlib.Path(sys.argv[1]).glob("*/apps/varnelo.png")):
    data = png.read_bytes()
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        bad.append(f"{png}: not a PNG")
        continue
    width, height = struct.unpack(">II", data[16:24])
    if f"{width}x{height}" != png.parent.parent.name:
        bad.append(f"{png}: {width}x{height}")
        continue
    # Beyond one filter byte a row, a blank drawing inflates to zeros.
    chunks, at = [], 8
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        if kind == b"IDAT":
            chunks.append(data[at + 8:at + 8 + length])
        at += 12 + length
    pixels = zlib.decompress(b"".join(chunks))
    if sum(1 for b in pixels if b) <= height:
        bad.append(f"{png}: nothing drawn")
if bad:
    sys.exit("\n".join(bad))
EOF

echo "== cpack -G DEB"
(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/pkg" >"$scratch/cpack.log" 2>&1) || {
    cat "$scratch/cpack.log" >&2
    exit 1
}
debs=("$scratch"/pkg/varnelo_"$version"_*.deb)
[ -f "${debs[0]}" ] || {
    ls -l "$scratch/pkg" >&2
    fail "no varnelo_${version}_*.deb"
    exit 1
}
deb=${debs[0]}
root=$scratch/root
dpkg-deb -x "$deb" "$root"
compare_file_list "the package" "$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {sub(/^\.\//, "", $6); print $6}')"

echo "== the packaged varneloctl runs"
got=$("$root/usr/bin/varneloctl" --version) || fail "varneloctl --version exited $?"
[ "$got" = "varneloctl $version" ] || fail "varneloctl --version printed '$got', expected 'varneloctl $version'"

echo "== control fields"
[ "$(dpkg-deb -f "$deb" Package)" = varnelo ] || fail "Package: $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version: $(dpkg-deb -f "$deb" Version)"
depends=$(dpkg-deb -f "$deb" Depends)
# Plugins and data that no linker sees, and libqt6core6 to show dpkg-shlibdeps did its part.
for package in libqt6sql6-sqlite libqt6sql6-psql libqt6sql6-odbc odbc-postgresql tdsodbc libqt6svg6 \
    qt6-qpa-plugins qt6-translations-l10n fonts-liberation2 fonts-dejavu-core ca-certificates libqt6core6 \
    libssl3; do
    grep -Eq "(^|, )$package( |,|$)" <<<"$depends" || fail "Depends lacks $package: $depends"
done

echo "== systemd units"
service=$root/usr/lib/systemd/user/varnelo-run-due.service
grep -qx 'ExecStart=/usr/bin/varneloctl run-due' "$service" ||
    fail "the service does not run /usr/bin/varneloctl run-due: $(grep ExecStart "$service")"
# Verified as the user manager would load them, with the command pointing into the scratch root
# (it is not installed here) and the Documentation= pages looked up there too.
units=$scratch/units
mkdir -p "$units" "$scratch/run"
chmod 700 "$scratch/run"
sed "s|^ExecStart=/usr/bin/|ExecStart=$root/usr/bin/|" "$service" >"$units/varnelo-run-due.service"
cp "$root/usr/lib/systemd/user/varnelo-run-due.timer" "$units/"
expect_quiet "systemd-analyze verify" "$(cd "$units" && XDG_RUNTIME_DIR=$scratch/run MANPATH=$root/usr/share/man \
    systemd-analyze --user verify varnelo-run-due.timer varnelo-run-due.service 2>&1)"

echo "== desktop entry and AppStream metadata"
expect_quiet "desktop-file-validate" "$(desktop-file-validate "$root/usr/share/applications/varnelo.desktop" 2>&1 |
    grep -v ': hint: ')"
appstream=$(appstreamcli validate --no-net "$root/usr/share/metainfo/io.github.varnelo.Varnelo.metainfo.xml" 2>&1) ||
    fail "appstreamcli validate:"$'\n'"$appstream"
expect_quiet "appstreamcli validate" "$(grep -E '^[EWI]:' <<<"$appstream" || true)"

echo "== manual pages"
for page in "$root"/usr/share/man/man1/*.1.gz; do
    expect_quiet "groff on ${page##*/}" "$(gzip -dc "$page" | groff -man -Tutf8 -ww -z 2>&1)"
done

# The manual page and the completion against the program itself: every command its help lists, and
# every option of each beyond the ones all commands take, must be in both.
echo "== manual page and completion cover every command and option"
varneloctl=$root/usr/bin/varneloctl
manual=$(gzip -dc "$root/usr/share/man/man1/varneloctl.1.gz" | sed 's/\\-/-/g')
completion() {
    bash -c '
        source /usr/share/bash-completion/bash_completion
        source "$1"
        COMP_LINE="varneloctl $2"
        read -ra COMP_WORDS <<<"$COMP_LINE"
        [[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMP_POINT=${#COMP_LINE}
        _varneloctl varneloctl "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        printf "%s\n" "${COMPREPLY[@]}"
    ' bash "$root/usr/share/bash-completion/completions/varneloctl" "$1"
}
commands=$("$varneloctl" --help | sed -n '/^commands:/,$p' | awk 'NR > 1 && /^  [a-z]/ {print $1}')
[ -n "$commands" ] || fail "varneloctl --help lists no commands"
offered=$(completion "")
for command in $commands; do
    grep -qx "$command" <<<"$offered" || fail "completion does not offer the command $command"
    # Its sections: the .SS lines whose first word is the command, up to the next heading.
    section=$(awk -v c="$command" '/^\.S[SH]/ {w = $2; gsub(/"/, "", w); inside = ($1 == ".SS" && w == c)} inside' \
        <<<"$manual")
    [ -n "$section" ] || fail "varneloctl.1 has no section for $command"
    options=$("$varneloctl" "$command" --help | sed -n '/^options:/,$p' | grep -oE '^  (-[a-z], )?--[a-z-]+' |
        grep -oE -- '--[a-z-]+$' | grep -vxE -- '--(dir|json|help)' || true)
    command_offers=$(completion "$command --")
    for option in $options; do
        grep -qF -- "$option" <<<"$section" || fail "varneloctl.1 does not document $command $option"
        grep -qx -- "$option" <<<"$command_offers" || fail "completion does not offer $command $option"
    done
done
# What completes after an option or a command word, beyond the names.
while IFS='|' read -r line want; do
    got=$(completion "$line" | sort | tr '\n' ' ')
    [ "$got" = "$want " ] || fail "completion of 'varneloctl $line' gave '$got', expected '$want'"
done <<'EOF'
render --format |html pdf xls
timer |disable enable status
jobs |export import
history --|--dir --help --job --json --since
EOF

echo "== lintian"
lintian --fail-on error --tag-display-limit 0 "$deb" || fail "lintian reports errors"

[ "$failures" -eq 0 ] || {
    echo "$failures check(s) failed" >&2
    exit 1
}
echo "all package checks passed"
