#!/usr/bin/python3
"""Draws docs/signals.png: every signal form as daqemu sends it.

Starts the daqemu binary headless with one channel per form, receives its data stream on a
socket of its own, decodes the packets and plots the first samples of each channel. Needs
python3-matplotlib (Debian), which only this script uses:

    tools/plot-signals.py build/app/daqemu docs/signals.png
"""

import json
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

RATE = 1000
SAMPLES = 200
FORMS = [
    ("sine amplitude=10 frequency=20 phase=30", "32fs"),
    ("square amplitude=5 frequency=10 duty=0.25 offset=2", "32fs"),
    ("triangle amplitude=8 frequency=15", "32fs"),
    ("sawtooth amplitude=4 frequency=20 offset=-1", "32fs"),
    ("noise amplitude=2 offset=1", "32fs"),
    ("constant value=3.5", "32is"),
    ("special", "32is"),
    ("FILE", "32fs"),
    ("counter", "32is"),
]
START = bytes(range(8))
STOP = bytes(reversed(range(8)))


def read_line(stream):
    line = b""
    while not line.endswith(b"\n"):
        byte = stream.recv(1)
        if not byte:
            raise RuntimeError("the command connection closed")
        line += byte
    return line.decode().strip()


def packets(data, channels):
    """The blocks of every whole packet in data: a list per channel of its samples' bytes."""
    blocks = [[] for _ in range(channels)]
    at = data.find(START)
    while at >= 0 and at + 36 <= len(data):
        size, _, count = struct.unpack_from("<III", data, at + 8)
        end = at + 8 + size
        if end + 8 > len(data) or data[end:end + 8] != STOP:
            break
        offset = at + 36
        for channel in range(channels):
            blocks[channel].append(data[offset + 4:offset + 4 + 4 * count])
            offset += 4 + 4 * count
        at = data.find(START, end + 8)
    return [b"".join(parts) for parts in blocks]


def main():
    daqemu, output = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "measurements.txt")
        with open(path, "w") as file:
            file.write("# a recorded pulse\n0\n0.5\n2\n6\n9.5\n10\n9\n6.5\n3\n1\n0.2\n")
        forms = [(line.replace("FILE", "file path=" + path), kind) for line, kind in FORMS]
        channels = [f"CH{i};{line.split()[0]};V;{kind}" for i, (line, kind) in enumerate(forms)]
        signals = [line for line, _ in forms]
        server = subprocess.Popen(
            [daqemu, "--headless", "--port", "0", "--set", f"sample-rate={RATE}",
             "--set", "send-period-ms=10", "--set", "seed=1",
             "--set", "channels1=" + json.dumps(channels), "--set", "signals1=" + json.dumps(signals)],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        try:
            port = int(server.stderr.readline().split()[-1])
            listener = socket.create_server(("127.0.0.1", 0))
            command = socket.create_connection(("127.0.0.1", port))
            read_line(command)
            command.sendall(f"startTransfer {listener.getsockname()[1]}\n".encode())
            data_connection, _ = listener.accept()
            read_line(command)
            data = b""
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline:
                data += data_connection.recv(1 << 16)
                blocks = packets(data, len(forms))
                if len(blocks[0]) >= 4 * SAMPLES:
                    break
            command.sendall(b"stopTransfer\n")
        finally:
            server.terminate()
            server.wait()

    figure, axes = plt.subplots(3, 3, figsize=(12, 8), constrained_layout=True)
    for axis, (line, kind), block in zip(axes.flat, forms, blocks):
        code = "<f" if kind == "32fs" else "<i"
        values = [struct.unpack_from(code, block, 4 * k)[0] for k in range(SAMPLES)]
        axis.plot(range(SAMPLES), values, linewidth=1, marker="." if SAMPLES <= 200 else None,
                  markersize=2)
        title = "file path=measurements.txt" if line.startswith("file ") else line
        axis.set_title(f"{title} ({kind})", fontsize=9)
        axis.set_xlabel(f"sample number (rate {RATE}/s)", fontsize=8)
        axis.tick_params(labelsize=7)
        axis.grid(alpha=0.3)
    figure.suptitle("daqemu signals: the first samples of each form as received", fontsize=11)
    figure.savefig(output, dpi=90)


if __name__ == "__main__":
    main()
