"""tavlo.analyze against the tavlo program: the same images, as arrays of any real dtype or as
files, give the program's field bit for bit."""

import numpy as np
import pytest

import tavlo
from conftest import assert_field_is, assert_same, program_planes, run_program

# dtypes the program reads from .npy files itself, and others it does not: those are compared
# with the program's field of the same values stored as float64.
DTYPES = ["uint8", "uint16", "float32", "float64", "int16", "int32", "int64", "uint32",
          "float16", "longdouble"]
PROGRAM_READS = {"uint8", "uint16", "float32", "float64"}


def scaled(im, dtype):
    """The image in the dtype's range, with values the dtype holds exactly."""
    info = np.iinfo(dtype) if np.issubdtype(dtype, np.integer) else None
    top = min(info.max, 65535) if info else 2048  # float16 holds whole numbers up to 2048
    return np.round(im * (top / im.max())).astype(dtype)


@pytest.mark.parametrize("dtype", DTYPES)
def test_every_real_dtype_gives_the_programs_field(pair, tmp_path, dtype):
    a, b = (scaled(im, dtype) for im in pair)
    file_dtype = dtype if dtype in PROGRAM_READS else "float64"
    paths = [tmp_path / "a.npy", tmp_path / "b.npy"]
    for p, im in zip(paths, (a, b)):
        np.save(p, im.astype(file_dtype))
    run_program("analyze", "--raw", *paths, "-o", tmp_path / "f.npy")
    assert_field_is(tavlo.analyze(a, b), program_planes(tmp_path / "f.npy"))


@pytest.mark.parametrize("layout", ["c", "fortran", "strided", "transposed", "list"])
def test_memory_layout_does_not_change_the_field(pair, program_field, layout):
    a, b = pair
    arrange = {
        "c": lambda im: np.ascontiguousarray(im),
        "fortran": lambda im: np.asfortranarray(im),
        "strided": lambda im: np.repeat(im, 2, axis=1)[:, ::2],
        "transposed": lambda im: np.ascontiguousarray(im.T).T,
        "list": lambda im: im.tolist(),
    }[layout]
    assert_field_is(tavlo.analyze(arrange(a), arrange(b)), program_field)


def test_a_float64_column_major_array_is_read_in_place(pair):
    a, b = (np.asfortranarray(im) for im in pair)
    field = tavlo.analyze(a, b)
    # The field keeps the first image for its plots: the very array, not a copy of it.
    assert field._data.background is a
    c = np.ascontiguousarray(pair[0])
    assert tavlo.analyze(c, pair[1])._data.background is not c


def test_paths_and_arrays_give_the_same_field(pair_files, program_field, pair):
    by_path = tavlo.analyze(*pair_files)
    assert_field_is(by_path, program_field)
    assert by_path.images == tuple(str(p) for p in pair_files)
    assert tavlo.analyze(pair_files[0], pair[1]).images == (str(pair_files[0]), "<array>")


@pytest.mark.parametrize("options, flags", [
    (dict(window=(24, 40), overlap=(0.25, 0.75)), ["--window", "24x40", "--overlap", "0.25x0.75"]),
    (dict(window=48, max_disp=(3, 5)), ["--window", "48", "--max-disp", "3x5"]),
    (dict(overlap=0), ["--overlap", "0"]),  # the program has no --mode: mode stays 0
])
def test_options_mean_what_the_programs_flags_mean(pair_files, tmp_path, options, flags):
    run_program("analyze", "--raw", *pair_files, *flags, "-o", tmp_path / "f.npy")
    field = tavlo.analyze(*pair_files, **options)
    assert_field_is(field, program_planes(tmp_path / "f.npy"))


def test_crop_cuts_the_same_frame_from_larger_images(pair, tmp_path):
    rng = np.random.default_rng(5)
    big = [rng.uniform(0, 500, (500, 700)) for _ in range(2)]
    for b, im in zip(big, pair):
        b[13:493, 41:681] = im
    paths = [tmp_path / "a.npy", tmp_path / "b.npy"]
    for p, im in zip(paths, big):
        np.save(p, im)
    run_program("analyze", "--raw", *paths, "--crop", "14,42", "-o", tmp_path / "f.npy")
    expected = program_planes(tmp_path / "f.npy")
    assert_field_is(tavlo.analyze(*big, crop=(14, 42)), expected)
    assert_field_is(tavlo.analyze(*paths, crop=(14, 42)), expected)
    # The frame alone gives the same field, its positions in the frame's own coordinates.
    alone = tavlo.analyze(*pair)
    assert_same(alone.x + 13, expected["x"])
    assert_same(alone.y + 41, expected["y"])
    assert_same(np.stack(list(alone.layers.values())), expected["layers"])


