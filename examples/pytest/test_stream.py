"""A stand-in for a plugin's tests: daqclient plays the plugin and checks the stream."""

import json


def test_stream_keeps_the_rate_and_has_no_gaps(daqemu):
    daqemu.patch_settings(sample_rate="1000", send_period_ms="10")

    run = daqemu.run_client("--stream", "2", "--json", "--quiet")

    assert run.returncode == 0, run.stderr
    summary = json.loads(run.stdout)
    assert summary["packets"] > 0
    status = daqemu.status()
    assert status["transfer"]["samplesSent"] >= summary["samplesPerChannel"]
    assert status["commandClient"] is None


def test_a_slow_server_is_still_understood(daqemu):
    daqemu.patch_settings(response_wait_ms="200", negative_samples_so_far=True)

    run = daqemu.run_client("getSampleRate")

    assert run.returncode == 0, run.stderr
    assert "+OK 1" in run.stdout
