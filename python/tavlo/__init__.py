"""Displacement fields between grey-level images by digital image correlation.

The package is the Python face of the ``tavlo`` program: the same analysis,
readers and writers, called on numpy arrays or image files.

Functions
---------
analyze
    The displacement field from one image to another.
batch
    Every pair of a frame sequence, in worker processes, written to files.
read_image
    An image file as a numpy array, as the analysis reads it.
synthetic_pair
    A pair of particle images with a known displacement.
extension_info
    What the analysis extension reports about itself.

Sequences on a Dask cluster are in :mod:`tavlo.distributed`.

Examples
--------
>>> import tavlo
>>> im1, im2 = tavlo.synthetic_pair()
>>> field = tavlo.analyze(im1, im2, window=32, overlap=0.5)
>>> field.u.shape
(28, 38)
>>> field.save("field.csv")
"""

import json as _json

from . import _core
from ._errors import AnalysisError, Frame, ImageNote
from .field import Field

__version__ = _core.__version__

__all__ = [
    "AnalysisError",
    "BatchResult",
    "Field",
    "Frame",
    "ImageNote",
    "analyze",
    "batch",
    "extension_info",
    "read_image",
    "synthetic_pair",
    "FORMATS",
]

_DEFAULTS = _core.option_defaults()
_SYNTH = _core.synthetic_defaults()

#: The output formats, by name: ``csv``, ``json``, ``npy``, ``vtk`` (the
#: numbers) and ``png``, ``svg``, ``pdf`` (pictures).
FORMATS = tuple(name for name, _, _ in _core.format_names())


def analyze(im1, im2, window=_DEFAULTS["window"], overlap=_DEFAULTS["overlap"],
            max_disp=_DEFAULTS["max_disp"], jobs=None, **options):
    """Measure the displacement field from one image to another.

    The first image is divided into a grid of interrogation windows; each
    window is found in the second image by normalized cross-correlation,
    to a thousandth of a pixel.

    Parameters
    ----------
    im1, im2 : array_like or str or os.PathLike
        The two images: 2-D arrays of any real dtype (integers keep their
        values; nothing is rescaled), or paths of image files (TIFF, PNG,
        BMP, JPEG, PNM or ``.npy``). Both must have the same size; the
        analysis takes 480 x 640 frames.
    window : float or (float, float), default 32
        Window height and width in pixels; one number sets both.
    overlap : float or (float, float), default 0.5
        Overlap fraction of neighbouring windows, along rows and columns.
    max_disp : float or (float, float), default 0
        Displacement limits along rows and columns in pixels; beyond them
        a window's displacement is NaN. 0 (both) means a third of the
        window.
    jobs : int, optional
        Worker processes, as ``tavlo batch --jobs`` uses them, for images
        analysed in several frames; ``None`` or 0 means one per core. A
        single frame is analysed in this process.
    **options
        Further analysis options:

        mode : float, default 0
            The mode value passed to the analysis.
        crop : (int, int), optional
            Analyse the 480 x 640 region whose top-left pixel is at this
            1-based (row, column) of each image.
        passes : int, str or sequence, optional
            Multi-pass analysis with image deformation, as ``tavlo analyze
            --passes``: a number of passes of ``window`` (``3``), or the
            window of every pass (``"64,32,32"``, ``[64, 32, 32]``, ``"48x32"``
            for unequal sides); later windows no larger than earlier ones.
        pass_tolerance : float, default 0.01
            With ``passes``: the RMS change in px below which the passes stop
            early; 0 runs every pass.
        max_pixels : int, default 250000000
            Image files declaring more pixels are refused before anything is
            allocated (``tavlo analyze --max-pixels``).
        allow_damaged : bool, default False
            Read what the decoder makes of a truncated or corrupt image file
            instead of failing (with an :class:`ImageNote` warning; the
            field's JSON records the damage).

    Returns
    -------
    Field
        The window grid and the displacement ``u`` (along rows) and ``v``
        (along columns) of every window.

    Raises
    ------
    TypeError
        When an image is neither an array of real numbers nor a path, or
        an option has the wrong type or an unknown name.
    ValueError
        When an array is not 2-D, the images differ in size or are smaller
        than one window, or an option value cannot be used: the window
        settings are checked as ``tavlo analyze`` checks them (the height a
        multiple of 4 up to 320, the width even up to 426, the overlap in
        [0, 1), the limits both 0 or both positive), with the same reasons.
    FileNotFoundError
        When an image file does not exist.
    OSError
        When an image file cannot be read: not a regular file (a FIFO, a
        device), more pixels than ``max_pixels``, truncated or corrupt.
    AnalysisError
        When the analysis itself fails on the images.
    KeyboardInterrupt
        On Ctrl-C, within a fraction of a second; the next call runs
        normally.

    Notes
    -----
    The analysis runs without the GIL. Calls from several threads are
    served one at a time by the process's one loaded extension. Arrays
    are converted to float64 in column-major order at most once (not at
    all when they are that already) and read in place.

    Examples
    --------
    >>> im1, im2 = tavlo.synthetic_pair(motion=(0.5, 1.25))
    >>> f = tavlo.analyze(im1, im2, window=(32, 48), overlap=0.5)
    >>> round(float(np.nanmedian(f.v)), 2)
    1.25
    """
    options.update(window=window, overlap=overlap, max_disp=max_disp)
    return Field(_core.analyze(im1, im2, options, jobs))


