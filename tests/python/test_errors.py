"""Bad arguments raise the documented exceptions with the program's plain messages; errors of
the analysis carry their identifier and frames."""

import re

import numpy as np
import pytest

import tavlo
from conftest import run_program

FRAME = np.zeros((480, 640))


class Odd:
    pass


# (name, im1, im2, options, exception, message): the message must appear in str(exception).
ARGUMENT_CASES = [
    ("complex", FRAME.astype(complex), FRAME, {}, TypeError,
     "im1: expected a 2-D array of real numbers or the path of an image file; got an array of complex128"),
    ("bool", FRAME, FRAME > 0, {}, TypeError, "im2: expected a 2-D array of real numbers"),
    ("strings", np.full((480, 640), "a"), FRAME, {}, TypeError, "got an array of <U1"),
    ("object", Odd(), FRAME, {}, TypeError, "got Odd"),
    ("3-D", np.zeros((2, 480, 640)), FRAME, {}, ValueError,
     "im1: an image must be a 2-D array; this one is 3-D (2 x 480 x 640)"),
    ("1-D", FRAME, np.zeros(640), {}, ValueError, "im2: an image must be a 2-D array; this one is 1-D (640)"),
    ("scalar", 3.0, FRAME, {}, ValueError, "this one is 0-D"),
    ("sizes", FRAME, np.zeros((240, 320)), {}, ValueError,
     "im1 and im2 differ in size: 480 x 640 and 240 x 320 (rows x columns)"),
    ("unknown option", FRAME, FRAME, {"windw": 16}, TypeError,
     "analyze() got an unexpected keyword argument 'windw'"),
    ("window text", FRAME, FRAME, {"window": "32"}, TypeError,
     "window: expected a number or a pair of numbers (rows, columns); got str"),
    ("window bool", FRAME, FRAME, {"window": True}, TypeError, "got bool"),
    ("window triple", FRAME, FRAME, {"window": (8, 8, 8)}, ValueError, "got 3 values"),
    ("overlap complex", FRAME, FRAME, {"overlap": 0.5j}, TypeError, "overlap: expected a number"),
    ("max_disp member", FRAME, FRAME, {"max_disp": (1, "x")}, TypeError, "max_disp: expected a number; got str"),
    ("crop zero", FRAME, FRAME, {"crop": (0, 1)}, ValueError,
     "crop: expected (row, col), the 1-based row and column of the top-left pixel"),
    ("crop float", FRAME, FRAME, {"crop": (1.5, 1)}, TypeError, "got a float"),
    ("crop outside", FRAME, FRAME, {"crop": (2, 1)}, ValueError,
     "cannot crop 'im1': the 480 x 640 region at row 2, column 1 does not fit\n"
     "  the image is 480 x 640 (rows x columns)"),
    ("jobs negative", FRAME, FRAME, {"jobs": -2}, ValueError, "jobs: -2 is not a number of processes"),
    ("jobs float", FRAME, FRAME, {"jobs": 2.0}, TypeError, "jobs: expected a number of processes"),
]


@pytest.mark.parametrize("im1, im2, options, kind, message",
                         [c[1:] for c in ARGUMENT_CASES], ids=[c[0] for c in ARGUMENT_CASES])
def test_bad_arguments(im1, im2, options, kind, message):
    with pytest.raises(kind) as e:
        tavlo.analyze(im1, im2, **options)
    assert message in str(e.value)


def test_missing_files_and_directories(tmp_path):
    np.save(tmp_path / "a.npy", FRAME)
    r = run_program("analyze", tmp_path / "a.npy", tmp_path / "none.npy", check=False)
    with pytest.raises(FileNotFoundError) as e:
        tavlo.analyze(tmp_path / "a.npy", tmp_path / "none.npy")
    assert r.stderr == f"tavlo: error: {e.value}\n"
    assert e.value.errno == 2
    with pytest.raises(IsADirectoryError, match="it is a directory"):
        tavlo.analyze(tmp_path, FRAME)
    with pytest.raises(FileNotFoundError, match="no such file"):
        tavlo.read_image(tmp_path / "none.png")
    with pytest.raises(TypeError, match="read_image: expected a path"):
        tavlo.read_image(FRAME)


def test_unreadable_file_is_an_os_error_with_the_programs_message(tmp_path):
    (tmp_path / "bad.npy").write_bytes(b"not an array")
    r = run_program("analyze", tmp_path / "bad.npy", tmp_path / "bad.npy", check=False)
    with pytest.raises(OSError) as e:
        tavlo.analyze(tmp_path / "bad.npy", tmp_path / "bad.npy")
    assert r.stderr == f"tavlo: error: {e.value}\n"


