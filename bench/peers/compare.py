#!/usr/bin/python3
"""Tavlo side by side with other correlation tools on the same synthetic image pairs.

For each case the program's renderer (peers_render) writes an image pair and the parameters of
the displacement that moved it; `tavlo analyze` and every peer analyse the same pair with the
same 32 x 32 windows at 50% overlap, on the same window centres, and each result is compared
with the known displacement at those centres.

    bench/peers/compare.py [--build build] [--repeats 3] [--quick] [--only NAME]
                           [--dtype uint16] [--markdown FILE]

The pairs are written as whole grey levels (16-bit by default, so that nothing saturates) and
every tool reads the same files. The windows are Tavlo's: their true centres follow from its
output as docs/conventions.md states (x = yi - 2, y = xi - 2, 0-based); each window of the first
image is located in the second image as follows.

Peers (each skipped with a note when it is not installed):
  opencv   cv2.matchTemplate(TM_CCOEFF_NORMED) of the window in Tavlo's search region (the
           window and a quarter of it beyond each side, clipped to the image), then a
           three-point Gaussian fit or, as a second tool, a three-point parabolic fit
  skimage  skimage.registration.phase_cross_correlation(upsample_factor=100) of the window
           and the same window of the second image
  scipy    FFT cross-correlation of the window and the same window of the second image (mean
           removed, scipy.fft, all windows in one batch), three-point Gaussian fit
  libgpiv  libgpiv's interrogation (peers_gpiv), its area of interest cut so that its grid is
           these windows, same-size windows, three-point Gaussian fit

Everything runs on one thread. Wall times are of the analysis alone, each tool timed in the same
repetition as Tavlo; the ratios tool / Tavlo are reported with their minimum and median.
"""

import argparse
import importlib.util
import json
import math
import re
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

# One thread for every library, as Tavlo's analysis runs on one; set before numpy is imported.
for _var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[_var] = "1"

import numpy as np  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
WINDOW = 32
OVERLAP = 0.5
STEP = int(WINDOW * (1 - OVERLAP))
# Tavlo's search region reaches a quarter of the window beyond it on every side; the OpenCV
# peer searches the same region.
SEARCH_MARGIN = WINDOW // 4
OUTLIER_PX = 0.5
LOCK_PX = 0.1


# ---------------------------------------------------------------------------------------------
# Cases and the known displacement


def cases(quick):
    """(name, renderer arguments, per-case settings) for every case."""
    shifts = [0.3] if quick else [round(0.1 * k, 1) for k in range(11)]
    out = []
    for s in shifts:
        out.append((f"shift {s:.1f}", ["--motion", "uniform", "--rows-shift", str(s),
                                       "--cols-shift", str(s), "--diameter", "2.6"],
                    {"subpixel": s}))
    out.append(("vortex (demo pair)", ["--motion", "vortex"], {}))
    out.append(("shear 0.025", ["--motion", "shear", "--gamma", "0.025", "--rows-shift", "0.3",
                                "--diameter", "2.6"], {}))
    # Beyond Tavlo's default limit of a third of the window, and beyond the quarter-window
    # margin of its search region: the pattern is found in a partial overlap. matchTemplate
    # needs the whole template inside its search region, so OpenCV searches further here.
    out.append(("shift 12/-12", ["--motion", "uniform", "--rows-shift", "12", "--cols-shift",
                                 "-12", "--diameter", "2.6"],
                {"max_disp": 16, "search_margin": 16}))
    if not quick:
        out.append(("2304 x 1720", ["--motion", "uniform", "--rows-shift", "0.3",
                                    "--cols-shift", "0.6", "--diameter", "2.6",
                                    "--rows", "1720", "--cols", "2304"], {"tiled": True}))
    return out


