"""tavlo.distributed on a local Dask cluster of worker processes: the same outputs as tavlo
batch, every pair done when a worker dies, and a clean cancel. Timeouts only catch hangs."""

import os
import signal
import threading
import time

import pytest

import tavlo
import tavlo.distributed as td
from conftest import run_program, write_sequence

distributed = pytest.importorskip("distributed")

FORMATS = ["csv", "npy", "vtk"]
HANG = 600  # seconds: far beyond any run, only to end a hung test


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=3, processes=True, threads_per_worker=1,
                                       dashboard_address=None, silence_logs=40)
    c = distributed.Client(cluster)
    c.wait_for_workers(3, timeout=HANG)
    yield c
    c.close()
    cluster.close()


@pytest.fixture(scope="module")
def sequence(tmp_path_factory):
    """13 frames (12 pairs) and the program's batch outputs of them."""
    d = tmp_path_factory.mktemp("sequence")
    frames = write_sequence(d / "frames", 13)
    run_program("batch", "--jobs", 3, "-o", d / "program", "--format", ",".join(FORMATS), *frames)
    return frames, d / "program"


def assert_outputs_are_the_programs(out, program, stems):
    written = sorted(p.name for p in out.iterdir())
    assert written == sorted(f"{s}.{f}" for s in stems for f in FORMATS)
    for name in written:
        assert (out / name).read_bytes() == (program / name).read_bytes(), name


def stems_of(frames):
    return [os.path.basename(f)[:-4] for f in frames[:-1]]


def test_a_sequence_gives_the_programs_outputs(client, sequence, tmp_path):
    frames, program = sequence
    calls = []
    result = td.analyze_sequence(frames, client=client, out=tmp_path / "out", formats=FORMATS,
                                 progress=lambda *a: calls.append(a))
    assert result.ok and result.done == 12 and result.workers == 3
    assert_outputs_are_the_programs(tmp_path / "out", program, stems_of(frames))
    assert sorted(c[0] for c in calls) == list(range(1, 13))
    # Each worker process has the extension loaded, once.
    loaded = client.run(lambda: open("/proc/self/maps").read().count("Tavlo.plgl64") > 0)
    assert all(loaded.values()) and len(loaded) == 3


def test_killing_a_worker_mid_run_still_completes_every_pair(client, sequence, tmp_path):
    frames, program = sequence
    client.wait_for_workers(3, timeout=HANG)
    killed = []

    def kill_a_busy_worker(done, *_):
        if killed:
            return
        busy = [w for w, keys in client.processing().items() if keys]
        if not busy:
            return
        pid = client.run(os.getpid, workers=[busy[0]])[busy[0]]
        os.kill(pid, signal.SIGKILL)
        killed.append(pid)

    result = td.analyze_sequence(frames, client=client, out=tmp_path / "out", formats=FORMATS,
                                 progress=kill_a_busy_worker)
    assert killed, "no worker was busy after the first pair"
    with pytest.raises(ProcessLookupError):
        os.kill(killed[0], 0)
    assert result.ok, result.failed
    assert_outputs_are_the_programs(tmp_path / "out", program, stems_of(frames))


def wait_until_idle(client):
    deadline = time.monotonic() + HANG
    while any(client.processing().values()):
        assert time.monotonic() < deadline, "the cluster kept working on cancelled pairs"
        time.sleep(0.05)


def complete_sets_only(out, result):
    names = sorted(p.name for p in out.iterdir())
    assert not [n for n in names if n.startswith(".")], "staging left behind"
    done = [s for s, state in zip(stems_of_result(result), result.status) if state == "ok"]
    assert names == sorted(f"{s}.{f}" for s in done for f in FORMATS)
    return names


def stems_of_result(result):
    return [os.path.basename(first)[:-4] for first, _ in result.pairs]


def test_stop_cancels_the_rest_and_leaves_complete_sets_only(client, sequence, tmp_path):
    frames, program = sequence
    client.wait_for_workers(3, timeout=HANG)
    stop = threading.Event()
    out = tmp_path / "out"

    def stop_after_three(done, *_):
        if done == 3:
            stop.set()

    result = td.analyze_sequence(frames, client=client, out=out, formats=FORMATS,
                                 progress=stop_after_three, stop=stop)
    assert 3 <= result.done < 12
    assert result.status.count("not done") == 12 - result.done
    names = complete_sets_only(out, result)
    wait_until_idle(client)
    assert sorted(p.name for p in out.iterdir()) == names
    for n in names:
        assert (out / n).read_bytes() == (program / n).read_bytes()


def test_ctrl_c_cancels_the_rest(client, sequence, tmp_path):
    frames, _ = sequence
    client.wait_for_workers(3, timeout=HANG)
    out = tmp_path / "out"

    def interrupt_after_two(done, *_):
        if done == 2:
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        td.analyze_sequence(frames, client=client, out=out, formats=FORMATS,
                            progress=interrupt_after_two)
    wait_until_idle(client)
    names = sorted(p.name for p in out.iterdir())
    assert len(names) == 2 * len(FORMATS)
    assert not [n for n in names if n.startswith(".")]


def test_bad_arguments_are_refused_before_anything_runs(client, sequence, tmp_path):
    frames, _ = sequence
    with pytest.raises(TypeError, match="analyze_sequence\\(\\) got an unexpected keyword argument 'windw'"):
        td.analyze_sequence(frames, client=client, out=tmp_path / "out", windw=3)
    with pytest.raises(ValueError, match="a batch needs at least two frames"):
        td.analyze_sequence(frames[:1], client=client, out=tmp_path / "out")
    assert not (tmp_path / "out").exists()


def test_a_failing_pair_is_reported_as_the_program_reports_it(client, tmp_path):
    import numpy as np

    frames = write_sequence(tmp_path / "frames", 3)
    np.save(frames[2], np.zeros((10, 10)))
    program = run_program("batch", "--jobs", 2, "-o", tmp_path / "program", *frames, check=False)
    result = td.analyze_sequence(frames, client=client, out=tmp_path / "out", progress=False)
    assert result.status == ["ok", "failed"]
    label, first_line = result.failed[0]
    assert f"  failed: {label}: {first_line}" in program.stdout
    assert "the images differ in size" in first_line
    assert sorted(p.name for p in (tmp_path / "out").iterdir()) == ["f00.csv"]
