"""A pytest fixture that runs daqemu headless and steers it through its control API.

Only the Python standard library is used. The binaries are found through the environment:
DAQEMU and DAQCLIENT name them (default: daqemu and daqclient on the PATH).
"""

import json
import os
import re
import signal
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

import pytest

DAQEMU = os.environ.get("DAQEMU", "daqemu")
DAQCLIENT = os.environ.get("DAQCLIENT", "daqclient")
START_TIMEOUT = 10.0


class Daqemu:
    """A running daqemu: its command port, its API port and small helpers over the API."""

    def __init__(self, process, port, api_port, log_path):
        self.process = process
        self.port = port
        self.api_port = api_port
        self.log_path = log_path

    def request(self, method, path, body=None):
        """Sends one request; returns (status, answer), the answer as JSON (text for /metrics)."""
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(
            f"http://127.0.0.1:{self.api_port}{path}", data=data, method=method,
            headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=10) as reply:
                status, text = reply.status, reply.read().decode()
        except urllib.error.HTTPError as error:
            status, text = error.code, error.read().decode()
        return status, (text if path.startswith("/metrics") else json.loads(text))

    def _ok(self, method, path, body=None):
        status, answer = self.request(method, path, body)
        if status != 200:
            raise AssertionError(f"{method} {path}: {status} {answer}")
        return answer

    def patch_settings(self, **settings):
        """Sets settings by their names (sample_rate= for sample-rate), all or nothing."""
        return self._ok("PATCH", "/settings",
                        {name.replace("_", "-"): value for name, value in settings.items()})

    def add_fault(self, fault):
        """Adds one fault object and returns its id."""
        return self._ok("POST", "/faults", fault)["ids"][0]

    def faults(self):
        return self._ok("GET", "/faults")

    def status(self):
        return self._ok("GET", "/status")

    def log_since(self, seq=0):
        """The log lines after sequence number seq, and the number to ask from next time."""
        answer = self._ok("GET", f"/log?after={seq}")
        return answer["lines"], answer["next"]

    def wait_for_log(self, prefix, since=0, timeout=5.0):
        """The first log line after since that begins with prefix. Lines from the command
        connection reach the log a few milliseconds after the client has its reply."""
        deadline = time.monotonic() + timeout
        while True:
            lines, since = self.log_since(since)
            for line in lines:
                if line["text"].startswith(prefix):
                    return line
            if time.monotonic() > deadline:
                raise AssertionError(f"no log line begins with {prefix!r}")
            time.sleep(0.05)

    def reset(self):
        self._ok("POST", "/reset")

    def run_client(self, *arguments, timeout=30):
        """Runs daqclient against this daqemu; returns the finished process."""
        return subprocess.run([DAQCLIENT, "--port", str(self.port), *arguments],
                              capture_output=True, text=True, timeout=timeout)


def _start():
    log = tempfile.NamedTemporaryFile(prefix="daqemu-", suffix=".log", delete=False)
    process = subprocess.Popen(
        [DAQEMU, "--headless", "--port", "0", "--api-port", "0"],
        stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.PIPE, text=True)
    ports = {}
    deadline = time.monotonic() + START_TIMEOUT
    # "api listening on port N" comes first, then "listening on port M".
    while "command" not in ports:
        line = process.stderr.readline()
        if not line or time.monotonic() > deadline:
            process.kill()
            raise RuntimeError(f"daqemu did not start: {line!r}")
        match = re.fullmatch(r"(api )?listening on port (\d+)\n", line)
        if match:
            ports["api" if match.group(1) else "command"] = int(match.group(2))
    emulator = Daqemu(process, ports["command"], ports["api"], log.name)
    while emulator.request("GET", "/health")[0] != 200:
        if time.monotonic() > deadline:
            raise RuntimeError("daqemu's /health never answered 200")
        time.sleep(0.05)
    return emulator


@pytest.fixture(scope="session")
def daqemu_process():
    """One daqemu for the whole session, stopped with SIGTERM at its end."""
    emulator = _start()
    yield emulator
    emulator.process.send_signal(signal.SIGTERM)
    assert emulator.process.wait(timeout=10) == 0
    os.unlink(emulator.log_path)


@pytest.fixture
def daqemu(daqemu_process):
    """The session's daqemu, with every setting and the faults as they were at its start."""
    yield daqemu_process
    daqemu_process.reset()
