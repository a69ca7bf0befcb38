#!/usr/bin/env bash
# Installs the Debian packages that building, running, testing and packaging daqemu need: the
# manual pages are made with help2man and checked with man, the completion is tested with
# bash-completion, the package is built with dpkg-dev's tools and checked with lintian, and the
# Wireshark dissector is tested with tshark on captures that a Python script makes. The window's
# plot is QCustomPlot (libqcustomplot-dev holds its Qt 5 and Qt 6 builds; we link the Qt 6 one), and
# bench/run shows the window on an X server of its own (xvfb, xauth for xvfb-run).
# Idempotent: when every package is present it only asks dpkg and returns.
set -euo pipefail

packages=(
    cmake ninja-build g++ clang make pkg-config
    qt6-base-dev qt6-qpa-plugins fonts-dejavu-core libqcustomplot-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    libcpp-httplib-dev nlohmann-json3-dev curl python3-pytest
    procps xvfb xauth
    help2man man-db bash-completion dpkg-dev lintian
    tshark python3
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}" >&2
sudo=()
if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
        sudo=(sudo)
    else
        echo "setup: these packages are missing and installing them needs root: ${missing[*]}" >&2
        exit 1
    fi
fi
export DEBIAN_FRONTEND=noninteractive
# Another apt run (unattended upgrades on a fresh machine) holds the lock for a while: wait for it.
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -q
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
