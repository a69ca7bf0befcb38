"""A fault added through the API, seen by the client and found in the journal and the log."""


def test_an_error_reply_is_journaled(daqemu):
    _, since = daqemu.log_since()
    fault_id = daqemu.add_fault({"id": "refuse-rate", "kind": "error-reply",
                                 "command": "getSampleRate", "text": "device busy"})

    run = daqemu.run_client("getProtocolVersion", "getSampleRate")

    assert "+ERR device busy" in run.stdout
    [entry] = daqemu.faults()
    assert entry["id"] == fault_id
    assert entry["fired"] == 1
    assert entry["firings"][0]["command"] == "getSampleRate"
    line = daqemu.wait_for_log("Fault refuse-rate error-reply:", since)
    assert "replaced by +ERR device busy" in line["text"]


def test_the_reset_between_tests_removed_the_fault(daqemu):
    assert daqemu.faults() == []
    assert daqemu.status()["faults"]["active"] == 0
