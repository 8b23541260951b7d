"""Shared fixtures of the Python package's tests: the tavlo program to compare with, and
synthetic frames written as the program reads them."""

import os
import subprocess
import sys

import numpy as np
import pytest

import tavlo

PROGRAM = os.environ.get("TAVLO_PROGRAM", "tavlo")


def run_program(*args, cwd=None, check=True, timeout=600):
    """Runs the tavlo program; the timeout only catches a hang."""
    r = subprocess.run([PROGRAM, *map(str, args)], cwd=cwd, capture_output=True, text=True,
                       timeout=timeout)
    if check and r.returncode != 0:
        raise AssertionError(f"tavlo {' '.join(map(str, args))} exited {r.returncode}:\n"
                             f"{r.stdout}{r.stderr}")
    return r


def program_planes(path):
    """The analysis's own values in a field the program wrote as .npy with --raw (its last
    planes xi, yi, iu, iv): what a tavlo.Field holds."""
    xi, yi, iu, iv = np.load(path)[-4:]
    return {"x": xi[:, 0], "y": yi[0, :], "u": iu, "v": iv, "layers": np.stack([iu, iv])}


def assert_same(a, b):
    """Equal bit for bit (NaN included)."""
    a, b = np.ascontiguousarray(a), np.ascontiguousarray(b)
    assert a.shape == b.shape
    assert a.dtype == b.dtype == np.float64
    assert a.tobytes() == b.tobytes(), f"differ at {np.argwhere(a.view(np.uint64) != b.view(np.uint64))[:5]}"


def assert_field_is(field, planes):
    assert_same(field.x, planes["x"])
    assert_same(field.y, planes["y"])
    assert_same(np.stack(list(field.layers.values())), planes["layers"])


@pytest.fixture(scope="session")
def pair():
    """The demo's particle pair, with values rounded to whole numbers in the 16-bit range so
    that every integer dtype and file type holds them exactly."""
    a, b = tavlo.synthetic_pair(motion=(0.7, -1.3), seed=11)
    return np.round(a * 100), np.round(b * 100)


@pytest.fixture(scope="session")
def pair_files(pair, tmp_path_factory):
    d = tmp_path_factory.mktemp("pair")
    paths = d / "a.npy", d / "b.npy"
    for p, im in zip(paths, pair):
        np.save(p, im)
    return paths


@pytest.fixture(scope="session")
def program_field(pair_files, tmp_path_factory):
    """The program's field of the pair, from its .npy output."""
    out = tmp_path_factory.mktemp("program") / "field.npy"
    run_program("analyze", "--raw", *pair_files, "-o", out)
    return program_planes(out)


def write_sequence(directory, count, step=(0.35, -0.6), seed=3):
    """`count` frames f00.npy, ... of one particle set drifting by `step` pixels a frame,
    as 16-bit integer values."""
    directory.mkdir(parents=True, exist_ok=True)
    frames = []
    for k in range(count):
        _, moved = tavlo.synthetic_pair(motion=(step[0] * k, step[1] * k), seed=seed)
        path = directory / f"f{k:02d}.npy"
        np.save(path, np.round(moved * 100).astype(np.uint16))
        frames.append(str(path))
    return frames


def python_env():
    """The environment a child Python needs to import this package."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    return env