def truth(motion, rows1, cols1):
    """The renderer's displacement at 1-based (row, col): (along rows, along columns)."""
    kind = motion["kind"]
    if kind == "uniform":
        return (np.full_like(rows1, motion["rows_shift"]),
                np.full_like(cols1, motion["cols_shift"]))
    if kind == "shear":
        return (np.full_like(rows1, motion["rows_shift"]),
                motion["gamma"] * (rows1 - motion["centre_row"]))
    if kind == "vortex":
        dr = rows1 - motion["centre_row"]
        dc = cols1 - motion["centre_col"]
        r2 = dr * dr + dc * dc
        a = motion["core_radius"]
        # Lamb-Oseen profile scaled so that its largest tangential displacement is `peak`.
        profile_max = 0.6381726863388828
        scale = motion["peak"] * a / profile_max
        with np.errstate(invalid="ignore", divide="ignore"):
            k = np.where(r2 > 0, scale * (1 - np.exp(-r2 / (a * a))) / r2, scale / (a * a))
        return motion["drift_rows"] - k * dc, motion["drift_cols"] + k * dr
    raise ValueError(f"unknown motion {kind!r}")


def check_truth(t):
    """The Python copy of the formula must agree with the renderer's own values."""
    for c in t["checks"]:
        u, v = truth(t["motion"], np.array([c["row"]]), np.array([c["col"]]))
        if abs(u[0] - c["u"]) > 1e-9 or abs(v[0] - c["v"]) > 1e-9:
            sys.exit(f"compare.py: the {t['motion']['kind']} motion here disagrees with the "
                     f"renderer at row {c['row']}, col {c['col']}")


class Grid:
    """Tavlo's windows: top-left corners (0-based) and true centres, x (columns), y (rows).

    Every peer analyses these windows."""

    def __init__(self, xi, yi):
        # Tavlo reports 1-based centres xi (rows) and yi (columns) one pixel past the middle of
        # the window it correlated: the true centre is (x, y) = (yi - 2, xi - 2), 0-based.
        self.y = np.asarray(xi, float) - 2
        self.x = np.asarray(yi, float) - 2
        self.r0 = np.rint(self.y - (WINDOW - 1) / 2).astype(int)
        self.c0 = np.rint(self.x - (WINDOW - 1) / 2).astype(int)

    def truth(self, motion):
        """Known (u along x, v along y) at every centre, rows x columns of windows."""
        yy, xx = np.meshgrid(self.y, self.x, indexing="ij")
        along_rows, along_cols = truth(motion, yy + 1, xx + 1)
        return along_cols, along_rows


# ---------------------------------------------------------------------------------------------
# Sub-pixel fits


def three_point(cm, c0, cp, kind):
    """Offset of the peak from the middle sample; NaN where the fit is undefined."""
    with np.errstate(invalid="ignore", divide="ignore"):
        if kind == "gauss":
            # The Gaussian fit takes logarithms: where a sample is not positive the parabola
            # stands in for it.
            ok = (cm > 0) & (c0 > 0) & (cp > 0)
            lm = np.log(np.where(ok, cm, 1.0))
            l0 = np.log(np.where(ok, c0, 1.0))
            lp = np.log(np.where(ok, cp, 1.0))
            g = (lm - lp) / (2 * (lm - 2 * l0 + lp))
            return np.where(ok, g, three_point(cm, c0, cp, "parabolic"))
        return (cm - cp) / (2 * (cm - 2 * c0 + cp))


def three_point_scalar(cm, c0, cp, kind):
    """three_point for one triple of samples, without numpy's per-call overhead."""
    if kind == "gauss" and cm > 0 and c0 > 0 and cp > 0:
        lm, l0, lp = math.log(cm), math.log(c0), math.log(cp)
        cm, c0, cp = lm, l0, lp
    den = 2 * (cm - 2 * c0 + cp)
    return (cm - cp) / den if den != 0 else math.nan


def subpixel_peak(c, kind):
    """(row, col) of the largest value of a 2-D surface, refined along each axis by a
    three-point fit; a peak on the border keeps its whole position on that axis."""
    r, k = np.unravel_index(int(np.argmax(c)), c.shape)
    dr = dc = 0.0
    if 0 < r < c.shape[0] - 1:
        dr = three_point_scalar(float(c[r - 1, k]), float(c[r, k]), float(c[r + 1, k]), kind)
    if 0 < k < c.shape[1] - 1:
        dc = three_point_scalar(float(c[r, k - 1]), float(c[r, k]), float(c[r, k + 1]), kind)
    # An undefined fit, or one that leaves the three samples, keeps the whole position.
    return r + (dr if abs(dr) <= 1 else 0.0), k + (dc if abs(dc) <= 1 else 0.0)


