"""Frame sequences on a Dask cluster.

:func:`analyze_sequence` submits one task per frame pair to a
:class:`dask.distributed.Client`. Each worker process loads the analysis
extension once and analyses its pairs with the same code as ``tavlo
batch``; the client writes each pair's outputs, complete or not at all, as
the pair finishes. Scheduling, retries and the cluster itself are Dask's.

On one machine::

    from dask.distributed import Client, LocalCluster
    with LocalCluster(n_workers=4, threads_per_worker=1) as cluster, Client(cluster) as client:
        result = tavlo.distributed.analyze_sequence(frames, client=client, out="fields")

On several machines, start ``dask scheduler`` on one and ``dask worker
tcp://SCHEDULER:8786 --nthreads 1 --nworkers N`` on each of the others, with
tavlo installed and the frames at the same paths everywhere (a shared file
system), then connect with ``Client("tcp://SCHEDULER:8786")``.
"""

import os
import threading
import uuid

try:
    from distributed import WorkerPlugin, as_completed, get_client
except ImportError as e:  # pragma: no cover - the package is a dependency of the install
    raise ImportError("tavlo.distributed needs Dask's distributed package "
                      "(Debian: python3-distributed)") from e

from . import BatchResult, _core, _DEFAULTS, _output_names

__all__ = ["ExtensionLoader", "analyze_sequence"]


class ExtensionLoader(WorkerPlugin):
    """Loads the analysis extension when a worker starts.

    Every worker process keeps one loaded extension for all its tasks;
    this plugin loads it before the first task arrives, so that a worker
    that cannot load it says so at once. :func:`analyze_sequence` registers
    it.
    """

    name = "tavlo-extension"

    def setup(self, worker):
        _core.load_extension()


def _pair_task(first, second, stem, formats, options):
    # Runs on a worker: ("ok", [(file name, bytes), ...]) or ("failed", report).
    return _core.render_pair(first, second, stem, formats, options)


def analyze_sequence(frames, client=None, pairing="sequential", out=".", formats="csv",
                     progress=True, retries=2, stop=None, window=_DEFAULTS["window"],
                     overlap=_DEFAULTS["overlap"], max_disp=_DEFAULTS["max_disp"], **options):
    """Analyse a frame sequence on a Dask cluster, one task per pair.

    The outputs are those of ``tavlo batch`` with the same frames and
    options, byte for byte (JSON files differ only in their timing).

    Parameters
    ----------
    frames : sequence of str or os.PathLike, or str or os.PathLike
        The frames in order, or the path of a frame list. The workers read
        the frames, so the paths must be valid where they run.
    client : dask.distributed.Client, optional
        The cluster's client; by default the current one.
    pairing : {"sequential", "consecutive", "reference", "reference:FRAME", "pattern"}
        ``sequential`` pairs 1-2, 2-3, ...; ``consecutive`` pairs 1-2,
        3-4, ...; ``reference`` pairs every frame with the first (or with
        FRAME: a 1-based position, a path or a file name); ``pattern`` pairs
        names that differ only in an A/B token (``run_A.tif``/``run_B.tif``).
        Frames are taken in natural order (frame2 before frame10).
    out : str or os.PathLike, default "."
        Directory of the outputs, on this machine; created when missing.
    formats : str or sequence of str, default "csv"
        Outputs per pair, any of :data:`tavlo.FORMATS`.
    progress : bool or callable, default True
        ``True`` shows progress on stderr; a callable is called after
        each pair as ``progress(done, total, label, ok, message)``.
    retries : int, default 2
        How many times a task is run again after it raised (a pair whose
        analysis fails is not retried: it fails the same way again). A task
        whose worker died is run elsewhere by the scheduler, up to its
        ``distributed.scheduler.allowed-failures`` setting.
    stop : threading.Event, optional
        Setting it cancels the pairs not yet finished; the call then
        returns. Outputs written until then are complete; no more are
        written.
    window, overlap, max_disp, **options
        The analysis options of :func:`tavlo.analyze`.

    Returns
    -------
    tavlo.BatchResult
        ``"not done"`` for the pairs cancelled.

    Raises
    ------
    ValueError
        For fewer than two frames, or a bad pairing, format or option
        (before anything is submitted).
    OSError
        When the output directory cannot be created or written.
    KeyboardInterrupt
        On Ctrl-C, after the pairs not yet finished are cancelled.
    """
    options = dict(options, window=window, overlap=overlap, max_disp=max_disp)
    _core.check_options(options, "analyze_sequence")
    names = _core.check_formats(formats)
    pairs = _core.pair_frames(frames, pairing)
    out = os.fsdecode(out)
    _core.prepare_output_dir(out)
    if client is None:
        client = get_client()
    client.register_worker_plugin(ExtensionLoader(), name=ExtensionLoader.name)

    total = len(pairs)
    status = ["not done"] * total
    messages = [""] * total
    outputs = [[] for _ in range(total)]
    shown = _core.Progress(total) if progress is True else None
    call = progress if callable(progress) else None

    token = uuid.uuid4().hex
    futures = {}
    for k, (first, second, stem, _) in enumerate(pairs):
        f = client.submit(_pair_task, first, second, stem, names, options,
                          key=f"tavlo-pair-{token}-{k}", retries=retries, pure=False)
        futures[f] = k
    pending = set(futures)

    def finish(f):
        k = futures[f]
        first, second, stem, label = pairs[k]
        if f.status == "finished":
            state, payload = f.result()
            if state == "ok":
                _core.write_pair_outputs(out, payload)
                outputs[k] = _output_names(out, stem, names)
                status[k] = "ok"
            else:
                status[k], messages[k] = "failed", payload
        elif f.status == "cancelled":  # by another client of the cluster
            return
        else:
            status[k] = "failed"
            messages[k] = f"tavlo: error: the task failed: {f.exception()!r}\n"
        if shown is not None:
            shown.finished(label, status[k] == "ok", messages[k])
        if call is not None:
            done = total - len(pending)
            call(done, total, label, status[k] == "ok", messages[k])

    ready = as_completed(list(futures))
    wakeup = stop if stop is not None else threading.Event()
    try:
        while pending:
            if stop is not None and stop.is_set():
                break
            batch = ready.next_batch(block=False) if ready.has_ready() else []
            if not batch:
                wakeup.wait(0.05)
                if shown is not None:
                    shown.tick()
                continue
            for f in batch:
                if f.status in ("pending", "lost"):
                    # Its result died with its worker before it was fetched: the cluster
                    # computes it again, since the future is still held.
                    ready.add(f)
                    continue
                pending.discard(f)
                finish(f)
    finally:
        if pending:
            client.cancel(list(pending), force=True)
        if shown is not None:
            shown.close()
    workers = len(client.scheduler_info().get("workers", {}))
    return BatchResult([(a, b) for a, b, _, _ in pairs], [p[3] for p in pairs], status,
                       messages, outputs, workers)
