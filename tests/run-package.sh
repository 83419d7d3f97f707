#!/usr/bin/env bash
# Builds the Debian package in a configured build folder and checks it as a user would meet it: lintian finds no
# error, the menu entries and the metainfo validate, the package installs with dpkg, the programs, the manual pages,
# the completion and the Ansible collection are where a user (and ansible-galaxy) looks for them, and removing it
# leaves nothing behind. The package is installed only when the machine has no portloom package of its own, and
# nothing but it is installed or removed.
#   tests/run-package.sh [BUILD]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
checks=0
pass() {
    echo "ok: $*"
    checks=$((checks + 1))
}

cmake --build "$build" -j"$(nproc)"
version=$(sed -n 's/^#define PORTLOOM_VERSION "\(.*\)"$/\1/p' "$build/generated/PortloomVersion.h")
arch=$(dpkg --print-architecture)
rm -f "$build"/portloom_*.deb
(cd "$build" && cpack -G DEB)
deb=$build/portloom_${version}_${arch}.deb
[ -f "$deb" ] || { echo "$deb was not made"; exit 1; }
pass "cpack made $deb"
dpkg-deb --field "$deb" Package Version Architecture Depends

echo "== lintian"
lintian --display-info --pedantic --fail-on error "$deb" 2>&1 | grep -v '^running with root privileges' || true
lintian --fail-on error "$deb" >/dev/null 2>&1 || { echo "lintian reports errors"; exit 1; }
pass "lintian: no errors"

contents=$(mktemp -d)
trap 'rm -rf "$contents"' EXIT
dpkg-deb -x "$deb" "$contents"
desktop-file-validate "$contents"/usr/share/applications/*.desktop
pass "desktop-file-validate:" $(cd "$contents" && ls usr/share/applications/*.desktop)
appstreamcli validate --no-net "$contents"/usr/share/metainfo/*.metainfo.xml
pass "appstreamcli validate --no-net"

if dpkg-query -W -f='${Status}' portloom 2>/dev/null | grep -q 'installed'; then
    echo "this machine has a portloom package of its own; the install check would replace it, so it stops here"
    exit 1
fi
dpkg-query -W -f='${Package} ${Version}\n' | sort >"$contents.before"
# The package's folders the machine does not have yet: they have to go again with it.
new_dirs=$(dpkg-deb -c "$deb" | awk '{print substr($6, 2)}' | grep '/$' | while read -r dir; do
    [ -e "$dir" ] || echo "$dir"
done)
removed() {
    dpkg --purge portloom >/dev/null
    dpkg-query -W -f='${Package} ${Version}\n' | sort >"$contents.after"
    diff "$contents.before" "$contents.after" && rm -f "$contents.before" "$contents.after"
}
# A machine with dpkg excluding documentation would drop the manual pages; this package's are asked for.
dpkg --path-include='/usr/share/man/man1/portloom*' --path-include='/usr/share/doc/portloom/*' -i "$deb" \
    || { removed; echo "dpkg -i failed"; exit 1; }
trap 'removed; rm -rf "$contents"' EXIT
pass "dpkg -i $deb"

for program in portloom portloom-1.6 portloom-cli portloom-router; do
    printed=$(env -u DISPLAY -u WAYLAND_DISPLAY "/usr/bin/$program" --version)
    [ "$printed" = "$program $version" ] || { echo "/usr/bin/$program --version printed \"$printed\""; exit 1; }
done
pass "/usr/bin/portloom-cli --version: $(/usr/bin/portloom-cli --version) (and the other three: $version)"
for page in portloom portloom-1.6 portloom-cli portloom-router; do
    found=$(man -w "$page")
    [ "${found#/usr/share/man/}" != "$found" ] || { echo "man -w $page found \"$found\""; exit 1; }
done
pass "man -w portloom-cli: $(man -w portloom-cli) (and portloom, portloom-1.6, portloom-router)"
# The page renders without groff warnings.
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 portloom-cli 2>&1 >/dev/null)
[ -z "$warnings" ] || { echo "$warnings"; exit 1; }

# Completion as bash-completion loads it for an interactive shell.
complete_line() {
    bash -c 'source /usr/share/bash-completion/bash_completion
        _completion_loader portloom-cli
        COMP_LINE=$1; COMP_POINT=${#COMP_LINE}
        read -ra COMP_WORDS <<<"${COMP_LINE//=/ = }"; [[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        _portloom_cli portloom-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
        printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' _ "$1"
}
expect_completion() {
    local got
    got=$(cd "$contents" && complete_line "$1")
    [ "$got" = "$2" ] || { echo "completing \"$1\" gave \"$got\", expected \"$2\""; exit 1; }
}
mkdir -p "$contents/cafe"
expect_completion 'portloom-cli ' '--help --version apply plan read restore rollback script '
expect_completion 'portloom-cli apply --edition ' '1.6 1.8 '
expect_completion 'portloom-cli script --' '--help --no-reboot --restore --settings '
expect_completion 'portloom-cli apply --settings ca' 'cafe '
expect_completion 'portloom-cli apply --settings=ca' 'cafe '
pass "bash completion: commands, options per command, --edition 1.8|1.6, file names"

# The collection where ansible-galaxy finds system collections, and its documentation as ansible-doc shows it.
if command -v ansible-galaxy >/dev/null; then
    env -u ANSIBLE_COLLECTIONS_PATH ansible-galaxy collection list portloom.router 2>/dev/null \
        | grep -q '^portloom\.router ' || { echo "ansible-galaxy does not list portloom.router"; exit 1; }
    env -u ANSIBLE_COLLECTIONS_PATH ansible-doc portloom.router.layout | grep -q 'RETURN VALUES' \
        || { echo "ansible-doc shows no portloom.router.layout"; exit 1; }
    pass "ansible-galaxy collection list: portloom.router in /usr/share/ansible/collections; ansible-doc shows it"
fi

trap 'rm -rf "$contents"' EXIT
removed || { echo "removing the package changed other packages"; exit 1; }
left=$(dpkg-deb -c "$deb" | awk '{print substr($6, 2)}' | grep -v '/$' | while read -r path; do
    [ -e "$path" ] || [ -L "$path" ] && echo "$path"
done || true)
for dir in $new_dirs; do
    [ ! -e "$dir" ] || left+="$dir"$'\n'
done
[ -z "$left" ] || { echo "left behind after dpkg --purge:"; echo "$left"; exit 1; }
pass "dpkg --purge portloom: none of its files left, every other package as before"

echo "$checks package checks passed"
echo "$checks" >"$build/package-passed"
