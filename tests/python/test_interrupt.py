"""Ctrl-C during a long call: each long call of the module, sent SIGINT by the test's own process about a
second after it starts, raises KeyboardInterrupt within half a second of the signal; the interpreter then
runs a short call as before and no thread is left behind."""

import os
import signal
import subprocess
import threading
import time

import numpy as np
import pytest

import wedgeopt

SOURCE = os.environ.get("WEDGEOPT_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
SIGNAL_AFTER = 1.0  # s from the start of the call to SIGINT
# s from SIGINT to KeyboardInterrupt.  The calls take the GIL every 0.05 s to run the signal handlers, and the
# workers stop at their next chunk: every call answered within 0.07 s with the machine's two cores loaded some four
# times over (load average 7 to 10), so the bound holds with room and a call that does not poll fails it.
ALLOWED = 0.5


def golden(case):
    return wedgeopt.read_block_table(os.path.join(SOURCE, "tests", "golden", case, "magnet.csv"))


def permeable_harmonics():
    ring = wedgeopt.design(R=0.03, quad=30, wedges=200, iters=1, threads=1, warn=False).magnet
    return lambda: ring.harmonics(0.02, mur=1.05)


def field_map():
    quad = golden("quadrupole")
    x = np.linspace(-0.01, 0.01, 20_000_000)
    return lambda: quad.field(x, 0.001)


# Each entry: (name, setup returning the long call).  Every call runs for many seconds when left alone.
LONG_CALLS = [
    ("design", lambda: lambda: wedgeopt.design(R=0.03, quad=30, wedges=1000, iters=20, threads=1, warn=False)),
    ("permeable design", lambda: lambda: wedgeopt.design(R=0.03, quad=30, wedges=200, mur=1.05, iters=5, threads=1,
                                                          warn=False)),
    ("permeable harmonics", permeable_harmonics),
    ("tolerance", lambda: lambda: wedgeopt.tolerance(golden("quadrupole"), 0.02, trials=10**7, dbr=0.01,
                                                      dangle=1.0, dpos=1e-5, drot=0.5, threads=1)),
    ("field map", field_map),
    ("coil", lambda: lambda: wedgeopt.coil_simulate(golden("quadrupole"), 0.005, 0.025, points=100_000)),
    ("shim", lambda: lambda: wedgeopt.shim(golden("quadrupole"), 0.02, sites=2000, rs=0.025, rmax=2e-5,
                                           rod=4e-5)),
]


@pytest.mark.skipif(threading.current_thread() is not threading.main_thread(),
                    reason="Python runs signal handlers on the main thread only")
@pytest.mark.parametrize("name,setup", LONG_CALLS, ids=[name for name, _ in LONG_CALLS])
def test_sigint_interrupts_a_long_call_and_leaves_the_interpreter_usable(name, setup):
    call = setup()
    threads_before = threading.active_count()
    sent = []

    def interrupt():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    timer = threading.Timer(SIGNAL_AFTER, interrupt)
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            call()
        raised = time.monotonic()
    finally:
        timer.cancel()
        timer.join()
    assert sent, f"{name} returned before the signal: the call is too short to test"
    assert raised - sent[0] < ALLOWED, f"{name}: KeyboardInterrupt {raised - sent[0]:.2f} s after SIGINT"

    # The same interpreter goes on working, with the threads it had.
    quad = golden("quadrupole")
    bx, by = quad.field(0.01, 0.0)
    assert abs(by) > 0.1
    assert threading.active_count() == threads_before


FAKE_PS2PDF = """#!/bin/sh
# Stands in for the converter: starts a child (in its process group), says who both are, and waits.
sleep 60 &
echo "$$ $!" > "$FAKE_PS2PDF_PIDS.part" && mv "$FAKE_PS2PDF_PIDS.part" "$FAKE_PS2PDF_PIDS"
wait
"""


def running(pid):
    """True while the process exists and is not a zombie waiting to be reaped."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def fake_ps2pdf(tmp_path):
    """A folder holding the fake converter, and the file where it writes its process ids."""
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    script = bin_dir / "ps2pdf"
    script.write_text(FAKE_PS2PDF)
    script.chmod(0o755)
    return bin_dir, tmp_path / "pids"


@pytest.mark.parametrize("ending", [signal.SIGTERM, signal.SIGINT], ids=["SIGTERM", "SIGINT"])
def test_ending_the_command_line_ends_the_converters_process_group(wedgeopt_exe, tmp_path, ending):
    bin_dir, pids_file = fake_ps2pdf(tmp_path)
    env = dict(os.environ, PATH=f"{bin_dir}:{os.environ['PATH']}", FAKE_PS2PDF_PIDS=str(pids_file))
    tool = subprocess.Popen([str(wedgeopt_exe), "R=0.03", "quad=30", "iters=2"], cwd=tmp_path, env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    pids = []
    try:
        deadline = time.monotonic() + 120
        while not pids_file.exists():
            assert tool.poll() is None, "the program ended before it started the converter"
            assert time.monotonic() < deadline, "the converter was not started"
            time.sleep(0.05)
        pids = [int(p) for p in pids_file.read_text().split()]
        tool.send_signal(ending)
        assert tool.wait(timeout=10) == -ending
        deadline = time.monotonic() + 5
        while any(running(pid) for pid in pids) and time.monotonic() < deadline:
            time.sleep(0.05)
        assert not any(running(pid) for pid in pids), "the converter or its child outlived the program"
    finally:
        if tool.poll() is None:
            tool.kill()
            tool.wait()
        for pid in pids:
            if running(pid):
                os.kill(pid, signal.SIGKILL)


def test_ctrl_c_while_a_python_design_converts_its_drawing_ends_the_converter(tmp_path, monkeypatch):
    bin_dir, pids_file = fake_ps2pdf(tmp_path)
    monkeypatch.setenv("PATH", f"{bin_dir}:{os.environ['PATH']}")
    monkeypatch.setenv("FAKE_PS2PDF_PIDS", str(pids_file))
    out = tmp_path / "out"
    sent = []

    def interrupt_once_converting():
        deadline = time.monotonic() + 120
        while not pids_file.exists() and time.monotonic() < deadline:
            time.sleep(0.05)
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    watcher = threading.Thread(target=interrupt_once_converting)
    watcher.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            wedgeopt.design(R=0.03, quad=30, iters=2, folder=str(out), pdf=True, warn=False)
        raised = time.monotonic()
    finally:
        watcher.join()
    pids = [int(p) for p in pids_file.read_text().split()]
    try:
        assert raised - sent[0] < ALLOWED
        # The group is killed before the call returns; on a loaded machine the
        # kernel may take a moment to end the grandchild, as the command-line
        # test above allows.
        deadline = time.monotonic() + 5
        while any(running(pid) for pid in pids) and time.monotonic() < deadline:
            time.sleep(0.05)
        assert not any(running(pid) for pid in pids), "the converter or its child outlived the call"
        assert not (out / "magnet.pdf").exists()
    finally:
        for pid in pids:
            if running(pid):
                os.kill(pid, signal.SIGKILL)
