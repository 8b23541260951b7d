"""The package's image readers hold what the program's hold: only regular files, the pixel
limit before anything is allocated, and damaged files refused unless allowed."""

import json
import os
import signal
import struct
import warnings

import numpy as np
import pytest

import tavlo


@pytest.fixture
def deadline():
    """A read that blocks (a FIFO waiting for a writer) fails the test instead of hanging it."""
    def expired(signum, frame):
        raise AssertionError("the read blocked")
    previous = signal.signal(signal.SIGALRM, expired)
    signal.alarm(10)
    yield
    signal.alarm(0)
    signal.signal(signal.SIGALRM, previous)


def npy_header_only(path, rows, cols):
    """A .npy file whose header declares rows x cols float64 and that holds no data."""
    header = f"{{'descr': '<f8', 'fortran_order': False, 'shape': ({rows}, {cols}), }}"
    header = header.ljust(117) + "\n"
    path.write_bytes(b"\x93NUMPY\x01\x00" + struct.pack("<H", len(header)) + header.encode())


def truncated_png(path, shape=(480, 640)):
    """A grey PNG cut in the middle of its pixel data."""
    import matplotlib.pyplot as plt
    rng = np.random.default_rng(3)
    plt.imsave(path, rng.integers(0, 255, shape).astype(np.uint8), cmap="gray", vmin=0, vmax=255)
    data = path.read_bytes()
    path.write_bytes(data[: len(data) // 2])


@pytest.mark.parametrize("make, expected", [
    (lambda d: os.mkfifo(d / "f.npy") or d / "f.npy", "it is a FIFO"),
    (lambda d: os.mkfifo(d / "f.tif") or d / "f.tif", "it is a FIFO"),
    (lambda d: os.symlink("/dev/zero", d / "z.tif") or d / "z.tif", "it is a character device"),
    (lambda d: os.symlink("/dev/zero", d / "z.npy") or d / "z.npy", "it is a character device"),
])
def test_special_files_are_refused_at_once(tmp_path, deadline, make, expected):
    path = make(tmp_path)
    with pytest.raises(OSError, match=expected):
        tavlo.read_image(path)
    frame = tmp_path / "frame.npy"
    np.save(frame, np.zeros((480, 640)))
    with pytest.raises(OSError, match=expected):
        tavlo.analyze(path, frame)


def test_a_declared_size_above_the_limit_is_refused_before_it_is_read(tmp_path):
    bomb = tmp_path / "bomb.npy"
    npy_header_only(bomb, 100000, 100000)
    with pytest.raises(OSError, match="more than the limit of 250000000 pixels"):
        tavlo.read_image(bomb)
    # Raised, the limit lets the header through; the file cannot hold what it declares.
    with pytest.raises(OSError, match="truncated: 0 bytes of data, 80000000000 expected"):
        tavlo.read_image(bomb, max_pixels=10**11)
    with pytest.raises(OSError, match="more than the limit of 250000000 pixels"):
        tavlo.analyze(bomb, bomb)


def test_the_limit_is_the_callers_and_checked(tmp_path):
    frame = tmp_path / "frame.npy"
    np.save(frame, np.ones((480, 640)))
    assert tavlo.read_image(frame, max_pixels=480 * 640).shape == (480, 640)
    with pytest.raises(OSError, match="the image is 480 x 640 pixels, more than the limit of "
                                      "307199 pixels"):
        tavlo.read_image(frame, max_pixels=480 * 640 - 1)
    with pytest.raises(OSError, match="more than the limit of 1000 pixels"):
        tavlo.analyze(frame, frame, max_pixels=1000)
    with pytest.raises(ValueError, match="max_pixels: expected a whole number of pixels from 1"):
        tavlo.read_image(frame, max_pixels=0)
    with pytest.raises(TypeError, match="max_pixels: .* got str"):
        tavlo.analyze(frame, frame, max_pixels="250M")
    with pytest.raises(TypeError, match="allow_damaged: expected True or False"):
        tavlo.read_image(frame, allow_damaged=1)


def test_a_damaged_image_fails_unless_allowed_and_then_says_so(tmp_path):
    cut = tmp_path / "cut.png"
    truncated_png(cut)
    with pytest.raises(OSError, match="the image data is corrupt or truncated"):
        tavlo.read_image(cut)
    with pytest.raises(OSError, match="allow_damaged=True"):
        tavlo.analyze(cut, cut)
    with pytest.warns(tavlo.ImageNote, match="is damaged"):
        image = tavlo.read_image(cut, allow_damaged=True)
    assert image.shape == (480, 640)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", tavlo.ImageNote)
        field = tavlo.analyze(cut, cut, allow_damaged=True)
    out = tmp_path / "f.json"
    field.save(out)
    damaged = json.loads(out.read_text())["damaged"]
    assert set(damaged) == {"first", "second"}


def test_a_batch_output_never_replaces_its_frame_list(tmp_path):
    for k in range(2):
        np.save(tmp_path / f"f{k}.npy", np.zeros((480, 640)))
    frames = tmp_path / "f0.csv"
    frames.write_text("f0.npy\nf1.npy\n")
    before = frames.read_bytes()
    with pytest.raises(ValueError, match="would overwrite the input frames"):
        tavlo.batch(frames, out=tmp_path, formats="csv", progress=False)
    assert frames.read_bytes() == before
