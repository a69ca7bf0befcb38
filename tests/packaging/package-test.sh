#!/usr/bin/env bash
# Builds the Debian package of a build in a directory of its own and runs lintian on it, which
# must report no error; its warnings are printed.
#   package-test.sh BUILD_DIR WORK_DIR
set -euo pipefail

build=$1 work=$2
rm -rf "$work"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >/dev/null
lintian --fail-on error --display-info "$work"/daqemu_*.deb
