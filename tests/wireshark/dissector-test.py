#!/usr/bin/env python3
"""The Wireshark dissector on a capture of a real session with daqemu.

Usage: dissector-test.py DAQEMU DISSECTOR_LUA

A client speaks with the real daqemu binary over loopback, with faults that make a gap, a block
count that does not match, a wrong stop marker, a repeat and a cut packet, and keeps every byte
of both channels in the order it arrived. Those bytes become a capture (TCP over IPv4, the
command server on port 8112, segments of at most 1448 bytes, handshakes and closes included),
which tshark dissects with the dissector; the test checks the fields and the expert infos.
"""

import json
import os
import re
import socket
import struct
import subprocess
import sys
import tempfile
import time

DAQEMU, DISSECTOR = sys.argv[1], sys.argv[2]
COMMAND_PORT = 8112
DATA_PORT = 40000
SEGMENT = 1448

PROFILE = {
    "settings": {"sample-rate": "1000", "send-period-ms": "5"},
    "faults": [
        {"id": "gap", "kind": "drop-packet", "after-packets": 10},
        {"id": "count", "kind": "corrupt", "field": "block-count", "channel": 1,
         "after-packets": 15},
        {"id": "stop", "kind": "corrupt", "field": "stop-marker", "after-packets": 18},
        {"id": "back", "kind": "counter-jump", "samples": -3, "after-packets": 22},
        {"id": "cut", "kind": "truncate", "bytes": 30, "after-packets": 26},
    ],
}


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


class Session:
    """The bytes of one TCP connection: its ends and its segments, in order."""

    def __init__(self, initiator, responder):
        self.initiator = initiator  # (address, port) of the end that connected
        self.responder = responder
        self.segments = []          # (from the initiator?, bytes)
        self.closed_by_initiator = True


def read_until(sock, session, from_initiator, marker):
    data = b""
    while marker not in data:
        chunk = sock.recv(65536)
        if not chunk:
            fail(f"connection closed while waiting for {marker!r}")
        data += chunk
        session.segments.append((from_initiator, chunk))
    return data


def record():
    with tempfile.TemporaryDirectory() as work:
        profile = os.path.join(work, "profile.json")
        with open(profile, "w") as file:
            json.dump(PROFILE, file)
        emulator = subprocess.Popen([DAQEMU, "--headless", "--port", "0", "--config", profile],
                                    stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.PIPE)
        try:
            line = emulator.stderr.readline().decode()
            port = int(line.rsplit(" ", 1)[1])
            return converse(port)
        finally:
            emulator.kill()
            emulator.wait()


def converse(port):
    client = ("127.0.0.1", 50000)
    server = ("127.0.0.1", COMMAND_PORT)
    commands = Session(client, server)
    data_sessions = []
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(2)
    listener.settimeout(10)
    with socket.create_connection(("127.0.0.1", port), timeout=10) as sock:
        read_until(sock, commands, False, b"\r\n")
        for line, end in ((b"getChannels\r\n", b"+ETX\r\n"), (b"getSampleRate\r\n", b"\r\n")):
            sock.sendall(line)
            commands.segments.append((True, line))
            read_until(sock, commands, False, end)
        line = f"startTransfer {listener.getsockname()[1]}\r\n".encode()
        sock.sendall(line)
        commands.segments.append((True, line.replace(
            str(listener.getsockname()[1]).encode(), str(DATA_PORT).encode())))
        read_until(sock, commands, False, b"\r\n")
        # The first data connection ends with the cut packet; the second carries on.
        for number, stop_after in ((0, None), (1, 0.3)):
            data, _ = listener.accept()
            data.settimeout(10)
            session = Session(("127.0.0.1", 51000 + number), ("127.0.0.1", DATA_PORT))
            deadline = time.monotonic() + (stop_after or 10)
            while time.monotonic() < deadline:
                chunk = data.recv(65536)
                if not chunk:
                    break
                session.segments.append((True, chunk))
            else:
                session.closed_by_initiator = False
            data.close()
            data_sessions.append(session)
        for line in (b"stopTransfer\r\n", b"disconnect\r\n"):
            sock.sendall(line)
            commands.segments.append((True, line))
            read_until(sock, commands, False, b"\r\n")
    commands.closed_by_initiator = False
    return [commands] + data_sessions


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack(f"!{len(data) // 2}H", data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def frame(source, destination, seq, ack, flags, payload):
    tcp = struct.pack("!HHIIBBHHH", source[1], destination[1], seq, ack, 5 << 4, flags, 65535,
                      0, 0)
    pseudo = (socket.inet_aton(source[0]) + socket.inet_aton(destination[0])
              + struct.pack("!BBH", 0, 6, len(tcp) + len(payload)))
    tcp = tcp[:16] + struct.pack("!H", checksum(pseudo + tcp + payload)) + tcp[18:]
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(tcp) + len(payload), 0, 0x4000, 64, 6, 0,
                     socket.inet_aton(source[0]), socket.inet_aton(destination[0]))
    ip = ip[:10] + struct.pack("!H", checksum(ip)) + ip[12:]
    return b"\0" * 12 + b"\x08\x00" + ip + tcp + payload


