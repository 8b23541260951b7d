"""Reads the HDF5 file of the program's 20-pair batch test with h5py and checks its layout,
units, attributes and values.

Usage: check_batch_hdf5.py FILE. Prints what is wrong and exits 1, or exits 0.
"""
import sys

import h5py
import numpy as np

FRAMES, ROWS, COLS = 20, 28, 38


def main(path):
    problems = []

    def expect(cond, what):
        if not cond:
            problems.append(what)

    with h5py.File(path, "r") as f:
        for name in ("x", "y"):
            expect(f[name].shape == (ROWS, COLS), f"{name} shape {f[name].shape}")
            expect(f[name].attrs["units"] == "mm", f"{name} units {f[name].attrs['units']!r}")
        layers = {"u": ("f8", "mm/s"), "v": ("f8", "mm/s"), "corr": ("f8", "1"),
                  "vorticity": ("f8", "1/s"), "valid": ("u1", None),
                  "derived_valid": ("u1", None), "status": ("i4", None)}
        for name, (dtype, units) in layers.items():
            d = f[name]
            expect(d.shape == (FRAMES, ROWS, COLS), f"{name} shape {d.shape}")
            expect(d.dtype == np.dtype(dtype), f"{name} dtype {d.dtype}")
            expect(d.attrs.get("units") in ((units,) if units else (None, "")),
                   f"{name} units {d.attrs.get('units')!r}")
        expect(f["time"].attrs["units"] == "s", "time units")
        expect(np.allclose(f["time"][:], np.arange(FRAMES) * 0.002, rtol=0, atol=1e-15),
               f"time {f['time'][:]}")
        names = list(f["frame_names"].asstr()[:])
        expect(names == [f"frame_{k:02d}.npy + frame_{k + 1:02d}.npy" for k in range(FRAMES)],
               f"frame names {names[:3]}")
        a = f.attrs
        expect(a["coordinates"] == "x = image column (rightward), y = image row (downward)",
               f"coordinates {a.get('coordinates')!r}")
        expect(a["positions"] == "true centres of the correlated windows", "positions")
        expect(a["vector_unit"] == "mm/s", f"vector_unit {a.get('vector_unit')!r}")
        expect(a["window_height"] == "32" and a["min_corr"] == "0.5", "settings attributes")
        expect(a["derive"] == "vorticity", f"derive {a.get('derive')!r}")
        # True centres at 0.1 mm per pixel.
        expect(np.isclose(f["x"][0, 1], 38.5 * 0.1) and np.isclose(f["y"][1, 0], 38.5 * 0.1),
               f"positions {f['x'][0, 1]}, {f['y'][1, 0]}")
        # Pair k moves (0.5 + 0.01 k, -0.25) px along (rows, columns) in 2 ms at 0.1 mm/px.
        u, v, status = f["u"][:], f["v"][:], f["status"][:]
        for k in range(FRAMES):
            expect((status[k] == 0).all(), f"statuses of frame {k}")
            expect(abs(np.median(u[k]) + 12.5) < 1.0, f"u of frame {k}: {np.median(u[k])}")
            expect(abs(np.median(v[k]) - (25 + 0.5 * k)) < 1.0,
                   f"v of frame {k}: {np.median(v[k])}")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