@pytest.mark.parametrize("options, flags, message", [
    ({"window": 0}, ["--window", "0"], "window=0: the window height (rows) must be a positive"),
    ({"window": 31}, ["--window", "31"], "window=31: the window height (rows) must be a multiple of 4"),
    ({"window": (32, 31)}, ["--window", "32x31"], "window=32x31: the window width (columns) must be even"),
    ({"window": 1000}, ["--window", "1000"], "window=1000: the window height (rows) must be at most 320"),
    ({"overlap": 1.5}, ["--overlap", "1.5"], "overlap=1.5: the overlap is the fraction"),
    ({"overlap": 50}, ["--overlap", "50"], "did you mean 0.5?"),
    ({"max_disp": -1}, ["--max-disp", "-1"], "max_disp: -1: the displacement limits must be positive"),
    ({"max_disp": (5, 0)}, ["--max-disp", "5x0"], "max_disp: 5x0: give both limits positive"),
])
def test_settings_no_analysis_can_use_are_value_errors_as_the_program_refuses_them(
        tmp_path, options, flags, message):
    for name in ("a.npy", "b.npy"):
        np.save(tmp_path / name, FRAME)
    r = run_program("analyze", tmp_path / "a.npy", tmp_path / "b.npy", *flags, check=False)
    assert r.returncode == 2 and r.stderr.startswith(f"tavlo: error: {flags[0]}")
    # The same problem in the package's names, with the program's reason after them.
    program_reason = r.stderr.splitlines()[0].split(": ", 3)[-1]
    with pytest.raises(ValueError) as e:
        tavlo.analyze(FRAME, FRAME, **options)
    assert message in str(e.value)
    assert str(e.value).splitlines()[0].endswith(program_reason)


def test_an_analysis_error_carries_identifier_message_and_frames():
    # Images the analysis cannot correlate (no finite pixel at all) reach the extension, whose
    # error keeps its record.
    with pytest.raises(tavlo.AnalysisError) as e:
        tavlo.analyze(np.full(FRAME.shape, np.nan), FRAME)
    err = e.value
    assert err.identifier and err.message
    assert err.args == (err.identifier, err.message, err.frames)
    assert all(isinstance(f, tavlo.Frame) for f in err.frames)
    assert len(err.frames) >= 1
    assert len(str(err).splitlines()) == 1 + len(err.frames)
    # The innermost frame first, the analysis's entry point last.
    assert err.frames[-1].function == "Tavlo" and all(f.line > 0 for f in err.frames)
    # The extension is still usable afterwards.
    assert tavlo.analyze(FRAME, FRAME).shape == (28, 38)


def test_images_too_small_for_one_window():
    with pytest.raises(ValueError) as e:
        tavlo.analyze(np.zeros((10, 10)), np.zeros((10, 10)))
    assert str(e.value).startswith("cannot analyse the images: the image (10 x 10) is too "
                                   "small for windows of 32 x 32")


def test_save_errors(tmp_path):
    field = tavlo.analyze(FRAME, FRAME)
    with pytest.raises(ValueError, match="the format comes from the file name"):
        field.save(tmp_path / "f.txt")
    with pytest.raises(ValueError, match="'xls' is not one of .csv, .json"):
        field.save(tmp_path / "f.csv", format="xls")
    with pytest.raises(OSError, match="f.csv"):
        field.save(tmp_path / "no" / "f.csv")
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("frames, options, kind, message", [
    (["a.npy"], {}, ValueError, "a batch needs at least two frames; got 1"),
    (["a.npy", "b.npy"], {"pairing": "pairs"}, ValueError,
     "pairing: 'pairs' is not one of 'sequential', 'consecutive', 'reference'"),
    (["a.npy", "b.npy"], {"formats": "csv,xls"}, ValueError,
     "formats: 'xls' is not one of csv, json, npy, vtk, dat, png, svg, pdf"),
    (["a.npy", "b.npy"], {"formats": 3}, TypeError, "formats: expected a format name"),
    (["a.npy", 2], {}, TypeError, "frames: expected image paths; got int"),
    ("list.txt", {}, FileNotFoundError, "cannot read 'list.txt': no such file"),
    (["d/a.npy", "e/a.npy", "f.npy"], {}, ValueError, "two pairs would write outputs named 'a'"),
    (["a.npy", "b.npy"], {"window": "x"}, TypeError, "window: expected a number"),
])
def test_batch_arguments(tmp_path, monkeypatch, frames, options, kind, message):
    monkeypatch.chdir(tmp_path)
    # Frames are checked before the options that concern them: the named ones exist.
    if isinstance(frames, list):
        for f in frames:
            if isinstance(f, str):
                (tmp_path / f).parent.mkdir(parents=True, exist_ok=True)
                np.save(tmp_path / f, np.zeros((480, 640)))
    with pytest.raises(kind) as e:
        tavlo.batch(frames, out=tmp_path / "out", progress=False, **options)
    assert message in str(e.value)
    assert not (tmp_path / "out").exists()
