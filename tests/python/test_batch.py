"""tavlo.batch runs the program's batch code: the same outputs, byte for byte."""

import numpy as np
import pytest

import tavlo
from conftest import run_program, write_sequence

FORMATS = ["csv", "npy", "vtk", "png"]


def same_files(a, b, names):
    for n in names:
        assert (a / n).read_bytes() == (b / n).read_bytes(), n


@pytest.mark.parametrize("pairing", ["sequential", "consecutive"])
def test_batch_writes_what_the_program_writes(tmp_path, pairing):
    frames = write_sequence(tmp_path / "frames", 7)
    run_program("batch", "--jobs", 3, "--pairing", pairing, "-o", tmp_path / "program",
                "--format", ",".join(FORMATS + ["json"]), "--window", "48", *frames)
    calls = []
    result = tavlo.batch(frames, pairing=pairing, jobs=3, out=tmp_path / "python",
                         formats=FORMATS + ["json"], window=48,
                         progress=lambda *a: calls.append(a))
    pairs = 6 if pairing == "sequential" else 3
    assert result.ok and result.done == pairs and len(result.pairs) == pairs
    written = sorted(p.name for p in (tmp_path / "python").iterdir())
    assert written == sorted(p.name for p in (tmp_path / "program").iterdir())
    same_files(tmp_path / "program", tmp_path / "python", [n for n in written if not n.endswith(".json")])
    assert [c[0] for c in calls] == list(range(1, pairs + 1))
    assert all(c[1] == pairs and c[3] for c in calls)
    assert sorted(c[2] for c in calls) == sorted(result.labels)
    assert result.outputs[0] == [str(tmp_path / "python" / f"f00.{f}") for f in FORMATS + ["json"]]


def test_a_frame_list_and_a_failing_pair(tmp_path):
    frames = write_sequence(tmp_path / "frames", 4)
    np.save(frames[2], np.zeros((10, 10)))  # pairs 2 and 3 use it and fail
    (tmp_path / "frames" / "list.txt").write_text(
        "# the frames\n" + "\n".join(f.split("/")[-1] for f in frames) + "\n\n")
    program = run_program("batch", "--list", tmp_path / "frames" / "list.txt", "--jobs", 2,
                          "-o", tmp_path / "program", check=False)
    result = tavlo.batch(tmp_path / "frames" / "list.txt", jobs=2, out=tmp_path / "python",
                         progress=False)
    assert result.status == ["ok", "failed", "failed"] and not result.ok
    assert result.outputs[1] == []
    for label, first_line in result.failed:
        assert f"  failed: {label}: {first_line}" in program.stdout
    same_files(tmp_path / "program", tmp_path / "python", ["f00.csv"])
    assert sorted(p.name for p in (tmp_path / "python").iterdir()) == ["f00.csv"]


def test_batch_after_analyze_in_the_same_process(tmp_path, pair):
    # The parent's loaded extension must not disturb the workers it forks.
    field = tavlo.analyze(*pair)
    frames = write_sequence(tmp_path / "frames", 3)
    result = tavlo.batch(frames, jobs=2, out=tmp_path / "out", formats="npy", progress=False)
    assert result.ok
    again = tavlo.analyze(*pair)
    assert np.array_equal(again.u, field.u, equal_nan=True)
