#!/bin/sh
# Runs the README's CI example as it stands, in a directory of its own, with the binaries of the
# build: the block between the ci-example markers, without its code fence.
#   ReadmeCiExample.sh README DAQEMU DAQCLIENT
set -eu
readme=$1
daqemu=$(realpath "$2")
daqclient=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sed -n '/<!-- ci-example:begin -->/,/<!-- ci-example:end -->/p' "$readme" |
    sed -e '1,2d' -e '$d' | sed '$d' >"$work/ci.sh"
cd "$work"
DAQEMU=$daqemu DAQCLIENT=$daqclient sh ./ci.sh