def read_image(path, *, max_pixels=None, allow_damaged=False):
    """Read an image file as the analysis reads it.

    Parameters
    ----------
    path : str or os.PathLike
        A TIFF, PNG, BMP, JPEG, PNM or ``.npy`` file (a regular file). Only
        the first page of a multi-page file is read.
    max_pixels : int, optional
        An image declaring more pixels is refused before anything is
        allocated; default 250 million, as for :func:`analyze`.
    allow_damaged : bool, default False
        Return what the decoder makes of a truncated or corrupt file
        (with an :class:`ImageNote` warning) instead of failing.

    Returns
    -------
    numpy.ndarray
        float64, shape (rows, columns). Integer samples keep their values;
        colour becomes grey with the BT.601 luma weights (with an
        :class:`ImageNote` warning).

    Raises
    ------
    FileNotFoundError
        When the file does not exist.
    OSError
        When it cannot be read as an image: not a regular file, above the
        pixel limit, truncated or corrupt.
    """
    return _core.read_image(path, max_pixels, allow_damaged)


def synthetic_pair(shape=(480, 640), motion=None, *, seed=_SYNTH["seed"],
                   density=_SYNTH["density"], sigma=_SYNTH["sigma"],
                   peak=(_SYNTH["min_peak"], _SYNTH["max_peak"]),
                   background=_SYNTH["background"], margin=_SYNTH["margin"],
                   noise=_SYNTH["noise"], drift=(_SYNTH["drift_u"], _SYNTH["drift_v"]),
                   vortex_peak=_SYNTH["vortex_peak"], core_radius=_SYNTH["core_radius"],
                   centre=(_SYNTH["centre_row"], _SYNTH["centre_col"])):
    """Render two particle images with a known displacement between them.

    This is the renderer of ``tavlo demo``: with the defaults the images
    are the demo's. Every pixel holds the exact integral of each
    particle's Gaussian over its area, and the second image is a fresh
    rendering of the moved particles, not a warped copy.

    Parameters
    ----------
    shape : (int, int), default (480, 640)
        Rows and columns.
    motion : None, (float, float) or callable, optional
        The displacement (u along rows, v along columns) in pixels:
        ``None`` for the demo's vortex on a drift (set by ``drift``,
        ``vortex_peak``, ``core_radius`` and ``centre``), a pair for the
        same shift everywhere, or ``motion(row, col) -> (u, v)`` at
        1-based positions.
    seed : int
        Seed of the particle positions, brightness and noise.
    density : float
        Particles per pixel.
    sigma : float
        Gaussian radius of a particle image, pixels.
    peak : (float, float)
        Range of particle peak brightness.
    background : float
        Level of every pixel before particles are added.
    margin : float
        Particles are seeded this far beyond the image too.
    noise : float
        Standard deviation of the Gaussian noise added to every pixel.
    drift, vortex_peak, core_radius, centre
        The demo's motion: a uniform drift (u, v), and a vortex whose
        tangential displacement peaks at ``vortex_peak`` about 1.12 core
        radii from its ``centre`` (row, col).

    Returns
    -------
    im1, im2 : numpy.ndarray
        float64, of the given shape.
    """
    settings = dict(seed=seed, density=density, sigma=sigma, min_peak=peak[0],
                    max_peak=peak[1], background=background, margin=margin, noise=noise,
                    drift_u=drift[0], drift_v=drift[1], vortex_peak=vortex_peak,
                    core_radius=core_radius, centre_row=centre[0], centre_col=centre[1])
    rows, cols = shape
    return _core.synthetic_pair(int(rows), int(cols), motion, settings)