@pytest.mark.parametrize("shape", [(100, 120), (640, 480), (481, 640), (960, 1280)])
def test_other_sizes_do_what_the_program_does(tmp_path, shape):
    rng = np.random.default_rng(shape[0])
    images = [rng.uniform(0, 255, shape) for _ in range(2)]
    paths = [tmp_path / "a.npy", tmp_path / "b.npy"]
    for p, im in zip(paths, images):
        np.save(p, im)
    r = run_program("analyze", "--raw", *paths, "-o", tmp_path / "f.npy", check=False)
    if r.returncode == 0:
        assert_field_is(tavlo.analyze(*images), program_planes(tmp_path / "f.npy"))
        return
    with pytest.raises(tavlo.AnalysisError) as e:
        tavlo.analyze(*images)
    assert r.stderr.splitlines()[:2] == [f"tavlo: error: the analysis failed: {e.value.message}",
                                         f"  error identifier: {e.value.identifier}"]


def test_passes_give_the_programs_multipass_field(pair_files, pair, tmp_path):
    run_program("analyze", "--raw", *pair_files, "--passes", "3", "-o", tmp_path / "f.npy")
    field, planes = tavlo.analyze(*pair, passes=3), program_planes(tmp_path / "f.npy")
    for name in "x", "y", "u", "v":
        assert_same(getattr(field, name), planes[name])
    # The last pass's own statuses come along as a layer.
    assert list(field.layers) == ["u", "v", "status"]
    with pytest.raises(ValueError, match="pass 2: window 64x64 is larger than 32x32"):
        tavlo.analyze(*pair, passes="32,64")
    with pytest.raises(ValueError, match="pass_tolerance: it applies to passes"):
        tavlo.analyze(*pair, pass_tolerance=0.1)


def test_jobs_spread_the_tiles_and_change_nothing():
    im1, im2 = tavlo.synthetic_pair((700, 900))
    alone = tavlo.analyze(im1, im2, jobs=1)
    spread = tavlo.analyze(im1, im2, jobs=3)
    assert alone.u.shape == spread.u.shape
    assert_same(alone.u, spread.u)
    assert_same(alone.v, spread.v)
    # The session's own extension still works after the workers.
    assert_same(tavlo.analyze(im1, im2, jobs=1).u, alone.u)


def test_synthetic_pair_is_the_demos(tmp_path):
    run_program("demo", "--out", tmp_path)
    a, b = tavlo.synthetic_pair()
    assert_same(a, np.load(tmp_path / "im1.npy"))
    assert_same(b, np.load(tmp_path / "im2.npy"))
    assert a.shape == (480, 640)


def test_synthetic_pair_moves_the_particles_as_asked():
    def shear(row, col):
        return 0.0, 0.004 * (row - 240)

    uniform = tavlo.analyze(*tavlo.synthetic_pair(motion=(0.5, -1.25)))
    assert np.nanmedian(uniform.u) == pytest.approx(0.5, abs=0.02)
    assert np.nanmedian(uniform.v) == pytest.approx(-1.25, abs=0.02)
    sheared = tavlo.analyze(*tavlo.synthetic_pair(motion=shear))
    expected = 0.004 * (sheared.x - 240)
    assert np.nanmedian(sheared.v, axis=1) == pytest.approx(expected, abs=0.05)
    a, b = tavlo.synthetic_pair((100, 50), seed=1)
    assert a.shape == b.shape == (100, 50)
    assert not np.array_equal(a, tavlo.synthetic_pair((100, 50), seed=2)[0])


def test_read_image_reads_as_the_analysis_does(pair, tmp_path):
    im = pair[0].astype(np.uint16)
    np.save(tmp_path / "a.npy", im)
    got = tavlo.read_image(tmp_path / "a.npy")
    assert got.dtype == np.float64 and got.flags.c_contiguous
    assert_same(got, im.astype(np.float64))
    # A colour PPM becomes grey with the luma weights, and says so.
    rgb = np.zeros((2, 3, 3), np.uint8)
    rgb[0, 0] = (100, 50, 200)
    (tmp_path / "c.ppm").write_bytes(b"P6\n3 2\n255\n" + rgb.tobytes())
    with pytest.warns(tavlo.ImageNote, match="grey"):
        grey = tavlo.read_image(str(tmp_path / "c.ppm"))
    assert grey[0, 0] == 0.299 * 100 + 0.587 * 50 + 0.114 * 200
    assert grey[1, 2] == 0
