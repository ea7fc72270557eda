#!/usr/bin/env bash
# Installs what building and testing lhpatch needs on Debian 12, and nothing
# when everything is there already. Needs root (or sudo) only when something
# is missing.
set -euo pipefail

packages=(
    cmake g++ make pkg-config
    googletest libgtest-dev libbenchmark-dev
    libcli11-dev libtomlplusplus-dev libdivsufsort-dev zlib1g-dev libstb-dev fonts-dejavu-core
    g++-mingw-w64-i686 binutils-mingw-w64-i686
    clang-14 libclang-rt-14-dev clang-format-14 clang-tidy-14
    lhasa p7zip-full jlha-utils xdelta3 bsdiff
    osslsigncode openssl
    xvfb xauth wine wine32:i386 locales
)

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]})); then
    echo "install-deps: installing ${missing[*]}"
    sudo=""
    [[ $(id -u) -eq 0 ]] || sudo="sudo"
    if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
        $sudo dpkg --add-architecture i386
    fi
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The Czech locale gives Wine the ANSI code page 1250 in the locale tests; the
# English one gives 1252, for the end-to-end run in another display language.
for loc in cs_CZ en_US; do
    if ! locale -a 2>/dev/null | grep -qi "^${loc}\.utf8$"; then
        sudo=""
        [[ $(id -u) -eq 0 ]] || sudo="sudo"
        $sudo localedef -i "$loc" -f UTF-8 "$loc.UTF-8" || echo "install-deps: could not generate $loc.UTF-8" >&2
    fi
done
