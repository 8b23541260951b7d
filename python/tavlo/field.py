"""The measured displacement field."""

import numpy as np

__all__ = ["Field"]


def _unit(description):
    # Layer descriptions end in their unit: "displacement along rows (px)".
    if description.endswith(")") and "(" in description:
        return description[description.rindex("(") + 1 : -1]
    return ""


class Field:
    """A displacement field: the window grid and one value per window in each layer.

    Fields come from :func:`tavlo.analyze`; they are not made directly.
    Positions and displacements are in pixels of the first image, rows
    first: ``x`` and ``u`` run along the rows (down the image), ``y`` and
    ``v`` along the columns (across it), and positions are 1-based. The
    value for the window centred at row ``x[i]``, column ``y[j]`` is at
    ``[i, j]`` in every layer. A window without a measured displacement
    holds NaN.

    Attributes
    ----------
    x : numpy.ndarray, shape (nx,)
        Window-centre rows.
    y : numpy.ndarray, shape (ny,)
        Window-centre columns.
    u : numpy.ndarray, shape (nx, ny)
        Displacement along rows.
    v : numpy.ndarray, shape (nx, ny)
        Displacement along columns.
    layers : dict of str to numpy.ndarray
        Every layer by name, ``u`` and ``v`` first; further layers (the
        window status, the correlation quality, derived values) follow in
        the order the analysis added them, and are attributes too
        (``field.status``).
    descriptions : dict of str to str
        What each layer holds.
    units : dict of str to str
        The unit of ``x``, ``y`` and each layer.
    parameters : dict of str to float
        The analysis settings by the analysis's own names (``nx_pixel``,
        ``ny_pixel``, ``overlap_x``, ``overlap_y``, ``iu_max``, ``iv_max``,
        ``i_mode``).
    images : tuple of str
        The two images: their paths, or ``"<array>"``.
    timing : dict of str to float
        Seconds spent reading (``read_s``) and analysing (``analysis_s``).

    Notes
    -----
    The arrays are read-only views of the field; copy one to change it.
    A field keeps its first image (the array given, or the image read) to
    draw plots over. A field pickles, so it can be returned from a Dask
    task.
    """

    __slots__ = ("_data",)

    def __init__(self, data):
        self._data = data

    # -- the numbers ----------------------------------------------------
    @property
    def x(self):
        return self._data.x

    @property
    def y(self):
        return self._data.y

    @property
    def u(self):
        return self._data.layer("u")

    @property
    def v(self):
        return self._data.layer("v")

    @property
    def shape(self):
        """(nx, ny): windows along rows and along columns."""
        return (len(self.x), len(self.y))

    @property
    def layers(self):
        return {name: self._data.layer(name) for name, _, _ in self._data.layers}

    @property
    def descriptions(self):
        return {name: description for name, _, description in self._data.layers}

    @property
    def units(self):
        units = {"x": "px", "y": "px"}
        units.update({name: _unit(d) for name, _, d in self._data.layers})
        return units

    @property
    def parameters(self):
        return self._data.parameters

    @property
    def images(self):
        return self._data.images

    @property
    def timing(self):
        return self._data.timing

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        values = self._data.layer(name)
        if values is None:
            raise AttributeError(
                f"this field has no layer {name!r} (it has {', '.join(self.layers)})"
            )
        return values

    def __dir__(self):
        return sorted(set(super().__dir__()) | set(self.layers))

    def __reduce__(self):
        return (Field, (self._data,))

    def __repr__(self):
        nx, ny = self.shape
        return f"<tavlo.Field {nx} x {ny} windows: {', '.join(self.layers)}>"

    def stats(self):
        """Summary of the displacement over the valid windows.

        Returns
        -------
        dict
            ``windows``, ``valid`` and ``rejected`` counts, ``mean_u``,
            ``mean_v``, ``rms_magnitude`` (the root mean square of the
            displacement's length) and ``max_magnitude``, in pixels; NaN
            when no window is valid.
        """
        return self._data.stats()

    # -- conversions ----------------------------------------------------
    def to_dict(self):
        """The field as plain values.

        Returns
        -------
        dict
            ``x``, ``y`` and every layer by name as numpy arrays, then
            ``parameters``, ``units`` and ``images``.
        """
        d = {"x": self.x, "y": self.y}
        d.update(self.layers)
        d["parameters"] = self.parameters
        d["units"] = self.units
        d["images"] = self.images
        return d

    def to_xarray(self):
        """The field as an :class:`xarray.Dataset`.

        Returns
        -------
        xarray.Dataset
            One variable per layer over the dimensions ``x`` (rows) and
            ``y`` (columns), with the window centres as coordinates; each
            variable's ``units`` and ``description`` as attributes, the
            parameters and image names as attributes of the dataset.

        Raises
        ------
        ImportError
            When xarray is not installed.
        """
        try:
            import xarray as xr
        except ImportError as e:
            raise ImportError("Field.to_xarray needs xarray (Debian: python3-xarray)") from e
        units, descriptions = self.units, self.descriptions
        data_vars = {
            name: (("x", "y"), np.array(values), {"units": units[name], "description": descriptions[name]})
            for name, values in self.layers.items()
        }
        coords = {
            "x": ("x", np.array(self.x), {"units": units["x"], "description": "window-centre row"}),
            "y": ("y", np.array(self.y), {"units": units["y"], "description": "window-centre column"}),
        }
        attrs = dict(self.parameters)
        attrs["im1"], attrs["im2"] = self.images
        return xr.Dataset(data_vars, coords=coords, attrs=attrs)

    # -- files and pictures ---------------------------------------------
    def save(self, path, format=None):
        """Write the field with the writers of the ``tavlo`` program.

        Parameters
        ----------
        path : str or os.PathLike
            The file to write; it appears complete or not at all.
        format : str, optional
            ``"csv"``, ``"json"``, ``"npy"``, ``"vtk"`` (the numbers) or
            ``"png"``, ``"svg"``, ``"pdf"`` (a picture over the first image).
            By default the file name's extension decides.

        Raises
        ------
        ValueError
            When the format is not one of these.
        OSError
            When the file cannot be written.
        """
        import os

        self._data.save(os.fsdecode(path), format)

    def to_bytes(self, format):
        """The bytes :meth:`save` would write in ``format``."""
        return self._data.render(format)

    def plot(self, ax=None, scale=None, image=True, **quiver):
        """Draw the field with matplotlib: arrows over the first image.

        Parameters
        ----------
        ax : matplotlib.axes.Axes, optional
            Where to draw; a new figure's axes by default.
        scale : float, optional
            Arrow length per pixel of displacement; by default the largest
            displacement is drawn as long as the window spacing.
        image : bool, default True
            Show the first image in grey beneath the arrows.
        **quiver
            Passed on to :meth:`matplotlib.axes.Axes.quiver`.

        Returns
        -------
        matplotlib.axes.Axes

        Raises
        ------
        ImportError
            When matplotlib is not installed.
        """
        try:
            import matplotlib.pyplot as plt
        except ImportError as e:
            raise ImportError("Field.plot needs matplotlib (Debian: python3-matplotlib)") from e
        if ax is None:
            _, ax = plt.subplots()
        background = self._data.background
        if image and background is not None:
            rows, cols = background.shape
            ax.imshow(background, cmap="gray", extent=(0.5, cols + 0.5, rows + 0.5, 0.5))
        rows_, cols_ = np.meshgrid(self.x, self.y, indexing="ij")
        u, v = np.asarray(self.u), np.asarray(self.v)
        magnitude = np.hypot(u, v)
        if scale is None:
            spacing = min(np.diff(self.x).min(initial=np.inf), np.diff(self.y).min(initial=np.inf))
            largest = np.nanmax(magnitude) if np.isfinite(magnitude).any() else 0.0
            scale = spacing / largest if largest > 0 and np.isfinite(spacing) else 1.0
        # Image axes: columns to the right, rows downwards; an arrow (v, u) in pixels.
        q = ax.quiver(cols_, rows_, v * scale, u * scale, magnitude, angles="xy",
                      scale_units="xy", scale=1, cmap=quiver.pop("cmap", "viridis"), **quiver)
        if not ax.yaxis_inverted():
            ax.invert_yaxis()
        ax.set_aspect("equal")
        ax.set_xlabel("column (px)")
        ax.set_ylabel("row (px)")
        ax.figure.colorbar(q, ax=ax, label="displacement (px)")
        return ax