def capture(sessions, path):
    SYN, ACK, PSH, FIN = 0x02, 0x10, 0x08, 0x01
    frames = []
    for session in sessions:
        a, b = session.initiator, session.responder
        seq = {a: 1000, b: 5000}
        def send(source, flags, payload=b""):
            target = b if source == a else a
            frames.append(frame(source, target, seq[source], seq[target], flags, payload))
            seq[source] += len(payload) + (1 if flags & (SYN | FIN) else 0)
        frames.append(frame(a, b, seq[a], 0, SYN, b""))
        seq[a] += 1
        send(b, SYN | ACK)
        send(a, ACK)
        for from_initiator, data in session.segments:
            source = a if from_initiator else b
            for at in range(0, len(data), SEGMENT):
                send(source, PSH | ACK, data[at:at + SEGMENT])
        closer = a if session.closed_by_initiator else b
        send(closer, FIN | ACK)
        send(b if closer == a else a, FIN | ACK)
    with open(path, "wb") as file:
        file.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 262144, 1))
        for number, data in enumerate(frames):
            file.write(struct.pack("<IIII", 1700000000 + number // 1000, number % 1000 * 1000,
                                   len(data), len(data)))
            file.write(data)


def dissect(path):
    result = subprocess.run(["tshark", "-X", f"lua_script:{DISSECTOR}", "-r", path, "-T", "json", "--no-duplicate-keys",
                             "-V"], capture_output=True, text=True, timeout=120)
    if result.returncode != 0:
        fail("tshark failed: " + result.stderr)
    return json.loads(result.stdout)


def values(node, key, found):
    """Every value of Key anywhere under Node."""
    if isinstance(node, dict):
        for name, value in node.items():
            if name == key:
                found.extend(value if isinstance(value, list) else [value])
            values(value, key, found)
    elif isinstance(node, list):
        for item in node:
            values(item, key, found)
    return found


def expert_messages(frames):
    return [message for message in values(frames, "_ws.expert.message", [])]


def main():
    sessions = record()
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "session.pcap")
        capture(sessions, path)
        frames = dissect(path)

    commands = values(frames, "daqemu_cmd.command", [])
    for expected in ("getChannels", "getSampleRate", "startTransfer", "stopTransfer", "disconnect"):
        if expected not in commands:
            fail(f"no request {expected}: {commands}")
    if str(DATA_PORT) not in values(frames, "daqemu_cmd.data_port", []):
        fail("startTransfer's data port was not read")
    statuses = values(frames, "daqemu_cmd.status", [])
    for expected in ("+CONNECTED", "+STX", "+OK"):
        if expected not in statuses:
            fail(f"no reply with status {expected}: {statuses}")
    if "Channels" not in values(frames, "daqemu_cmd.block", []):
        fail("the getChannels block was not one reply")
    items = values(frames, "daqemu_cmd.item", [])
    if len(items) != 2 or not items[0].startswith("CH\t0\t"):
        fail(f"the block's items: {items}")

    so_far = [int(v) for v in values(frames, "daqemu_data.samples_so_far", [])]
    sizes = values(frames, "daqemu_data.packet_size", [])
    if len(so_far) < 30 or len(sizes) != len(so_far):
        fail(f"{len(so_far)} packets dissected, {len(sizes)} sizes")
    counts = values(frames, "daqemu_data.samples_in_packet", [])
    if any(int(size) != 28 + 2 * (4 + 4 * int(n)) for size, n in zip(sizes, counts)):
        fail(f"packet sizes {sizes[:12]} against samples {counts[:12]}")
    samples = values(frames, "daqemu_data.sample_float", []) + values(frames, "daqemu_data.sample_int", [])
    if not samples:
        fail("no sample was shown with its channel's data type")

    messages = expert_messages(frames)
    broken = [m for m in messages if "failed assertion" in m or "Dissector bug" in m]
    if broken:
        fail(f"the dissector failed: {broken}")
    # Each fault once; the samples of a packet depend on the moment it was formed.
    expected = {
        "gap": r"\d+ samples missing",
        "block count": r"block count (\d+), SamplesInPacket \d+",
        "stop marker": r"Stop marker is wrong",
        "repeat": r"3 samples repeated",
        "cut": r"the connection ended after 30 bytes of a packet",
    }
    for what, pattern in expected.items():
        matching = [m for m in messages if re.fullmatch(pattern, m)]
        if len(matching) != 1:
            fail(f"{what}: expected one expert info {pattern!r}, got {len(matching)}: {messages}")
    count, samples = map(int, re.fullmatch(r"block count (\d+), SamplesInPacket (\d+)",
                                           [m for m in messages if m.startswith("block count")][0]).groups())
    if count != samples + 1:
        fail(f"the corrupted block count {count} is not SamplesInPacket {samples} + 1")
    print(f"ok: {len(so_far)} packets, {len(messages)} expert infos")


main()