# ---------------------------------------------------------------------------------------------
# The tools. Each returns (u, v, seconds): u along x (columns), v along y (rows), rows x columns
# of windows, NaN where the tool gives no value, and the wall time of the analysis alone.


def run_tavlo(build, pair, work, settings):
    out = work / "tavlo.json"
    cmd = [str(build / "tavlo"), "analyze", str(pair / "im1.npy"), str(pair / "im2.npy"),
           "--window", str(WINDOW), "--overlap", str(OVERLAP), "--raw", "--jobs", "1",
           "-o", str(out)]  # one process, as every tool here runs on one thread
    if "max_disp" in settings:
        cmd += ["--max-disp", str(settings["max_disp"])]
    if settings.get("passes"):
        cmd += ["--passes", str(settings["passes"])]
    env = dict(os.environ, TAVLO_JIT_CACHE=str(build / "jit-cache"))
    t0 = time.perf_counter()
    p = subprocess.run(cmd, capture_output=True, text=True, env=env)
    wall = time.perf_counter() - t0
    if p.returncode != 0:
        raise ToolFailed(p.stderr.strip().splitlines()[0] if p.stderr.strip() else
                         f"exit status {p.returncode}")
    j = json.loads(out.read_text())
    # The analysis's own values (--raw), as rows x columns layers like every other.
    grid = Grid([row[0] for row in j["xi"]], j["yi"][0])
    nan = float("nan")
    iu = np.array([[nan if x is None else x for x in row] for row in j["iu"]], float)
    iv = np.array([[nan if x is None else x for x in row] for row in j["iv"]], float)
    # iu is along rows (v, along y) and iv along columns (u, along x), window rows first.
    return iv, iu, j["timing"]["analysis_s"], wall, grid


def windows(im, grid, margin=0):
    """The window at every grid position, padded by `margin` and clipped to the image, with
    the offsets of each window's first row and column inside its padded cut-out."""
    for j, r0 in enumerate(grid.r0):
        for i, c0 in enumerate(grid.c0):
            ra, ca = max(0, r0 - margin), max(0, c0 - margin)
            rb = min(im.shape[0], r0 + WINDOW + margin)
            cb = min(im.shape[1], c0 + WINDOW + margin)
            yield j, i, im[ra:rb, ca:cb], r0 - ra, c0 - ca


def run_opencv(kind, im1, im2, grid, settings):
    import cv2

    cv2.setNumThreads(1)
    a, b = im1.astype(np.float32), im2.astype(np.float32)
    margin = settings.get("search_margin", SEARCH_MARGIN)
    shape = (len(grid.r0), len(grid.c0))
    u, v = np.full(shape, np.nan), np.full(shape, np.nan)
    t0 = time.perf_counter()
    for j, i, region, dr0, dc0 in windows(b, grid, margin):
        r0, c0 = grid.r0[j], grid.c0[i]
        c = cv2.matchTemplate(region, a[r0:r0 + WINDOW, c0:c0 + WINDOW], cv2.TM_CCOEFF_NORMED)
        pr, pc = subpixel_peak(c, kind)
        v[j, i], u[j, i] = pr - dr0, pc - dc0
    return u, v, time.perf_counter() - t0


def run_skimage(im1, im2, grid, settings):
    from skimage.registration import phase_cross_correlation

    a, b = im1.astype(np.float64), im2.astype(np.float64)
    shape = (len(grid.r0), len(grid.c0))
    u, v = np.full(shape, np.nan), np.full(shape, np.nan)
    t0 = time.perf_counter()
    for j, r0 in enumerate(grid.r0):
        for i, c0 in enumerate(grid.c0):
            w1 = a[r0:r0 + WINDOW, c0:c0 + WINDOW]
            w2 = b[r0:r0 + WINDOW, c0:c0 + WINDOW]
            shift, _, _ = phase_cross_correlation(w1, w2, upsample_factor=100)
            # The shift registers the second window onto the first: the motion is its negative.
            v[j, i], u[j, i] = -shift[0], -shift[1]
    return u, v, time.perf_counter() - t0


