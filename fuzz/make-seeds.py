#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into fuzz/corpus/<target>/.

The seeds are small, valid or nearly valid inputs from which libFuzzer starts; each target's
source file says how it reads its input. Run it again after changing an input layout.
"""
import os
import struct

START = bytes(range(8))
STOP = bytes(reversed(range(8)))


def packet(types, first, count, so_far=None, time=0.0):
    """One data packet of len(types) channels holding the sample numbers first, first + 1, ..."""
    blocks = b""
    for kind in types:
        blocks += struct.pack("<i", count)
        for n in range(first, first + count):
            blocks += struct.pack("<f", n) if kind == "32fs" else struct.pack("<i", n)
    size = 28 + len(blocks)
    head = START + struct.pack("<IIIqd", size, 0, count, first if so_far is None else so_far, time)
    return head + blocks + STOP


def stream(types, packets, count=3):
    return b"".join(packet(types, k * count, count, time=k * 0.1) for k in range(packets))


def utf16(text):
    return text.encode("utf-16-le")


TWO = ["32fs", "32is"]
EXTREME_HEADER = START + struct.pack("<IIIqd", 2147483636, 2147483635, 2147483634,
                                     9223372036854775030, 2957577.11999)
LONG_PAYLOAD = b"setSampleRate" + b" " * 16369 + b"50"

SEEDS = {
    "command_channel": {
        "session": b"\x00\x00getProtocolVersion\r\ngetSampleRate\r\ngetSampleRates\r\n"
                   b"getChannels\r\nsetSampleRate 50\r\nstartTransfer 9000\r\nstopTransfer\r\n"
                   b"disconnect\r\n",
        "pieces": b"\x00\x07GETSAMPLERATE\nsetSampleRate0.125\r\nsetsamplerate abc\n"
                  b"setSampleRate 1e39\ngetChannels\r\r\ndisconnect\ngetChannels\n",
        "invalid-welcome": b"\x01\x00hello\r\r\n\x00\xff\xc2\xb0\nget\rChannels\n",
        "silent": b"\x02\x03getChannels\nstartTransfer  8999\nstartTransfer\n",
        "config2": b"\x04\x00getChannels\r\n",
        "bad-wait-time": b"\x08\x00getProtocolVersion\n",
        "start-transfer": b"\x10\x09startTransfer 0x10\r\nstartTransfer $FFFF\nstartTransfer -1\n",
        "longest-line": b"\x00\x05" + LONG_PAYLOAD + b"\n",
        "line-too-long": b"\x00\x00" + LONG_PAYLOAD + b" \n",
    },
    "channel_line": {
        "default": "CH010;Temperature Ch;\u00b0C;32fs".encode(),
        "quoted": b'"x;y";"say ""hi""";U;T',
        "after-quote": b'"a"b;N;U;T',
        "empty-last": b"A;B;C;",
        "list": b"A;B;C;D\n\nx;y",
        "blank": b" \t\n",
        "unclosed": b'"unclosed;a;b',
    },
    "signal_line": {
        name: b"\x07\x00\x00\x00\x01\x00\x00\x00" + text.encode() for name, text in {
            "counter": "", "sine": "sine amplitude=10 frequency=50 phase=-90",
            "square": "SQUARE duty=0.25 frequency=1e3 offset=2",
            "triangle": "triangle amplitude=1e9 frequency=0.001",
            "sawtooth": "sawtooth amplitude=-3 frequency=7", "constant": "constant value=1e39",
            "noise": "noise amplitude=0.5 offset=-1", "special": "special",
            "bad-key": "sine duty=0.5", "twice": "sine amplitude=1 amplitude=2",
            "not-a-number": "noise amplitude=nan",
        }.items()
    },
    "number_text": {
        name: text.encode() for name, text in {
            "integer": "50", "fraction": "0.125", "below": "2.675", "negative": "-5",
            "beyond-24-bits": "16777217", "blanks": " 1e3 ", "exponent": "+2.5E-1",
            "too-large": "1e39", "comma": "1,5", "hex": "$FF", "hex-0x": "0x7fffffff",
            "min": "-2147483648", "over": "2147483648", "signed-hex": "  -$10",
            "tiny": "1E-400", "largest": "3.4E38",
        }.items()
    },
    "header_search": {
        "packet": b"\x00\x00" + packet(TWO, 300, 3, time=3.0),
        "after-text": b"\x00\x00garbage\r\n" + packet(TWO, 0, 1),
        "partial-restart": b"\x00\x00\x05\x00\x01\x00\x01\x02",
        "repeated-token": b"\x03\x00\x01\x01\x02\x01\x01\x01\x02",
        "cut-marker": b"\x00\x05" + b"\x55" * 97 + b"\x00\x01\x02",
        "two": b"\x00\x00" + stream(TWO, 2),
    },
    "packet_reader": {
        "three": b"\x00\x00" + stream(TWO, 3),
        "between": b"\x00\x07garbage\r\n" + packet(TWO, 0, 3) + EXTREME_HEADER + packet(TWO, 3, 3),
        "limit": b"\x02\x00" + packet(TWO, 0, 3),
        "cut-short": b"\x00\x03" + packet(TWO, 0, 3)[:52] + packet(TWO, 0, 3),
        "empty-blocks": b"\x00\x00" + packet(TWO, 0, 0),
    },
    "stream_validator": {
        "counting": b"\x01\x04\x00" + stream(TWO, 5),
        "negative-so-far": b"\x01\x04\x05" + b"".join(
            packet(TWO, k * 4, 4, so_far=-1) for k in range(4)),
        "stray": b"\x01\x04\x09" + packet(TWO, 0, 3) + b"garbage\r\n" + EXTREME_HEADER
                 + packet(TWO, 3, 3),
        "three-channels": b"\x02\x10\x00" + stream(["32fs", "32fs", "32is"], 4, 10),
        "unknown-type": b"\x01\x0c\x00" + packet(["32fs", "x"], 0, 2)[:56] + packet(TWO, 0, 2),
    },
    "cmd_line": {
        "autostart": b"\x00" + utf16("daqemu AUTOSTART"),
        "quoted": b"\x00" + utf16('prog a"b c"d e'),
        "backslashes": b"\x00" + utf16('prog a\\\\"b c" a\\\\\\"b a\\\\b'),
        "double-quotes": b"\x00" + utf16('prog "a""b"  ""  x\ty\nz'),
        "argv": b"\x01AUTOSTART\x00a b\x00\x00q\"uote\\\x00\\\\\"x\x00\xc2\xb0\xff",
    },
    # Byte 0 picks the route: 0 PATCH /settings, 1 POST /faults, 2 PUT /profile, 3 GET /log, 4
    # DELETE /faults/ID.
    "api_routes": {
        "patch": b"\x00" + b'{"sample-rate": "1000", "auto-send": false, "sample-rates": ["1"]}',
        "patch-bad": b"\x00" + b'{"sample-rate": 5, "nope": "1"}',
        "fault": b"\x01" + b'{"id": "g", "kind": "drop-packet", "after-packets": 5, "every": 2}',
        "faults": b"\x01" + b'[{"kind": "corrupt", "field": "sample", "value": 1.5}, {"kind": "jitter", "ms": 3}]',
        "profile": b"\x02" + b'{"settings": {"config": "2"}, "faults": [{"kind": "delay-reply", "ms": 5}]}',
        "log": b"\x03" + b"12",
        "remove": b"\x04" + b"x",
    },
}


def record(kind, ns, data=b""):
    return struct.pack("<BQI", kind, ns, len(data)) + data


RECORDING = b"DAQEMREC" + struct.pack("<HH", 1, 0)
SEEDS["recording"] = {
    "session": RECORDING + record(2, 10, b"+CONNECTED to: Internal Server Emulator\r\n")
               + record(1, 20, b"startTransfer 5000\n") + record(3, 30)
               + record(4, 40, packet(TWO, 0, 3)) + record(4, 50, b"stray" + packet(TWO, 3, 3)[:20])
               + record(5, 60) + record(3, 70) + record(4, 80, packet(TWO, 3, 3)) + record(5, 90),
    "header-only": RECORDING,
}

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
for target, seeds in SEEDS.items():
    os.makedirs(os.path.join(root, target), exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(root, target, name), "wb") as seed:
            seed.write(data)
