#!/usr/bin/env bash
# Takes the screenshots of docs/operator.md from the real window under Xvfb, with daqclient as the
# client: docs/window-idle.png (just started), docs/window.png (a transfer at 1000 samples per
# second with a sine and a triangle) and docs/window-faults.png (the fault panel with a gap every
# 100 packets). Needs a build (BUILD_DIR, default build) and the packages xvfb, imagemagick and
# xdotool.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$@"
fi
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

"$build/app/daqemu" --port 0 --api-port 0 --set sample-rate=1000 --set send-period-ms=5 \
    --set 'signals1=["sine amplitude=300 frequency=1", "triangle amplitude=500 frequency=0.5"]' \
    --set seed=42 AUTOSTART >"$work/log" 2>"$work/err" &
for _ in $(seq 100); do
    grep -q '^api listening' "$work/err" && break
    sleep 0.1
done
api=$(sed -n 's/^api listening on port //p' "$work/err")
# The window says its port in its title, the control API in its status.
port=$(curl -sf "http://127.0.0.1:$api/status" | sed -n 's/.*"port":\([0-9]*\).*/\1/p')
window=$(xdotool search --sync --name "daqemu, port $port")
xdotool windowmove "$window" 0 0
sleep 1
shot() { import -window "$window" "$1"; echo "wrote $1"; }
shot docs/window-idle.png

./"$build"/tools/daqclient/daqclient --port "$port" --stream 12 --quiet >/dev/null &
client=$!
sleep 6
shot docs/window.png

curl -sf -X POST "http://127.0.0.1:$api/faults" \
    -d '{"id": "gap", "kind": "drop-packet", "after-packets": 0, "every": 100, "times": 0}' >/dev/null
xdotool windowfocus --sync "$window" key ctrl+shift+f
sleep 1
xdotool windowsize "$window" 1400 700
sleep 3
shot docs/window-faults.png
wait "$client" || true
