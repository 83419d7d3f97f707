#!/usr/bin/env bash
# Installs the Debian packages Portloom needs to build, run and test. Skips apt when all are present.
set -euo pipefail
packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-svg-dev libgl-dev
    libgtest-dev libgmock-dev
    fonts-wqy-zenhei
    clang libclang-rt-14-dev valgrind
    xvfb xauth imagemagick iproute2
    inetutils-telnetd
    # real shells behind telnetd for the read test: BusyBox ash, and dash, whose echo reads backslashes
    busybox dash
    dpkg-dev file lintian desktop-file-utils appstream man-db bash-completion
    g++-mingw-w64-x86-64-posix wine wine64 googletest
    # the Windows stage's windows under Wine: a window manager, and the operator's mouse, keys and clipboard
    openbox xdotool xclip x11-utils
    locales
    ansible-core
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO=sudo
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# The Windows stage runs its tests under a Chinese system code page too, which Wine takes from this locale.
if ! locale -a 2>/dev/null | grep -qix 'zh_CN.utf-\?8'; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO=sudo
    $SUDO localedef -i zh_CN -f UTF-8 zh_CN.UTF-8
fi