def run_scipy(im1, im2, grid, settings):
    import scipy.fft

    a, b = im1.astype(np.float64), im2.astype(np.float64)
    t0 = time.perf_counter()
    rr = grid.r0[:, None, None, None] + np.arange(WINDOW)[None, None, :, None]
    cc = grid.c0[None, :, None, None] + np.arange(WINDOW)[None, None, None, :]
    w1, w2 = a[rr, cc], b[rr, cc]
    w1 = w1 - w1.mean(axis=(-2, -1), keepdims=True)
    w2 = w2 - w2.mean(axis=(-2, -1), keepdims=True)
    f = np.conj(scipy.fft.rfft2(w1)) * scipy.fft.rfft2(w2)
    c = scipy.fft.fftshift(scipy.fft.irfft2(f, s=(WINDOW, WINDOW)), axes=(-2, -1))
    # Circular correlation: lag 0 sits at index WINDOW / 2 after the shift.
    flat = c.reshape(c.shape[0], c.shape[1], -1).argmax(axis=-1)
    pr, pc = np.divmod(flat, WINDOW)
    # A peak on the border of the surface keeps its whole position on that axis.
    rin = (pr > 0) & (pr < WINDOW - 1)
    cin = (pc > 0) & (pc < WINDOW - 1)
    r, k = np.clip(pr, 1, WINDOW - 2), np.clip(pc, 1, WINDOW - 2)
    J, I = np.indices(pr.shape)
    dr = three_point(c[J, I, r - 1, pc], c[J, I, r, pc], c[J, I, r + 1, pc], "gauss")
    dc = three_point(c[J, I, pr, k - 1], c[J, I, pr, k], c[J, I, pr, k + 1], "gauss")
    dr = np.where(rin & (np.abs(dr) <= 1), dr, 0.0)
    dc = np.where(cin & (np.abs(dc) <= 1), dc, 0.0)
    v = pr + dr - WINDOW // 2
    u = pc + dc - WINDOW // 2
    return u, v, time.perf_counter() - t0


