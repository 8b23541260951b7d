"""The Field: its arrays, conversions and files, against the program's writers."""

import json
import pickle
import re

import numpy as np
import pytest

import tavlo
from conftest import assert_same, run_program

# Formats whose bytes depend only on the field and the image names.
EXACT_FORMATS = ["csv", "npy", "vtk", "png", "svg"]


def comparable(fmt, data):
    # The drawing library numbers the images, glyphs and clips of SVG files from a count kept
    # for the whole process, so a second picture drawn in one process has other ids.
    if fmt == "svg":
        return re.sub(rb"\b(image|surface|glyph|clip|pattern|mask|source)[0-9-]+", rb"\1#", data)
    return data


@pytest.fixture(scope="module")
def field(pair_files):
    return tavlo.analyze(*pair_files)


@pytest.fixture(scope="module")
def program_outputs(pair_files, tmp_path_factory):
    d = tmp_path_factory.mktemp("outputs")
    run_program("analyze", *pair_files, "-o", d / "f.csv", "-o", d / "f.json", "-o", d / "f.npy",
                "-o", d / "f.vtk")
    for picture in ("png", "svg", "pdf"):
        run_program("analyze", *pair_files, "--plot", d / f"f.{picture}")
    run_program("analyze", "--raw", *pair_files, "-o", d / "raw.json")
    return d


def test_arrays_follow_the_documented_convention(field, program_outputs):
    # The field holds the analysis's own values: the program's raw layers xi, yi, iu, iv.
    doc = json.loads((program_outputs / "raw.json").read_text())
    assert_same(field.x, np.array(doc["xi"], float)[:, 0])
    assert_same(field.y, np.array(doc["yi"], float)[0, :])
    nx, ny = field.shape
    assert field.u.shape == field.v.shape == (nx, ny)
    # u[i, j] is the window at row x[i], column y[j]: the program's "iu" row i, column j.
    assert_same(field.u, np.array(doc["iu"], float))
    assert_same(field.v, np.array(doc["iv"], float))
    assert list(field.layers) == ["u", "v"]
    assert field.units == {"x": "px", "y": "px", "u": "px", "v": "px"}
    p, settings = field.parameters, doc["parameters"]
    assert (p["nx_pixel"], p["ny_pixel"]) == (settings["window_height"], settings["window_width"])
    assert (p["iu_max"], p["iv_max"]) == (settings["max_disp_vertical"],
                                          settings["max_disp_horizontal"])
    assert not field.u.flags.writeable


def test_layers_are_attributes_by_name_and_key(field):
    assert field.iu is field.u or np.shares_memory(field.iu, field.u)
    with pytest.raises(AttributeError, match="no layer 'status' .*u, v"):
        field.status
    assert "u" in dir(field)


@pytest.mark.parametrize("fmt", EXACT_FORMATS)
def test_save_writes_the_programs_bytes(field, program_outputs, tmp_path, fmt):
    expected = comparable(fmt, (program_outputs / f"f.{fmt}").read_bytes())
    field.save(tmp_path / f"f.{fmt}")
    assert comparable(fmt, (tmp_path / f"f.{fmt}").read_bytes()) == expected
    assert comparable(fmt, field.to_bytes(fmt)) == expected
    # An explicit format overrides the file name.
    field.save(tmp_path / "named.dat", format=fmt)
    assert comparable(fmt, (tmp_path / "named.dat").read_bytes()) == expected


def test_json_and_pdf_differ_from_the_programs_only_where_a_run_does(field, program_outputs, tmp_path):
    field.save(tmp_path / "f.json")
    mine, theirs = (json.loads(p.read_text()) for p in (tmp_path / "f.json", program_outputs / "f.json"))
    assert set(mine.pop("timing")) <= set(theirs.pop("timing"))
    assert mine == theirs
    field.save(tmp_path / "f.pdf")
    assert (tmp_path / "f.pdf").read_bytes()[:5] == b"%PDF-"


def test_a_field_of_arrays_draws_the_array_it_was_given(pair, pair_files, program_outputs):
    field = tavlo.analyze(*pair)
    assert field.images == ("<array>", "<array>")
    # The same field named after the files draws the program's picture of them.
    state = list(field._data.__getstate__())
    state[4] = tuple(str(p) for p in pair_files)
    named = tavlo._core.FieldData.__new__(tavlo._core.FieldData)
    named.__setstate__(tuple(state))
    assert tavlo.Field(named).to_bytes("png") == (program_outputs / "f.png").read_bytes()


@pytest.mark.parametrize("options", [{}, dict(window=(24, 40), overlap=(0.25, 0.75),
                                               max_disp=(3, 5), mode=1)])
def test_pickled_field_is_the_same_field(pair_files, options):
    field = tavlo.analyze(*pair_files, **options)
    copy = pickle.loads(pickle.dumps(field))
    assert copy.shape == field.shape
    for name in ("csv", "json", "npy", "png"):
        assert copy.to_bytes(name) == field.to_bytes(name)
    assert copy.images == field.images and copy.timing == field.timing
    assert copy.parameters == field.parameters


def test_to_dict(field):
    d = field.to_dict()
    assert list(d) == ["x", "y", "u", "v", "parameters", "units", "images"]
    assert_same(d["u"], field.u)
    assert d["parameters"]["nx_pixel"] == 32


def test_stats_describe_the_valid_windows(field):
    s = field.stats()
    valid = ~(np.isnan(field.u) | np.isnan(field.v))
    assert s["windows"] == field.u.size and s["valid"] == valid.sum()
    assert s["mean_u"] == pytest.approx(field.u[valid].mean(), rel=1e-12)
    assert s["rms_magnitude"] == pytest.approx(np.sqrt((field.u[valid] ** 2 + field.v[valid] ** 2).mean()))


def test_to_xarray(field):
    xr = pytest.importorskip("xarray")
    ds = field.to_xarray()
    assert isinstance(ds, xr.Dataset)
    assert ds["u"].dims == ("x", "y")
    assert_same(ds["v"].values, field.v)
    assert_same(ds["x"].values, field.x)
    assert ds["u"].attrs["units"] == "px"
    assert ds.attrs["nx_pixel"] == 32
    # The window at row x[3], column y[5].
    assert ds["u"].sel(x=field.x[3], y=field.y[5]).item() == field.u[3, 5]


def test_plot(field):
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    ax = field.plot()
    quiver = [c for c in ax.collections if isinstance(c, matplotlib.quiver.Quiver)]
    assert len(quiver) == 1 and quiver[0].N == field.u.size
    # Arrows start at the window centres, columns across and rows down.
    offsets = quiver[0].get_offsets()
    assert offsets[:, 0].min() == field.y[0] and offsets[:, 1].max() == field.x[-1]
    assert ax.yaxis_inverted()
    assert ax.images, "the first image is drawn beneath"
    plt.close(ax.figure)


def test_docstrings_on_every_public_name():
    import tavlo.distributed as td
    names = [getattr(tavlo, n) for n in tavlo.__all__ if n != "FORMATS"]
    names += [td.analyze_sequence, td.ExtensionLoader, tavlo.Field.save, tavlo.Field.plot,
              tavlo.Field.to_xarray, tavlo.Field.to_dict, tavlo.Field.stats]
    for obj in names:
        assert obj.__doc__ and len(obj.__doc__.strip()) > 20, obj
    for section in ("Parameters", "Returns", "Raises", "Examples"):
        assert f"\n    {section}\n    ---" in tavlo.analyze.__doc__
