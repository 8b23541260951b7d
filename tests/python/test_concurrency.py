"""Threads calling the analysis at once, and Ctrl-C while it runs."""

import _thread
import os
import signal
import threading

import numpy as np
import pytest

import tavlo
from conftest import assert_field_is, assert_same, write_sequence

SETTINGS = [dict(window=32), dict(window=48, overlap=0.25), dict(window=(24, 40)), dict(window=64)]


@pytest.fixture(scope="module")
def expected(pair):
    return [tavlo.analyze(*pair, **s) for s in SETTINGS]


def test_threads_calling_analyze_at_once_get_their_own_fields(pair, expected):
    results = {}
    start = threading.Barrier(8)

    def work(k):
        start.wait()
        results[k] = tavlo.analyze(*pair, **SETTINGS[k % len(SETTINGS)])

    threads = [threading.Thread(target=work, args=(k,)) for k in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=600)  # a hang, not a speed limit
    assert sorted(results) == list(range(8))
    for k, field in results.items():
        want = expected[k % len(SETTINGS)]
        assert_same(field.u, want.u)
        assert_same(field.v, want.v)
        assert_same(field.x, want.x)


def test_other_threads_run_python_while_an_analysis_runs(pair):
    started, finished = threading.Event(), threading.Event()

    def work():
        started.set()
        tavlo.analyze(*pair)
        finished.set()

    t = threading.Thread(target=work)
    t.start()
    started.wait()
    # Were the GIL held through the analysis, this thread would wake once or twice while it
    # runs (at the call's start and end), not every few milliseconds.
    wakeups = 0
    while not finished.wait(0.005):
        wakeups += 1
    t.join(timeout=600)
    assert wakeups >= 10


def interrupt_by(how):
    return {"interrupt_main": _thread.interrupt_main,
            "SIGINT": lambda: os.kill(os.getpid(), signal.SIGINT)}[how]


def interrupted_soon(how, delay=0.2):
    timer = threading.Timer(delay, interrupt_by(how))
    timer.start()
    return timer


@pytest.mark.parametrize("how", ["interrupt_main", "SIGINT"])
def test_ctrl_c_during_an_analysis_raises_and_the_next_call_works(pair, expected, how):
    tavlo.analyze(*pair)  # loaded and compiled: the interrupt falls in the analysis itself
    timer = interrupted_soon(how)
    with pytest.raises(KeyboardInterrupt):
        for _ in range(100):  # however fast the machine, one of these is running at the time
            tavlo.analyze(*pair)
    timer.join()
    assert_same(tavlo.analyze(*pair).u, expected[0].u)
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler


def test_ctrl_c_while_waiting_for_another_threads_call(pair, expected):
    stop = threading.Event()
    other = {}

    def busy():
        while not stop.is_set():
            other["field"] = tavlo.analyze(*pair)

    t = threading.Thread(target=busy)
    t.start()
    timer = interrupted_soon("interrupt_main", delay=0.3)
    try:
        with pytest.raises(KeyboardInterrupt):
            for _ in range(100):
                tavlo.analyze(*pair, **SETTINGS[1])
    finally:
        stop.set()
        t.join(timeout=600)
        timer.join()
    # The other thread's calls were not disturbed.
    assert_same(other["field"].u, expected[0].u)


@pytest.mark.parametrize("how", ["interrupt_main", "SIGINT"])
def test_ctrl_c_during_a_batch_stops_it_with_complete_outputs_only(tmp_path, pair, expected, how):
    frames = write_sequence(tmp_path / "frames", 13)
    out = tmp_path / "out"
    timer = interrupted_soon(how, delay=1.5)
    with pytest.raises(KeyboardInterrupt):
        for _ in range(10):
            tavlo.batch(frames, jobs=2, out=out, formats="csv,npy", progress=False)
    timer.join()
    # Every output present belongs to a complete set; nothing staged is left behind.
    names = sorted(p.name for p in out.iterdir())
    assert not [n for n in names if n.startswith(".")]
    stems = {n.rsplit(".", 1)[0] for n in names}
    assert names == sorted(f"{s}.{e}" for s in stems for e in ("csv", "npy"))
    # Python's own handlers are back, and analyses run normally.
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
    assert signal.getsignal(signal.SIGTERM) == signal.SIG_DFL
    assert_same(tavlo.analyze(*pair).u, expected[0].u)
    result = tavlo.batch(frames[:3], jobs=2, out=tmp_path / "again", progress=False)
    assert result.ok