def run_gpiv(build, pair, grid):
    exe = build / "bench" / "peers" / "peers_gpiv"
    # The area of interest is cut so that libgpiv's windows are the grid's windows: its first
    # window starts at the area's first row and column.
    row_end = int(grid.r0[-1]) + WINDOW - 1
    col_end = int(grid.c0[-1]) + WINDOW - 1
    cmd = [str(exe), str(pair / "im1.npy"), str(pair / "im2.npy"), str(WINDOW), str(STEP),
           str(grid.r0[0]), str(grid.c0[0]), str(row_end), str(col_end), "1"]
    p = subprocess.run(cmd, capture_output=True, text=True,
                       env=dict(os.environ, OMP_NUM_THREADS="1"))
    if p.returncode != 0:
        raise ToolFailed(p.stderr.strip() or f"exit status {p.returncode}")
    d = json.loads(p.stdout)
    ny, nx = d["ny"], d["nx"]
    if (ny, nx) != (len(grid.r0), len(grid.c0)):
        raise ToolFailed(f"libgpiv laid {ny} x {nx} windows, not {len(grid.r0)} x "
                         f"{len(grid.c0)}")
    px = np.array(d["point_x"]).reshape(ny, nx)
    py = np.array(d["point_y"]).reshape(ny, nx)
    # libgpiv names a window by the pixel just before its middle.
    if not (np.array_equal(px[0], grid.c0 + WINDOW // 2 - 1)
            and np.array_equal(py[:, 0], grid.r0 + WINDOW // 2 - 1)):
        raise ToolFailed("libgpiv's grid is not the grid asked for")
    u = np.array(d["dx"], float).reshape(ny, nx)
    v = np.array(d["dy"], float).reshape(ny, nx)
    disabled = np.array(d["peak_no"]).reshape(ny, nx) < 0
    u[disabled] = v[disabled] = np.nan
    return u, v, d["seconds"][0]


class ToolFailed(Exception):
    pass


# ---------------------------------------------------------------------------------------------
# Figures


def locked(components):
    """Fraction of the components within LOCK_PX of a whole number. A value exactly LOCK_PX
    away (a true shift of 0.1 or 0.9 px) is not within, whichever side its rounding falls."""
    return float(np.mean(np.abs(components - np.rint(components)) < LOCK_PX - 1e-9))


def figures(u, v, ut, vt):
    ok = np.isfinite(u) & np.isfinite(v)
    eu, ev = (u - ut)[ok], (v - vt)[ok]
    err = np.hypot(eu, ev)
    comps = np.concatenate([u[ok], v[ok]])
    n = u.size
    return {
        "windows": n,
        "missing": int(n - ok.sum()),
        "rms": float(np.sqrt(np.mean(err ** 2))) if ok.any() else math.nan,
        "rms_inliers": float(np.sqrt(np.mean(err[err <= OUTLIER_PX] ** 2)))
        if (err <= OUTLIER_PX).any() else math.nan,
        "bias_x": float(eu.mean()) if ok.any() else math.nan,
        "bias_y": float(ev.mean()) if ok.any() else math.nan,
        "lock": locked(comps) if ok.any() else math.nan,
        "outliers": float(np.mean(err > OUTLIER_PX)) if ok.any() else math.nan,
        "errors": err,
        "components": comps,
    }


def fmt(x, spec):
    return "n/a" if x is None or (isinstance(x, float) and math.isnan(x)) else format(x, spec)


def available_peers(build, notes):
    """name -> analysis(pair, im1, im2, grid, settings) -> (u, v, seconds)."""
    peers = {}
    if importlib.util.find_spec("cv2"):
        for kind in ("gauss", "parabolic"):
            peers[f"opencv ({kind})"] = (
                lambda pair, a, b, g, s, kind=kind: run_opencv(kind, a, b, g, s))
    else:
        notes.append("opencv: cv2 is not installed; scripts/setup --bench installs it.")
    for module, name, fn in (("skimage", "skimage", run_skimage), ("scipy", "scipy", run_scipy)):
        if importlib.util.find_spec(module):
            peers[name] = lambda pair, a, b, g, s, fn=fn: fn(a, b, g, s)
        else:
            notes.append(f"{name}: {module} is not installed; scripts/setup --bench installs it.")
    if (build / "bench" / "peers" / "peers_gpiv").exists():
        peers["libgpiv"] = lambda pair, a, b, g, s: run_gpiv(build, pair, g)
    else:
        notes.append("libgpiv: peers_gpiv is not built (libgpiv or a header it includes is "
                     "missing; scripts/setup --bench installs them).")
    return peers


def run_case(build, work, render, name, render_args, settings, peers, passes, repeats, dtype,
             notes):
    """Renders the pair and runs every tool `repeats` times, each repetition running every
    tool once; returns the table rows, or None when Tavlo refuses the pair."""
    pair = work / re.sub(r"[^A-Za-z0-9.-]+", "_", name).strip("_")
    subprocess.run([str(render), str(pair), "--dtype", dtype] + render_args, check=True,
                   stderr=subprocess.DEVNULL)
    t = json.loads((pair / "truth.json").read_text())
    check_truth(t)
    print(f"== {name}: {t['rows']} x {t['cols']}, {t['particles']} particles of "
          f"{t['diameter']:g} px", file=sys.stderr, flush=True)
    im1, im2 = np.load(pair / "im1.npy"), np.load(pair / "im2.npy")
    if "max_disp" in settings:
        notes.append(f"{name}: tavlo runs with --max-disp {settings['max_disp']} (its default "
                     f"limit is a third of the window).")
    if "search_margin" in settings:
        notes.append(f"{name}: OpenCV searches {settings['search_margin']} px around each window "
                     f"instead of {SEARCH_MARGIN}, since matchTemplate needs the whole template "
                     "inside its search region.")
    if t["clipped_pixels"]:
        notes.append(f"{name}: {t['clipped_pixels']} of {2 * t['rows'] * t['cols']} pixels are "
                     f"clipped to the range of {t['dtype']}.")

    tavlos = {"tavlo": dict(settings)}
    if passes:
        tavlos[f"tavlo ({passes} passes)"] = dict(settings, passes=passes)
    fields, times, wall = {}, {}, []
    grid = None
    for rep in range(repeats):
        for tool, s in tavlos.items():
            try:
                u, v, sec, w, g = run_tavlo(build, pair, work, s)
            except ToolFailed as e:
                if tool == "tavlo":
                    notes.append(f"{name}: skipped, tavlo analyze refuses the pair ({e}).")
                    print(f"   skipped: {e}", file=sys.stderr)
                    return None
                notes.append(f"{name}: {tool} failed: {e}")
                continue
            if tool == "tavlo":
                grid = g
                wall.append(w)
            elif not (np.array_equal(g.x, grid.x) and np.array_equal(g.y, grid.y)):
                notes.append(f"{name}: {tool} reports other windows than one pass; left out.")
                continue
            times.setdefault(tool, []).append(sec)
            fields.setdefault(tool, (u, v))
        for tool, analyse in peers.items():
            try:
                u, v, sec = analyse(pair, im1, im2, grid, settings)
            except ToolFailed as e:
                notes.append(f"{name}: {tool} failed: {e}")
                continue
            times.setdefault(tool, []).append(sec)
            fields.setdefault(tool, (u, v))

    ut, vt = grid.truth(t["motion"])
    base = times["tavlo"]
    # The known field's own peak-locking figure, the reference for a field that is not uniform.
    rows = [] if t["motion"]["kind"] == "uniform" else [
        (name, "true displacement", figures(ut, vt, ut, vt), [], [])]
    for tool, (u, v) in fields.items():
        own = times[tool]
        rows.append((name, tool, figures(u, v, ut, vt), own,
                     [a / b for a, b in zip(own, base)]))
    rows.append((name, "tavlo, whole command", None, wall, [a / b for a, b in zip(wall, base)]))
    return rows


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=str(ROOT / "build"), help="build directory")
    ap.add_argument("--work", help="directory for the rendered pairs (default BUILD/peers)")
    ap.add_argument("--repeats", type=int, default=3, help="timed repetitions of each tool")
    ap.add_argument("--quick", action="store_true", help="one shift case, no large pair")
    ap.add_argument("--only", help="run only the cases whose name contains this text")
    ap.add_argument("--dtype", default="uint16", choices=("uint8", "uint16", "float64"),
                    help="pixel type of the rendered pairs (libgpiv takes uint8 and uint16)")
    ap.add_argument("--markdown", help="also write the tables to this file")
    args = ap.parse_args()
    if args.repeats < 1:
        ap.error("--repeats must be at least 1")
    build = Path(args.build).resolve()
    work = Path(args.work).resolve() if args.work else build / "peers"
    render = build / "bench" / "peers" / "peers_render"
    for exe in (build / "tavlo", render):
        if not exe.exists():
            sys.exit(f"compare.py: {exe.name} is not built in {build} (make bench-peers)")
    work.mkdir(parents=True, exist_ok=True)

    notes = []
    peers = available_peers(build, notes)
    help_text = subprocess.run([str(build / "tavlo"), "analyze", "--help"], capture_output=True,
                               text=True).stdout
    passes = 3 if "--passes" in help_text else 0
    if not passes:
        notes.append("tavlo analyze has no --passes option in this tree: no multi-pass column.")
    selected = [c for c in cases(args.quick) if not args.only or args.only in c[0]]
    if not selected:
        ap.error(f"--only {args.only}: no case is named so")

    rows = []
    for name, render_args, settings in selected:
        got = run_case(build, work, render, name, render_args, settings, peers, passes,
                       args.repeats, args.dtype, notes)
        if got:
            for r in got:
                rows.append(r + (settings.get("subpixel"),))
    text = render_tables(rows, args.repeats, notes)
    print(text)
    if args.markdown:
        Path(args.markdown).write_text(text)


def render_tables(rows, repeats, notes):
    head = ("| case | tool | windows | missing | RMS error px | RMS of inliers px | "
            "bias x, y px | peak locking | outliers | time min s | time median s | "
            "/ tavlo min | / tavlo median |")
    lines = [head, "|" + "---|" * (head.count("|") - 1)]
    for name, tool, f, own, ratios, _ in rows:
        cells = [name, tool]
        if f is None:
            cells += [""] * 7
        else:
            cells += [str(f["windows"]), str(f["missing"]), fmt(f["rms"], ".4f"),
                      fmt(f["rms_inliers"], ".4f"),
                      f"{fmt(f['bias_x'], '+.4f')}, {fmt(f['bias_y'], '+.4f')}",
                      fmt(f["lock"], ".3f"), fmt(f["outliers"], ".3f")]
        cells += [fmt(min(own), ".3f") if own else "",
                  fmt(statistics.median(own), ".3f") if own else "",
                  fmt(min(ratios), ".2f") if ratios else "",
                  fmt(statistics.median(ratios), ".2f") if ratios else ""]
        lines.append("| " + " | ".join(cells) + " |")
    out = [f"Per case and tool: RMS of the error vector (over all measured windows, and over the "
           f"windows with an error up to {OUTLIER_PX} px), the mean error of each component, "
           f"the fraction of displacement components within {LOCK_PX} px of a whole number "
           f"(peak locking), the fraction of measured windows whose error exceeds {OUTLIER_PX} "
           f"px (outliers), and the wall time of the analysis of one pair over {repeats} "
           "repetitions, with its ratio to Tavlo's analysis time in the same repetition. The "
           "row 'true displacement' gives the peak-locking figure of the known field itself.",
           "", *lines, ""]
    sweep = {}
    for name, tool, f, own, ratios, sub in rows:
        if f is not None and sub is not None and tool != "true displacement":
            sweep.setdefault(tool, []).append((sub, f))
    if sweep:
        out += ["The uniform shifts 0 to 1 px together: RMS over every window of every shift; "
                "the largest mean error of a component at any shift; peak locking at 0.1 and "
                "0.9 px, where an unbiased tool scores about 0.5 and one whose results are pulled "
                "to the whole pixel scores 1; peak locking at 0.2 to 0.8 px, where every "
                "component counted lies more than 0.1 px from the truth, on the whole-pixel "
                "side.", "",
                "| tool | windows | RMS error px | RMS of inliers px | largest bias px | "
                "peak locking at 0.1, 0.9 px | peak locking at 0.2 to 0.8 px | outliers |",
                "|---|---|---|---|---|---|---|---|"]
        for tool, fs in sweep.items():
            err = np.concatenate([f["errors"] for _, f in fs])
            inl = err[err <= OUTLIER_PX]
            bias = max(max(abs(f["bias_x"]), abs(f["bias_y"])) for _, f in fs)

            def lock(member, fs=fs):
                comps = [f["components"] for sub, f in fs if member(sub)]
                return locked(np.concatenate(comps)) if comps else math.nan

            near = lock(lambda sub: abs(sub - 0.1) < 1e-9 or abs(sub - 0.9) < 1e-9)
            mid = lock(lambda sub: 0.15 < sub < 0.85)
            out.append(f"| {tool} | {err.size} | {np.sqrt(np.mean(err ** 2)):.4f} | "
                       f"{fmt(float(np.sqrt(np.mean(inl ** 2))) if inl.size else math.nan, '.4f')}"
                       f" | {bias:.4f} | {fmt(near, '.3f')} | {fmt(mid, '.3f')} | "
                       f"{np.mean(err > OUTLIER_PX):.3f} |")
        out.append("")
    if notes:
        out += ["Notes:", ""] + [f"- {n}" for n in dict.fromkeys(notes)] + [""]
    return "\n".join(out)


if __name__ == "__main__":
    main()
