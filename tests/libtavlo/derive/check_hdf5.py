"""Reads a sequence file written by the HDF5 test and checks its layout, units and values.

Usage: check_hdf5.py FILE FRAMES ROWS COLS. Prints what is wrong and exits 1, or exits 0.
"""
import sys

import h5py
import numpy as np


def main(path, frames, rows, cols):
    problems = []

    def expect(cond, what):
        if not cond:
            problems.append(what)

    with h5py.File(path, "r") as f:
        for name in ("x", "y"):
            expect(f[name].shape == (rows, cols), f"{name} shape {f[name].shape}")
            expect(f[name].attrs["units"] == "mm", f"{name} units {f[name].attrs['units']!r}")
        layers = {"u": ("f8", "mm/s"), "v": ("f8", "mm/s"), "vorticity": ("f8", "1/s"),
                  "valid": ("u1", None), "status": ("i4", None)}
        for name, (dtype, units) in layers.items():
            d = f[name]
            expect(d.shape == (frames, rows, cols), f"{name} shape {d.shape}")
            expect(d.dtype == np.dtype(dtype), f"{name} dtype {d.dtype}")
            expect(d.attrs.get("units") == units, f"{name} units {d.attrs.get('units')!r}")
            expect(d.maxshape[0] is None, f"{name} is not extendible: {d.maxshape}")
            expect(d.chunks == (1, rows, cols), f"{name} chunks {d.chunks}")
        expect(f["time"].attrs["units"] == "s", "time units")
        expect(np.allclose(f["time"][:], np.arange(frames) * 0.002, rtol=0, atol=1e-15),
               f"time {f['time'][:]}")
        names = list(f["frame_names"].asstr()[:])
        expect(names == [f"pair {k + 1:04d}" for k in range(frames)], f"frame names {names}")
        attrs = f.attrs
        expect(attrs["vector_unit"] == "mm/s", f"vector_unit {attrs.get('vector_unit')!r}")
        expect(attrs["coordinates"].startswith("x = image column"), "coordinates attribute")
        expect(attrs["window"] == "32x32", f"window {attrs.get('window')!r}")
        expect("frames x rows x columns" in attrs["layout"], "layout attribute")

        # Frame k moved by (0.1 k, -0.05 k) px at 0.08 mm/px in 0.002 s: (4 k, -2 k) mm/s;
        # window (1, 2) is rejected in every frame.
        u, v, valid = f["u"][:], f["v"][:], f["valid"][:]
        expect(np.isclose(f["x"][0, 0], 22.5 * 0.08) and np.isclose(f["y"][1, 0], 38.5 * 0.08),
               f"positions {f['x'][0, 0]}, {f['y'][1, 0]}")
        for k in range(frames):
            ok = valid[k].astype(bool)
            expect(not ok[1, 2] and ok.sum() == rows * cols - 1, f"valid in frame {k}")
            expect(np.allclose(u[k][ok], 4.0 * k) and np.allclose(v[k][ok], -2.0 * k),
                   f"values in frame {k}")
            expect(np.isnan(u[k, 1, 2]) and np.isnan(v[k, 1, 2]), f"NaN in frame {k}")
            expect((f["status"][k] == k % 3).all(), f"status in frame {k}")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])))