class BatchResult:
    """What became of every pair of a sequence.

    Attributes
    ----------
    pairs : list of (str, str)
        The frame pairs, in order.
    labels : list of str
        ``"a.tif + b.tif"`` for each pair.
    status : list of str
        Per pair: ``"ok"``, ``"failed"``, or ``"not done"``.
    messages : list of str
        Per pair: the error report of a failed pair, else ``""``.
    outputs : list of list of str
        Per pair: the files written for it.
    workers : int
        Worker processes used.
    """

    def __init__(self, pairs, labels, status, messages, outputs, workers):
        self.pairs, self.labels, self.status = pairs, labels, status
        self.messages, self.outputs, self.workers = messages, outputs, workers

    @property
    def done(self):
        """Pairs whose outputs were written."""
        return self.status.count("ok")

    @property
    def failed(self):
        """Pairs that failed, as (label, first line of the report)."""
        return [(l, m.splitlines()[0] if m else "")
                for l, s, m in zip(self.labels, self.status, self.messages) if s == "failed"]

    @property
    def ok(self):
        """True when every pair was done."""
        return self.done == len(self.pairs)

    def __repr__(self):
        return (f"<tavlo.BatchResult {len(self.pairs)} pairs: {self.done} done, "
                f"{len(self.failed)} failed>")


def _output_names(out, stem, formats):
    import os
    extensions = {name: ext for name, ext, _ in _core.format_names()}
    return [os.path.join(out, stem + extensions[f]) for f in formats]


def batch(frames, pairing="sequential", jobs=None, out=".", formats="csv", progress=True,
          window=_DEFAULTS["window"], overlap=_DEFAULTS["overlap"],
          max_disp=_DEFAULTS["max_disp"], **options):
    """Analyse a frame sequence pair by pair in worker processes, as ``tavlo batch`` does.

    Each pair's outputs are named after its first frame (``f0001.csv``) and
    appear as a complete set or not at all.

    Parameters
    ----------
    frames : sequence of str or os.PathLike, or str or os.PathLike
        The frames in order, or the path of a frame list (one path a line;
        blank lines and lines starting with ``#`` skipped; relative paths
        from the list's directory).
    pairing : {"sequential", "consecutive", "reference", "reference:FRAME", "pattern"}
        ``sequential`` pairs 1-2, 2-3, ...; ``consecutive`` pairs 1-2,
        3-4, ...; ``reference`` pairs every frame with the first (or with
        FRAME: a 1-based position, a path or a file name); ``pattern`` pairs
        names that differ only in an A/B token (``run_A.tif``/``run_B.tif``).
        Frames are taken in natural order (frame2 before frame10).
    jobs : int, optional
        Worker processes; ``None`` or 0 means one per core.
    out : str or os.PathLike, default "."
        Directory of the outputs, created when missing.
    formats : str or sequence of str, default "csv"
        Outputs per pair: any of ``FORMATS``, as a list or comma-separated.
    progress : bool or callable, default True
        ``True`` shows the program's progress on stderr;
        a callable is called after each pair as
        ``progress(done, total, label, ok, message)``.
    window, overlap, max_disp, **options
        The analysis options of :func:`analyze`.

    Returns
    -------
    BatchResult

    Raises
    ------
    ValueError
        For fewer than two frames, two pairs that would write the same
        outputs, or a bad pairing, format or option.
    OSError
        When the output directory cannot be created or written, or no
        worker process can be started.
    KeyboardInterrupt
        On Ctrl-C: running pairs stop without output, finished pairs keep
        theirs.

    Notes
    -----
    While a batch runs, calls of :func:`analyze` from other threads wait
    for it.
    """
    import os
    options.update(window=window, overlap=overlap, max_disp=max_disp)
    out = os.fsdecode(out)
    names = _core.check_formats(formats)
    r = _core.batch(frames, pairing, out, formats, options, jobs, progress)
    pairs = [(a, b) for a, b, _, _ in r["pairs"]]
    labels = [label for _, _, _, label in r["pairs"]]
    status, messages, outputs = [], [], []
    for (_, _, stem, _), result in zip(r["pairs"], r["results"]):
        state, message = result if result is not None else ("not done", "")
        status.append(state)
        messages.append(message)
        outputs.append(_output_names(out, stem, names) if state == "ok" else [])
    return BatchResult(pairs, labels, status, messages, outputs, r["workers"])


def extension_info():
    """What the analysis extension reports about itself.

    Returns
    -------
    dict
        ``extension`` (its path and required interface) and ``properties``
        (its properties record), as ``tavlo info --json`` prints them.
    """
    return _json.loads(_core.extension_info())
