#!/usr/bin/env bash
# One entry point for a fresh machine: installs what is missing, builds, then runs.
#   ./build.sh run [daqemu options...]   set up, build and start the emulator
#   ./build.sh test                      set up, build and run every test
#   ./build.sh build                     set up and build only
# Environment: BUILD_DIR (default build), CXX (compiler), CMAKE_ARGS (extra cmake options).
set -euo pipefail
cd "$(dirname "$0")"

action=${1:-}
case "$action" in
    run|test|build) shift ;;
    -h|--help|help) sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "usage: ./build.sh run|test|build (see ./build.sh --help)" >&2; exit 2 ;;
esac

scripts/setup-deps.sh

build_dir=${BUILD_DIR:-build}
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    # shellcheck disable=SC2086
    cmake -S . -B "$build_dir" -G Ninja ${CMAKE_ARGS:-}
fi
cmake --build "$build_dir" --parallel "$(nproc)"

case "$action" in
    run) exec "$build_dir/app/daqemu" "$@" ;;
    test) exec ctest --test-dir "$build_dir" --output-on-failure --parallel "$(nproc)" "$@" ;;
esac
